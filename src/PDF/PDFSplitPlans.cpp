/*
 * Builds split plans, lists of groups of zero-based page indices, from a page count alone, from a
 * fixed group size or from ranges the user typed. Typed text is cut at commas, trimmed, parsed and
 * checked piece by piece, and the first bad piece ends the parse with a message instead of a
 * partial plan.
 */
#include "Foundation/DecimalInteger.h"
#include "Foundation/Localized.h"
#include "PDF/PDFTools.h"

// The split plans: no qpdf here, so that the ranges parser is built (and
// fuzzed) everywhere.
namespace tovi::PDFTools {

SplitPlan everyPage(qint64 pageCount)
{
    SplitPlan plan;
    for (qint64 i = 0; i < pageCount; ++i)
        plan.push_back({int(i)});
    return plan;
}

SplitPlan chunks(qint64 pageCount, qint64 size)
{
    SplitPlan plan;
    // A size of 0 would give groups of length 0 below, and start would never advance.
    if (pageCount <= 0 || size <= 0)
        return plan;
    for (qint64 start = 0; start < pageCount;) {
        // The last group takes what remains: 10 pages by 4 give 0-3, 4-7 and 8-9.
        const qint64 length = std::min(size, pageCount - start);
        PageGroup group;
        for (qint64 i = start; i < start + length; ++i)
            group.push_back(int(i));
        plan.push_back(std::move(group));
        start += length;
    }
    return plan;
}

namespace {

bool isTrimmed(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// A decimal integer of ASCII digits, optionally led by "+", within 64 bits.
std::optional<qint64> pageNumber(const QString &text)
{
    if (text.startsWith(u'-'))
        return std::nullopt;
    return decimalInteger(text);
}

} // namespace

std::variant<SplitPlan, RangeError> ranges(const QString &text, qint64 pageCount)
{
    QStringList tokens;
    for (const QString &piece : text.split(u',', Qt::SkipEmptyParts)) {
        const QString token = trimmed(piece);
        if (!token.isEmpty())
            tokens.append(token);
    }
    if (tokens.isEmpty())
        return RangeError{tr("Enter page ranges, like 1-3, 4, 5-%1.", pageCount < 5 ? 5 : pageCount)};
    SplitPlan plan;
    // Groups keep the typed order and may overlap: "1-3, 2" gives {0, 1, 2} and {1}.
    for (const QString &token : tokens) {
        const QStringList parts = token.split(u'-');
        std::optional<qint64> first;
        std::optional<qint64> last;
        if (parts.size() == 1) {
            first = last = pageNumber(trimmed(parts[0]));
        } else if (parts.size() == 2) {
            const QString a = trimmed(parts[0]);
            const QString b = trimmed(parts[1]);
            // An open end reaches to the first or last page: of 10 pages, "8-" means 8 to 10 and
            // "-" all of them.
            first = a.isEmpty() ? std::optional<qint64>(1) : pageNumber(a);
            last = b.isEmpty() ? std::optional<qint64>(pageCount) : pageNumber(b);
        }
        // Text with two or more hyphens, like "1-2-3", set neither end above and is refused here
        // as well.
        if (!first || !last)
            return RangeError{tr("“%1” isn’t a page or range.", token)};
        if (*first < 1 || *last > pageCount)
            return RangeError{tr("“%1” is outside pages 1–%2.", token, pageCount)};
        // Past this check 1 <= first <= last <= pageCount holds, which bounds the reservation
        // below.
        if (*last < *first)
            return RangeError{tr("“%1” runs backwards.", token)};
        PageGroup group;
        group.reserve(std::size_t(*last - *first + 1));
        for (qint64 page = *first; page <= *last; ++page)
            group.push_back(int(page - 1));
        plan.push_back(std::move(group));
    }
    return plan;
}

} // namespace tovi::PDFTools
