#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

namespace poppler {
class document;
}

namespace tovi {

// A PDF file read through poppler: page count, lock state, page text in
// reading order, words with their fonts, page sizes and rendering.
//
// Thread rule: one document is used by one thread at a time (poppler's
// document and its pages share caches without locks). Work spread over
// threads opens the file once per thread; separate documents of the same
// file may be used at the same time.
class PopplerDocument
{
public:
    // The document at `path`, or nullptr when it cannot be opened as a PDF;
    // ConversionError when poppler itself cannot be loaded.
    static std::unique_ptr<PopplerDocument> open(const QString &path);
    ~PopplerDocument();
    PopplerDocument(const PopplerDocument &) = delete;
    PopplerDocument &operator=(const PopplerDocument &) = delete;

    // Encrypted and not opened by an empty password.
    bool isLocked() const;
    int pageCount() const;

    // A page's text in reading order, one line a line feed (a word split by a
    // hyphen at a line's end comes whole); empty for a page without text or an
    // index out of range.
    QString pageText(int index) const;

    struct Word
    {
        QString text;
        QRectF box; // points, top-left origin
        double fontSize = 0;
        QString fontName; // without a subset prefix ("Arial-BoldMT")
        bool spaceAfter = false;
        // The width of each UTF-16 unit of `text` along its row, in points; a
        // glyph that stands for several characters (a ligature) is shared
        // among them evenly. Empty when not known.
        std::vector<double> charWidths;
    };
    // The words of a page in reading order, with their fonts.
    std::vector<Word> pageWords(int index) const;

    // A line of pageText(): its text in logical order (right-to-left script
    // turned from the order it is drawn in), split into runs by font.
    struct Run
    {
        QString text;
        QString fontName; // as in Word
        double fontSize = 0;
    };
    struct Line
    {
        QString text;
        std::vector<Run> runs;
        QRectF box;      // all its words
        QRectF firstRow; // a line that goes on after a hyphen has two rows…
        QRectF lastRow;  // …and the hyphen is not in its text
        bool rightToLeft = false;
        bool endsBlock = false; // the last line of a column or block of text
    };
    // The lines of a page, in the reading order of pageText().
    std::vector<Line> pageLines(int index) const;
    // The lines of a page's text, their words found among the page's words (in
    // reading order). Words the text does not account for are laid out in
    // rows of their own.
    static std::vector<Line> lines(const QString &pageText, const std::vector<Word> &words);

    // The media box in points, width and height swapped for pages turned by a
    // quarter; empty for an index out of range.
    QSizeF pageSize(int index) const;

    // The crop box in points, turned like pageSize(); empty for an index out
    // of range.
    QSizeF cropSize(int index) const;

    // Pages larger than this many pixels at the asked resolution are rendered
    // at the resolution that fits (a poster at 300 dpi is hundreds of megabytes).
    static constexpr qint64 maximumPixels = 150'000'000;
    // The longest side any renderer here may ask for (JPEG's limit).
    static constexpr int maximumSide = 65'000;

    // The pixel size of a page rendered at `dpi`, within the limits above.
    QSize renderSize(int index, double dpi) const;
    // The page rendered at `dpi` (rotation applied, white paper, antialiased)
    // as an RGB888 image of renderSize(); a null image on failure.
    QImage render(int index, double dpi) const;

private:
    explicit PopplerDocument(std::unique_ptr<poppler::document> document);
    std::unique_ptr<poppler::document> m_document;
};

} // namespace tovi
