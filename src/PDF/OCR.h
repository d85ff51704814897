#pragma once

#include "Foundation/Work.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovi {

// Text recognition on Tesseract: one picture or PDF in, a searchable PDF or a
// UTF-8 text file out beside it. Pages that already carry text are neither
// rendered nor read: they keep their own text.
//
// Threads: run() blocks its caller; pages are read on helper threads from
// ThreadBudget (as many as memory allows), each with its own Tesseract engine;
// pages are rendered by a child process each (PageRaster), which a cancel
// ends at once. Tesseract's OpenMP is held to one thread; a cancel reaches it
// between words. The rendered pages and text layers live in a staging folder
// in the temporary folder, gone when run() returns or throws.
namespace OCR {

enum class Output { searchablePDF, text };

// One recognised line: `box` in the picture's normalised coordinates, 0 to 1,
// origin at the bottom left, y growing upwards.
struct Line
{
    QString text;
    QRectF box;
    bool operator==(const Line &) const = default;
};

// Whether `a` reads before `b`: on different rows (mid-heights apart by more
// than half the smaller height) the higher line first, else the left one.
bool readsBefore(const Line &a, const Line &b);
// Sorts into reading order. The comparison is not a strict weak order, so this
// is an insertion sort that keeps the given order of lines that compare
// neither way.
void sortIntoReadingOrder(std::vector<Line> &lines);

// The supported tags to read with, in the order of the preferred ones: each
// preferred tag's exact match, else the first supported tag with the same
// base language ("en-GB" takes "en-US"); no duplicates.
QStringList recognitionLanguages(const QStringList &preferred, const QStringList &supported);

// Tesseract's name of a language tag ("en-US" → "eng", "zh-Hant" → "chi_tra"); empty when unknown.
QString tesseractLanguage(const QString &tag);
// The languages whose trained data is installed ("eng", "deu"…), sorted.
QStringList installedLanguages();
// What run() reads with: the user's interface languages that are installed,
// in their order; English when none is.
QStringList languages();

// Pages are read in grey, one page at a time on each reader, at readingDpi
// or the resolution at which the page fits maximumPixels and maximumSide
// (Tesseract's own limit); a page that fits only below minimumDpi is too
// large to be read.
inline constexpr double readingDpi = 300;
inline constexpr qint64 maximumPixels = 36'000'000;
inline constexpr int maximumSide = 32'767;
inline constexpr double minimumDpi = 72;

// The resolution a page of `points` (crop box, turned as shown) is read at;
// nothing when it is too large or empty.
std::optional<double> resolutionFor(const QSizeF &points);

// Readers run at once while each fits in memoryBudget: one needs
// readerBytes for its engine plus bytesPerPixel for each pixel of the
// largest page it may read.
inline constexpr qint64 memoryBudget = 1536LL << 20;
inline constexpr qint64 readerBytes = 96LL << 20;
inline constexpr qint64 bytesPerPixel = 8;
// How many readers may run for pages of at most `pixels`: at least one, at
// most `pages`.
int readersFor(qint64 pixels, int pages);

// Reads `path` and writes "<name> OCR.pdf" or "<name> OCR.txt" beside it;
// returns the path written. Progress goes from 1/n to 1 over the n pages.
// Throws ConversionError (unreadable PDF, "… is password-protected…", a page
// too large to be read, no text for a text output, Tesseract that cannot
// start), MissingToolError (pdftoppm), EditableImageError,
// SaveError, Cancelled; a failed or cancelled run leaves nothing behind.
QString run(const QString &path, Output output, const Progress &progress = {}, const CancelToken &cancel = {});

} // namespace OCR
} // namespace tovi
