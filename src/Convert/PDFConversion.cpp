#include "Convert/PDFConversion.h"

#include "Convert/DocumentStructure.h"
#include "Convert/FontTable.h"
#include "Convert/PDFPageImages.h"
#include "Convert/PDFParagraphs.h"
#include "Convert/RichTextDocx.h"
#include "Convert/RichTextFormat.h"
#include "Convert/TextPDF.h"
#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "PDF/PDFPictures.h"
#include "PDF/PopplerDocument.h"

#include <QFileInfo>
#include <QHash>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>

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

QTextCharFormat runFormat(const PopplerDocument::Run &run)
{
    const FontTable::Face face = FontTable::face(run.fontName);
    QFont font;
    if (!face.family.isEmpty())
        font.setFamilies({face.family});
    font.setPointSizeF(run.fontSize > 0 ? std::round(run.fontSize * 2) / 2 : 12);
    font.setBold(face.bold);
    font.setItalic(face.italic);
    QTextCharFormat format;
    format.setFont(font);
    return format;
}

// A picture of a page: where it stands (points) and its pixels.
struct PagePicture
{
    QRectF box;
    QImage image;
};

// The pictures of a page cut from the page rendered, each as it shows on the
// page; a picture that fills most of a page with text is a scan under its
// text and is left out.
std::vector<PagePicture> cutPictures(const PopplerDocument &document, int page, const std::vector<QRectF> &boxes)
{
    std::vector<PagePicture> out;
    const QSizeF size = document.cropSize(page);
    if (boxes.empty() || size.isEmpty())
        return out;
    const QImage rendered = document.render(page, docxImageDpi);
    if (rendered.isNull())
        return out;
    const double scale = rendered.width() / size.width();
    for (const QRectF &box : boxes) {
        if (box.width() * box.height() > 0.85 * size.width() * size.height())
            continue;
        const QRect pixels = QRectF(box.left() * scale, box.top() * scale, box.width() * scale, box.height() * scale)
                                 .toAlignedRect()
                                 .intersected(rendered.rect());
        if (pixels.width() < 2 || pixels.height() < 2)
            continue;
        out.push_back({box, rendered.copy(pixels)});
    }
    return out;
}

void insertPicture(QTextCursor &cursor, const PagePicture &picture, bool &first)
{
    const qreal u = TextPage::qtUnitsPerPoint();
    QTextBlockFormat format;
    format.setTopMargin(4);
    format.setBottomMargin(4);
    if (first)
        cursor.setBlockFormat(format);
    else
        cursor.insertBlock(format, QTextCharFormat());
    first = false;
    QTextDocument *document = cursor.document();
    const QString name = u"pdf-picture:" + QString::number(document->property("pictures").toInt());
    document->setProperty("pictures", document->property("pictures").toInt() + 1);
    document->addResource(QTextDocument::ImageResource, QUrl(name), picture.image);
    QTextImageFormat image;
    image.setName(name);
    image.setWidth(picture.box.width() * u);
    image.setHeight(picture.box.height() * u);
    cursor.insertImage(image);
}

// The paragraphs of one page, its pictures among them by where they stand;
// items next to each other at the same indent with the same bullet make one
// list.
void appendPage(QTextCursor &cursor, const std::vector<PDFParagraphs::Paragraph> &paragraphs,
                const std::vector<PagePicture> &pictures, bool &first)
{
    const qreal u = TextPage::qtUnitsPerPoint();
    QTextList *list = nullptr;
    const PDFParagraphs::Paragraph *previousItem = nullptr;
    std::size_t picture = 0;
    for (const PDFParagraphs::Paragraph &p : paragraphs) {
        bool afterPicture = false;
        for (; picture < pictures.size() && pictures[picture].box.top() < p.top; ++picture) {
            insertPicture(cursor, pictures[picture], first);
            list = nullptr;
            previousItem = nullptr;
            afterPicture = true;
        }
        QTextBlockFormat format;
        // The gap above a paragraph under a picture is mostly the picture's.
        format.setTopMargin(afterPicture ? std::min<qreal>(p.spaceBefore, 6) : p.spaceBefore);
        format.setBottomMargin(0);
        if (p.rightToLeft)
            format.setLayoutDirection(Qt::RightToLeft);
        if (p.centered)
            format.setAlignment(Qt::AlignHCenter);
        const bool item = !p.bullet.isNull();
        if (item) {
            const qreal markerTab = p.indent + 12;
            const qreal content = std::max(p.indent + p.itemIndent, markerTab + 6);
            format.setLeftMargin(content);
            format.setTextIndent(-content);
            format.setProperty(RichTextFormat::markerIndent, p.indent);
            format.setProperty(RichTextFormat::markerLength, 3);
            format.setTabPositions({QTextOption::Tab(markerTab * u, QTextOption::RightTab),
                                    QTextOption::Tab(content * u, QTextOption::LeftTab)});
        } else {
            format.setLeftMargin(p.indent);
            format.setTextIndent(p.firstLineIndent);
        }
        if (first)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format, QTextCharFormat());
        first = false;
        if (item) {
            const bool sameList = list && previousItem && previousItem->bullet == p.bullet
                                  && std::abs(previousItem->indent - p.indent) < 2;
            if (sameList) {
                list->add(cursor.block());
            } else {
                QTextListFormat listFormat;
                listFormat.setStyle(QTextListFormat::ListStyleUndefined);
                listFormat.setIndent(0);
                const RichTextFormat::Marker marker = p.bullet == QChar(0x25E6)   ? RichTextFormat::Marker::circle
                                                      : p.bullet == QChar(0x25AA) ? RichTextFormat::Marker::square
                                                                                  : RichTextFormat::Marker::disc;
                listFormat.setProperty(RichTextFormat::listMarker, int(marker));
                listFormat.setProperty(RichTextFormat::listStart, 1);
                list = cursor.createList(listFormat);
            }
            previousItem = &p;
            cursor.insertText(u'\t' + QString(p.bullet) + u'\t', runFormat(p.runs.front()));
        } else {
            previousItem = nullptr;
        }
        for (const PopplerDocument::Run &run : p.runs)
            cursor.insertText(run.text, runFormat(run));
    }
    for (; picture < pictures.size(); ++picture)
        insertPicture(cursor, pictures[picture], first);
}

// The font most of the text is in, for the document's default.
QFont mostUsedFont(const std::vector<std::vector<PDFParagraphs::Paragraph>> &pages)
{
    QHash<QPair<QString, double>, qsizetype> counts;
    for (const auto &page : pages)
        for (const auto &p : page)
            for (const auto &run : p.runs)
                counts[{run.fontName, run.fontSize}] += run.text.size();
    PopplerDocument::Run most;
    qsizetype best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            most.fontName = it.key().first;
            most.fontSize = it.key().second;
        }
    QFont font = runFormat(most).font();
    font.setBold(false);
    font.setItalic(false);
    return font;
}

QStringList docx(const QString &source, const PopplerDocument &document, const QString &naming,
                 const Progress &progress, const CancelToken &cancel)
{
    const QString destination = OutputNaming::destination(naming, {}, QStringLiteral("docx"));
    const int pages = document.pageCount();
    std::vector<std::vector<PDFParagraphs::Paragraph>> paragraphs(std::size_t(std::max(pages, 0)));
    std::vector<std::vector<PagePicture>> pictures(std::size_t(std::max(pages, 0)));
    const std::vector<std::vector<QRectF>> placed = PDFPictures::placements(source, cancel);
    int finished = 0;
    forEachPage(
        source, pages, cancel,
        [&](const PopplerDocument &doc, int page) {
            paragraphs[std::size_t(page)] = PDFParagraphs::paragraphs(doc.pageLines(page));
            if (std::size_t(page) < placed.size() && !paragraphs[std::size_t(page)].empty())
                pictures[std::size_t(page)] = cutPictures(doc, page, placed[std::size_t(page)]);
        },
        [&] {
            ++finished;
            if (progress)
                progress(double(finished) / std::max(pages, 1));
        });
    const bool hasText = std::any_of(paragraphs.cbegin(), paragraphs.cend(), [](const auto &page) {
        return std::any_of(page.cbegin(), page.cend(), [](const auto &p) { return !isBlank(p.text()); });
    });
    if (!hasText)
        return {PDFPageImages::docx(source, destination, cancel)};

    QTextDocument text;
    text.setUndoRedoEnabled(false);
    text.setDefaultFont(mostUsedFont(paragraphs));
    QTextCursor cursor(&text);
    bool first = true;
    for (std::size_t page = 0; page < paragraphs.size(); ++page) {
        throwIfCancelled(cancel);
        appendPage(cursor, paragraphs[page], pictures[page], first);
        pictures[page].clear();
        paragraphs[page].clear();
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
