/*
 * Reads a PDF through poppler-cpp and hands its text, words, page sizes and pictures over as Qt
 * types. open() is the way in: it starts poppler once for the process, then loads the file into
 * the document that the other methods share. Each query creates its own page object from that
 * document and drops it before returning. renderSize() and render() derive their resolution from
 * the same page size and limits, so a caller can learn the pixel size before drawing. An index out
 * of range gives an empty result rather than an error.
 */
#include "PDF/PopplerDocument.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "PDF/PopplerLoader.h"

#include <QFile>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cmath>
#include <mutex>

#include <sys/stat.h>

namespace tovi {

namespace {

// poppler writes its complaints about damaged files to standard error.
void quiet(const std::string &, void *) {}

// Opens poppler (ConversionError when it cannot be) and silences it, once.
void startPoppler()
{
    // When the callable throws, the flag stays unset, so a later open() tries to load again.
    // Threads that arrive during the first call wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] {
        // A result that tests true is the failure case. Loading has to come before the first
        // poppler call below.
        if (PopplerLoader::loadLibraries())
            throw ConversionError::failed(tr("The PDF library (poppler) couldn’t be loaded."));
        poppler::set_debug_error_function(quiet, nullptr);
    });
}

QString fromUstring(const poppler::ustring &text)
{
    // The length is in UTF-16 units, not characters, which is what fromUtf16() expects.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text.data()), qsizetype(text.size()));
}

// "ABCDEF+Arial-BoldMT" → "Arial-BoldMT".
QString withoutSubsetPrefix(const QString &name)
{
    // Needs at least one character after the plus sign, so "ABCDEF+" stays as it is, as does
    // "Abcdef+Arial" with its lower-case letters.
    if (name.size() > 7 && name.at(6) == u'+') {
        bool tag = true;
        for (int i = 0; i < 6 && tag; ++i)
            tag = name.at(i).isUpper();
        if (tag)
            return name.mid(7);
    }
    return name;
}

} // namespace

PopplerDocument::PopplerDocument(std::unique_ptr<poppler::document> document)
    : m_document(std::move(document))
{}

// Defined here because the header only forward-declares poppler::document, and unique_ptr needs
// the complete type to delete it.
PopplerDocument::~PopplerDocument() = default;

std::unique_ptr<PopplerDocument> PopplerDocument::open(const QString &path)
{
    startPoppler();
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // Never a pipe or a device: poppler would wait on it or read forever.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    // The raw pointer is the caller's to delete, so it is wrapped at once. A file that needs a
    // password still loads, in a locked state, so a non-null result doesn't mean its pages can be
    // read.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(native.toStdString()));
    if (!document)
        return nullptr;
    return std::unique_ptr<PopplerDocument>(new PopplerDocument(std::move(document)));
}

bool PopplerDocument::isLocked() const
{
    return m_document->is_locked();
}

int PopplerDocument::pageCount() const
{
    // A negative count becomes 0, which makes every index fail the range checks.
    return std::max(0, m_document->pages());
}

QString PopplerDocument::pageText(int index) const
{
    if (index < 0 || index >= pageCount())
        return {};
    const std::unique_ptr<poppler::page> page(m_document->create_page(index));
    if (!page)
        return {};
    // An empty rectangle asks for the text of the whole page.
    QString text = fromUstring(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    // poppler ends each page with a form feed.
    while (text.endsWith(u'\f'))
        text.chop(1);
    return text;
}

std::vector<PopplerDocument::Word> PopplerDocument::pageWords(int index) const
{
    std::vector<Word> words;
    if (index < 0 || index >= pageCount())
        return words;
    const std::unique_ptr<poppler::page> page(m_document->create_page(index));
    if (!page)
        return words;
    // Font names and sizes are available from the boxes only when this option is given.
    std::vector<poppler::text_box> boxes = page->text_list(poppler::page::text_list_include_font);
    words.reserve(boxes.size());
    for (const poppler::text_box &box : boxes) {
        const poppler::rectf r = box.bbox();
        Word word;
        word.text = fromUstring(box.text());
        word.box = QRectF(r.x(), r.y(), r.width(), r.height());
        word.fontSize = box.get_font_size();
        // Takes the font of the word's first glyph, even if later glyphs use another.
        word.fontName = withoutSubsetPrefix(QString::fromStdString(box.get_font_name(0)));
        word.spaceAfter = box.has_space_after();
        // poppler counts code points; a surrogate pair's two units share one.
        word.charWidths.reserve(std::size_t(word.text.size()));
        // For a letter, an emoji and a letter, four units read points 0, 1, 1 and 2: the index
        // stays put after the high surrogate, so both halves get the same width.
        std::size_t point = 0;
        for (qsizetype i = 0; i < word.text.size(); ++i) {
            word.charWidths.push_back(box.char_bbox(point).width());
            if (!word.text.at(i).isHighSurrogate())
                ++point;
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<PopplerDocument::Line> PopplerDocument::pageLines(int index) const
{
    // The text supplies the line breaks and reading order, the words supply boxes and fonts;
    // lines() matches the two.
    return lines(pageText(index), pageWords(index));
}

namespace {

QSizeF turnedBox(const poppler::document &document, int index, poppler::page_box_enum which)
{
    if (index < 0 || index >= document.pages())
        return {};
    const std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page)
        return {};
    const poppler::rectf box = page->page_rect(which);
    const poppler::page::orientation_enum turn = page->orientation();
    // page_rect() ignores the page's rotation, so a 612 × 792 box on a quarter-turned page is
    // reported as 792 × 612. A half turn keeps the sides.
    const bool quarter = turn == poppler::page::landscape || turn == poppler::page::seascape;
    return quarter ? QSizeF(box.height(), box.width()) : QSizeF(box.width(), box.height());
}

} // namespace

QSizeF PopplerDocument::pageSize(int index) const
{
    return turnedBox(*m_document, index, poppler::media_box);
}

QSizeF PopplerDocument::cropSize(int index) const
{
    return turnedBox(*m_document, index, poppler::crop_box);
}

namespace {

// The resolution at which a page of `points` fits the pixel limits.
double fittingDpi(const QSizeF &points, double dpi)
{
    // 0 stands for "can't be rendered"; both callers test for it.
    if (!(dpi > 0) || !std::isfinite(dpi) || points.isEmpty())
        return 0;
    const double width = points.width() * dpi / 72;
    const double height = points.height() * dpi / 72;
    double scale = 1;
    // The square root spreads the reduction over both sides. A page of 30,000 × 30,000 pixels at
    // 300 dpi gets a scale of about 0.408, hence some 122 dpi.
    if (width * height > double(PopplerDocument::maximumPixels))
        scale = std::sqrt(double(PopplerDocument::maximumPixels) / (width * height));
    // Catches long strips that pass the area test: 100,000 × 100 pixels is scaled by 0.65 to
    // 65,000 × 65. As scale starts at 1, the resolution is never raised.
    scale = std::min({scale, PopplerDocument::maximumSide / std::max(1.0, width),
                      PopplerDocument::maximumSide / std::max(1.0, height)});
    return dpi * scale;
}

} // namespace

QSize PopplerDocument::renderSize(int index, double dpi) const
{
    const QSizeF points = pageSize(index);
    const double fitted = fittingDpi(points, dpi);
    if (fitted <= 0)
        return {};
    // The small subtraction keeps rounding noise just above a whole number from adding a pixel,
    // and a very thin page still gets one.
    return QSize(std::max(1, int(std::ceil(points.width() * fitted / 72 - 1e-6))),
                 std::max(1, int(std::ceil(points.height() * fitted / 72 - 1e-6))));
}

QImage PopplerDocument::render(int index, double dpi) const
{
    if (index < 0 || index >= pageCount())
        return {};
    const std::unique_ptr<poppler::page> page(m_document->create_page(index));
    if (!page)
        return {};
    const double fitted = fittingDpi(pageSize(index), dpi);
    if (fitted <= 0)
        return {};
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    // Three bytes a pixel, matching the Format_RGB888 given to QImage below.
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_paper_color(0xFFFFFFFF);
    // Lives on the heap because it must outlast this function: the QImage's cleanup function
    // deletes it when the last copy sharing the buffer goes. Until that hand-over it has to be
    // deleted by hand, as in the failure branch.
    auto *rendered = new poppler::image(renderer.render_page(page.get(), fitted, fitted));
    if (!rendered->is_valid() || rendered->width() <= 0 || rendered->height() <= 0) {
        delete rendered;
        return {};
    }
    // The image keeps poppler's buffer: no copy of a page of many megabytes.
    return QImage(
        reinterpret_cast<uchar *>(rendered->data()), rendered->width(), rendered->height(), rendered->bytes_per_row(),
        QImage::Format_RGB888, [](void *image) { delete static_cast<poppler::image *>(image); }, rendered);
}

} // namespace tovi
