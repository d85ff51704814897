#include "Convert/PDFConversion.h"

#include "Convert/DocumentStructure.h"
#include "Convert/FontTable.h"
#include "Convert/PDFPageImages.h"
#include "Convert/RichTextDocx.h"
#include "Convert/TextPDF.h"
#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "PDF/PopplerDocument.h"

#include <QFileInfo>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace tovi {

namespace PDFText {

namespace {

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontally(QStringView line)
{
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && isHorizontalSpace(line.at(from)))
        ++from;
    while (to > from && isHorizontalSpace(line.at(to - 1)))
        --to;
    return line.mid(from, to - from).toString();
}

qsizetype graphemes(const QString &text)
{
    // Most lines are plain: one character per code unit.
    bool simple = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x300) {
            simple = false;
            break;
        }
    }
    if (simple)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

QStringList paragraphs(const QString &pageText)
{
    QString text = pageText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines;
    QList<qsizetype> lengths;
    qsizetype longest = 0;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        lines.append(trimmedHorizontally(line));
        lengths.append(graphemes(lines.last()));
        longest = std::max(longest, lengths.last());
    }
    QStringList result;
    if (longest <= flowedLineLength) {
        for (const QString &line : lines)
            if (!line.isEmpty())
                result.append(line);
        return result;
    }
    const double threshold = shortLineRatio * double(longest);
    QString current;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.isEmpty()) {
            if (!current.isEmpty())
                result.append(std::exchange(current, {}));
            continue;
        }
        if (current.isEmpty()) {
            current = line;
        } else if (current.endsWith(u'-')) {
            current.chop(1);
            current += line;
        } else {
            current += u' ' + line;
        }
        if (double(lengths[i]) < threshold)
            result.append(std::exchange(current, {}));
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

} // namespace PDFText

namespace PDFConversion {

namespace {

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

ConversionError noText(const QString &source)
{
    return ConversionError::failed(tr("“%1” has no text to extract (it looks like a scan).", fileName(source)));
}

// Runs `work(document, page)` for every page on this thread and the helpers
// the thread budget lends, each with its own document (one thread per
// document). Pages are handed out in order; `done` is told after each page.
// The first exception stops the rest and is rethrown.
void forEachPage(const QString &source, int pages, const CancelToken &cancel,
                 const std::function<void(const PopplerDocument &, int)> &work, const std::function<void()> &done)
{
    if (pages <= 0)
        return;
    ThreadBudget::Lease lease = ThreadBudget::acquire(std::min(pages, ThreadBudget::size()) - 1);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto worker = [&](const PopplerDocument *given) {
        try {
            std::unique_ptr<PopplerDocument> own;
            if (!given) {
                own = PopplerDocument::open(source);
                if (!own)
                    throw ConversionError::unreadable(source);
                given = own.get();
            }
            for (;;) {
                if (stop.load() || cancel.stop_requested())
                    return;
                const int page = next.fetch_add(1);
                if (page >= pages)
                    return;
                work(*given, page);
                std::lock_guard lock(mutex);
                if (done)
                    done();
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    std::unique_ptr<PopplerDocument> first = PopplerDocument::open(source);
    if (!first)
        throw ConversionError::unreadable(source);
    std::vector<std::thread> helpers;
    for (int i = 0; i < lease.count(); ++i)
        helpers.emplace_back(worker, nullptr);
    worker(first.get());
    for (std::thread &helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
    throwIfCancelled(cancel);
}

// The text of every page, in page order, with progress after each page.
QStringList pageTexts(const QString &source, int pages, const Progress &progress, const CancelToken &cancel)
{
    QStringList texts(pages);
    int finished = 0;
    forEachPage(
        source, pages, cancel,
        [&](const PopplerDocument &document, int page) { texts[page] = document.pageText(page); },
        [&] {
            ++finished;
            if (progress)
                progress(double(finished) / std::max(pages, 1));
        });
    return texts;
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// The styled text of one page: a paragraph per line, runs by font.
void appendPage(QTextCursor &cursor, const std::vector<PopplerDocument::Word> &words, bool &first)
{
    auto startParagraph = [&] {
        if (!first)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        first = false;
    };
    QRectF line;
    const PopplerDocument::Word *previous = nullptr;
    for (const PopplerDocument::Word &word : words) {
        const bool newLine =
            !previous || word.box.left() < previous->box.left() - 1
            || std::abs(word.box.center().y() - line.center().y()) > 0.5 * std::max(word.box.height(), line.height());
        if (newLine) {
            startParagraph();
            line = word.box;
        } else {
            line = line.united(word.box);
            if (previous->spaceAfter)
                cursor.insertText(QStringLiteral(" "));
        }
        const QString lower = word.fontName.toLower();
        const double size = word.fontSize > 0 ? word.fontSize : 12;
        QFont font = FontTable::font(word.fontName, std::round(size * 2) / 2);
        font.setBold(lower.contains(u"bold") || lower.contains(u"black") || lower.contains(u"heavy")
                     || lower.contains(u"semibold") || lower.contains(u"demi"));
        font.setItalic(lower.contains(u"italic") || lower.contains(u"oblique"));
        QTextCharFormat format;
        format.setFont(font);
        cursor.insertText(word.text, format);
        previous = &word;
    }
    // The page separator: an empty paragraph.
    startParagraph();
}

QStringList docx(const QString &source, const PopplerDocument &document, const QString &naming,
                 const Progress &progress, const CancelToken &cancel)
{
    const QString destination = OutputNaming::destination(naming, {}, QStringLiteral("docx"));
    const int pages = document.pageCount();
    std::vector<std::vector<PopplerDocument::Word>> words(std::size_t(std::max(pages, 0)));
    int finished = 0;
    forEachPage(
        source, pages, cancel,
        [&](const PopplerDocument &doc, int page) { words[std::size_t(page)] = doc.pageWords(page); },
        [&] {
            ++finished;
            if (progress)
                progress(double(finished) / std::max(pages, 1));
        });
    bool hasText = false;
    for (const auto &page : words) {
        for (const auto &word : page) {
            if (!isBlank(word.text)) {
                hasText = true;
                break;
            }
        }
        if (hasText)
            break;
    }
    if (!hasText)
        return {PDFPageImages::docx(source, destination, cancel)};

    QTextDocument text;
    text.setUndoRedoEnabled(false);
    text.setDefaultFont(FontTable::font(QStringLiteral("HelveticaNeue"), 12));
    QTextCursor cursor(&text);
    bool first = true;
    for (auto &page : words) {
        throwIfCancelled(cancel);
        appendPage(cursor, page, first);
        page.clear();
        page.shrink_to_fit();
    }
    return {RichTextDocx::write(text, destination, cancel)};
}

} // namespace

QStringList convert(const QString &source, OutputFormat target, const std::optional<QString> &savingNextTo,
                    const QString &pageLabel, std::optional<double> imageQuality, const Progress &progress,
                    const CancelToken &cancel)
{
    const std::unique_ptr<PopplerDocument> document = PopplerDocument::open(source);
    if (!document)
        throw ConversionError::unreadable(source);
    const QString naming = savingNextTo.value_or(source);
    if (document->isLocked())
        throw ConversionError::failed(
            tr("“%1” is password-protected. Remove the password in a PDF viewer first.", fileName(source)));
    throwIfCancelled(cancel);

    switch (target) {
    case OutputFormat::png:
    case OutputFormat::jpg:
        return PDFPageImages::write(source, *document, target, naming, pageLabel, imageQuality.value_or(defaultQuality),
                                    progress, cancel);
    case OutputFormat::docx:
        return docx(source, *document, naming, progress, cancel);
    case OutputFormat::txt: {
        const QStringList texts = pageTexts(source, document->pageCount(), {}, cancel);
        QString all;
        qsizetype size = 0;
        for (const QString &page : texts)
            size += page.size() + 1;
        all.reserve(size);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (i > 0 && !all.endsWith(u'\n'))
                all += u'\n';
            all += texts[i];
        }
        if (isBlank(all))
            throw noText(source);
        const QString destination = OutputNaming::destination(naming, {}, QStringLiteral("txt"));
        return {OutputFile::writeNew(destination, QStringLiteral("txt"), all.toUtf8())};
    }
    case OutputFormat::md: {
        const QStringList texts = pageTexts(source, document->pageCount(), progress, cancel);
        if (std::all_of(texts.cbegin(), texts.cend(), isBlank))
            throw noText(source);
        QString markdown;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QList<TextBlock> blocks;
            for (const QString &paragraph : PDFText::paragraphs(texts[i]))
                blocks.append(TextBlock::paragraph({TextRun{paragraph, false, false, std::nullopt}}));
            if (i > 0)
                markdown += QStringLiteral("\n---\n\n");
            markdown += DocumentStructure::markdown(blocks);
        }
        const QString destination = OutputNaming::destination(naming, {}, QStringLiteral("md"));
        return {OutputFile::writeNew(destination, QStringLiteral("md"), markdown.toUtf8())};
    }
    default:
        throw ConversionError::unsupported(ConversionError::unsupportedPair(tr("PDF"), Formats::label(target)));
    }
}

} // namespace PDFConversion
} // namespace tovi
