/*
 * Recognises the text of a PDF or picture and saves it as a text file or as a PDF with an
 * invisible text layer. run collects the pages, keeping text that a PDF already has, and gives the
 * rest to Recognition, whose workers each own a Tesseract engine and take pages from a shared
 * counter. The results come back by page number: lines for text output, or positions in the
 * workers' layer files, which overlay merges into the pages. The staging folder has to outlive
 * that merge.
 */
#include "PDF/OCR.h"

#include "Foundation/ConversionError.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/SaveError.h"
#include "Foundation/ThreadBudget.h"
#include "Image/EditableImage.h"
#include "Image/ImagePDF.h"
#include "PDF/PDFTools.h"
#include "PDF/PageRaster.h"
#include "PDF/PopplerDocument.h"
#include "PDF/QpdfSupport.h"
#include "PDF/TesseractLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <tesseract/capi.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace tovi::OCR {

// Boxes have y growing upwards, so the larger middle comes first. Lines whose middles differ by at
// most half the smaller height count as one row and go left to right: with heights of 0.04,
// middles at 0.50 and 0.49 share a row.
bool readsBefore(const Line &a, const Line &b)
{
    const double midA = a.box.y() + a.box.height() / 2;
    const double midB = b.box.y() + b.box.height() / 2;
    if (std::abs(midA - midB) > 0.5 * std::min(a.box.height(), b.box.height()))
        return midA > midB;
    return a.box.x() < b.box.x();
}

// An insertion sort, because readsBefore is not transitive: with heights of 0.04, middles at 0.50,
// 0.515 and 0.53 make neighbours share a row while the outer two do not. std::sort requires a
// strict weak ordering and has undefined behaviour without one; this loop ends for any answers.
void sortIntoReadingOrder(std::vector<Line> &lines)
{
    for (std::size_t i = 1; i < lines.size(); ++i) {
        Line line = std::move(lines[i]);
        std::size_t j = i;
        while (j > 0 && readsBefore(line, lines[j - 1])) {
            lines[j] = std::move(lines[j - 1]);
            --j;
        }
        lines[j] = std::move(line);
    }
}

namespace {

// The part before the first hyphen: "de-DE" gives "de". A tag without any piece comes back as it
// is.
QString baseOf(const QString &tag)
{
    const QStringList pieces = tag.split(u'-', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? tag : pieces.front();
}

} // namespace

// Keeps the order of `preferred`. An exact match wins over the first supported tag with the same
// base, and a pick already made is dropped: {"de-AT", "de-DE"} against {"de-DE"} gives one
// "de-DE".
QStringList recognitionLanguages(const QStringList &preferred, const QStringList &supported)
{
    QStringList result;
    for (const QString &tag : preferred) {
        QString pick;
        if (supported.contains(tag)) {
            pick = tag;
        } else {
            const QString base = baseOf(tag);
            for (const QString &candidate : supported) {
                if (!candidate.split(u'-', Qt::SkipEmptyParts).isEmpty() && baseOf(candidate) == base) {
                    pick = candidate;
                    break;
                }
            }
        }
        if (!pick.isEmpty() && !result.contains(pick))
            result.append(pick);
    }
    return result;
}

// Gives the name of Tesseract's data file for a locale tag, such as "deu" for "de-DE", or an empty
// string for a tag Qt does not know. Chinese and Bokmål are handled apart because Tesseract's
// names for them differ from the ISO 639-2 codes "zho" and "nob".
QString tesseractLanguage(const QString &tag)
{
    const QLocale locale(tag);
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return {};
    if (locale.language() == QLocale::Chinese) {
        // The tag's own text is tested besides the script, so "zh-HK" and "zh-TW" give chi_tra by
        // their ending.
        const bool traditional = locale.script() == QLocale::TraditionalChineseScript
                                 || tag.contains(QStringLiteral("Hant")) || tag.endsWith(QStringLiteral("TW"))
                                 || tag.endsWith(QStringLiteral("HK"));
        return traditional ? QStringLiteral("chi_tra") : QStringLiteral("chi_sim");
    }
    if (locale.language() == QLocale::NorwegianBokmal)
        return QStringLiteral("nor");
    return QLocale::languageToCode(locale.language(), QLocale::ISO639Part2T);
}

namespace {

// The folder of Tesseract's trained data.
QString dataFolder()
{
    // The variable may name the data folder or its parent, so both are tried before the system's
    // folders. A folder with any trained data wins over a later one that has English. If none has
    // data, the last return still gives a path, and the list of languages is then empty.
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    for (const QString &folder :
         {prefix, QString(prefix + QStringLiteral("/tessdata")), QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"),
          QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata")}) {
        if (!folder.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/eng.traineddata")))
            return folder;
        if (!folder.isEmpty() && !QDir(folder).entryList({QStringLiteral("*.traineddata")}, QDir::Files).isEmpty())
            return folder;
    }
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

} // namespace

QStringList installedLanguages()
{
    QStringList languages;
    for (const QString &file : QDir(dataFolder()).entryList({QStringLiteral("*.traineddata")}, QDir::Files)) {
        const QString name = file.chopped(int(qstrlen(".traineddata")));
        // Data for orientation and script detection and for equations, not languages to read.
        if (name != QLatin1String("osd") && name != QLatin1String("equ"))
            languages.append(name);
    }
    languages.sort();
    return languages;
}

// Follows the order of the user's interface languages. English, or else the first installed
// language, steps in only when none of them is installed; the result is empty when there is no
// data at all.
QStringList languages()
{
    QStringList preferred;
    for (const QString &tag : QLocale::system().uiLanguages()) {
        const QString name = tesseractLanguage(tag);
        if (!name.isEmpty() && !preferred.contains(name))
            preferred.append(name);
    }
    const QStringList installed = installedLanguages();
    QStringList chosen = recognitionLanguages(preferred, installed);
    if (chosen.isEmpty() && !installed.isEmpty())
        chosen.append(installed.contains(QStringLiteral("eng")) ? QStringLiteral("eng") : installed.front());
    return chosen;
}

std::optional<double> resolutionFor(const QSizeF &points)
{
    // Written as negated comparisons so that NaN is refused as well.
    if (!(points.width() > 0) || !(points.height() > 0) || !std::isfinite(points.width())
        || !std::isfinite(points.height()))
        return std::nullopt;
    const double area = points.width() * points.height() / (72.0 * 72.0); // square inches
    double dpi = std::min(readingDpi, std::sqrt(double(maximumPixels) / area));
    // Within the side limit, rounding up included.
    dpi = std::min(dpi, (maximumSide - 1) * 72.0 / std::max(points.width(), points.height()));
    if (!(dpi >= minimumDpi))
        return std::nullopt;
    return dpi;
}

// Divides the memory budget by what one reader needs for a page of `pixels`. The result is at
// least 1, even for a page that exceeds the budget alone or for no pages.
int readersFor(qint64 pixels, int pages)
{
    const qint64 each = readerBytes + bytesPerPixel * std::max<qint64>(0, pixels);
    const qint64 fit = std::max<qint64>(1, memoryBudget / each);
    return int(std::max<qint64>(1, std::min<qint64>(fit, pages)));
}

namespace {

// One page to read.
struct Page
{
    QString existingText; // trimmed; empty: none
    QSizeF crop;          // points, turned as shown
    double dpi = 0;       // what it is read at
};

// A picture source, read once.
struct Picture
{
    // Kept in full beside the grey copy, because the PDF output is made from it.
    EditableImage image;
    QImage pixels; // grey on white, within maximumPixels and maximumSide
    double dpi = 72;
};

// One deleter type for the three kinds of C handle, which must go back through Tesseract's own
// functions.
struct TessDeleter
{
    void operator()(TessBaseAPI *api) const { TessBaseAPIDelete(api); }
    void operator()(TessResultRenderer *renderer) const { TessDeleteResultRenderer(renderer); }
    void operator()(ETEXT_DESC *monitor) const { TessMonitorDelete(monitor); }
};

// Tesseract polls this during recognition. The pointer is to a stop_token owned by the reader,
// which must live as long as the monitor is in use.
bool stopRequested(void *token, int)
{
    return static_cast<const std::stop_token *>(token)->stop_requested();
}

// Where the text layer of a page was written: which worker's file, which page of it.
struct LayerPage
{
    // -1 marks a page without a layer; overlay finds no file for it and leaves the page alone.
    int worker = -1;
    int index = -1;
};

// Reads the pages without text on several threads. It keeps references to the path, picture, pages
// and progress callback, so these must outlive it. The result vectors get their full size at
// construction and a worker writes just the entries of pages it took, so they need no lock; read
// them after run has returned.
class Recognition
{
public:
    Recognition(const QString &path, const std::optional<Picture> &picture, const std::vector<Page> &pages,
                bool textLayer, const QString &folder, const Progress &progress, const CancelToken &cancel)
        : m_path(path)
        , m_picture(picture)
        , m_pages(pages)
        , m_textLayer(textLayer)
        , m_folder(folder)
        , m_progress(progress)
        , m_cancel(cancel)
        , m_languages(languages().join(u'+').toUtf8())
        , m_data(QFile::encodeName(dataFolder()))
        , m_lines(pages.size())
        , m_layers(pages.size())
    {}

    // Counts pages that already have text as done, shares the others among the readers, and
    // returns once every reader has ended. It throws the first failure, or Cancelled.
    void run()
    {
        std::vector<std::size_t> toRead;
        qint64 largest = 0;
        for (std::size_t i = 0; i < m_pages.size(); ++i) {
            if (m_pages[i].existingText.isEmpty()) {
                toRead.push_back(i);
                largest = std::max(largest, pixelsOf(i));
            } else {
                pageDone();
            }
        }
        m_toRead = std::move(toRead);
        // The largest page sets the estimate, since any reader may get it. The cap of 64 also
        // keeps the count within an int.
        const int readers = readersFor(largest, int(std::min<std::size_t>(m_toRead.size(), 64)));
        // The calling thread is a reader too, so one fewer is asked for. The lease decides the
        // count: 3 granted make 4 workers.
        ThreadBudget::Lease lease = ThreadBudget::acquire(readers - 1);
        m_workers = lease.count() + 1;
        // Reaches the renders and the engines of every reader.
        const std::stop_callback forward(m_cancel, [this] { m_stop.request_stop(); });
        {
            // The threads join at the end of this block, so the results and m_failure can be read
            // below without the lock.
            std::vector<std::jthread> helpers;
            for (int k = 1; k < m_workers; ++k)
                helpers.emplace_back([this, k] { work(k); });
            work(0);
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        // Readers leave quietly on a cancel, so it has to be turned into an exception here.
        throwIfCancelled(m_cancel);
    }

    int workers() const { return m_workers; }
    QString layerFile(int worker) const { return m_folder + QStringLiteral("/layer-%1.pdf").arg(worker); }
    const std::vector<std::vector<Line>> &lines() const { return m_lines; }
    const std::vector<LayerPage> &layers() const { return m_layers; }

private:
    // The pixels of page `index` as it is read.
    qint64 pixelsOf(std::size_t index) const
    {
        // A page of 612 × 792 points at 300 dpi counts as 2550 × 3300 = 8415000 pixels; fractions
        // round up. For a picture the size is that of its scaled grey copy.
        if (m_picture)
            return qint64(m_picture->pixels.width()) * m_picture->pixels.height();
        const double dpi = m_pages[index].dpi;
        const QSizeF size = m_pages[index].crop;
        return qint64(std::ceil(size.width() * dpi / 72)) * qint64(std::ceil(size.height() * dpi / 72));
    }

    // The callback runs under the lock, so shares are reported one at a time and in rising order,
    // though from different threads: the third of four pages gives 0.75.
    void pageDone()
    {
        const std::lock_guard lock(m_progressLock);
        ++m_done;
        if (m_progress)
            m_progress(double(m_done) / double(m_pages.size()));
    }

    // Call this only inside a catch handler, as it stores the current exception. The first failure
    // is kept, and the stop request makes the other readers leave.
    void fail()
    {
        const std::lock_guard lock(m_progressLock);
        if (!m_failure)
            m_failure = std::current_exception();
        m_stop.request_stop();
    }

    bool stopping() const { return m_cancel.stop_requested() || m_stop.stop_requested(); }

    // An exception that left a thread's function would end the program, so it is stored for run to
    // rethrow.
    void work(int worker)
    {
        try {
            read(worker);
        } catch (...) {
            fail();
        }
    }

    // One reader's whole life: it sets up an engine and, for PDF output, a layer file, then takes
    // pages until none are left or a stop is requested.
    void read(int worker)
    {
        if (m_toRead.empty() || stopping())
            return;
        TesseractLoader::singleThreaded();
        std::unique_ptr<TessBaseAPI, TessDeleter> api(TessBaseAPICreate());
        TessBaseAPISetVariable(api.get(), "debug_file", "/dev/null");
        if (TessBaseAPIInit3(api.get(), m_data.constData(), m_languages.constData()) != 0)
            throw ConversionError::failed(tr("Text recognition couldn’t start: its language data is missing."));
        std::unique_ptr<TessResultRenderer, TessDeleter> renderer;
        int layerPages = 0;
        if (m_textLayer) {
            // The renderer adds ".pdf" to its base name itself, so the ending is cut off here. The
            // last argument asks for text only, without the page's picture.
            const QByteArray base = QFile::encodeName(layerFile(worker)).chopped(4);
            renderer.reset(TessPDFRendererCreate(base.constData(), m_data.constData(), 1));
            if (!renderer || !TessResultRendererBeginDocument(renderer.get(), ""))
                throw SaveError::failed(QFileInfo(m_path).fileName());
        }
        std::unique_ptr<ETEXT_DESC, TessDeleter> monitor(TessMonitorCreate());
        // m_stop covers both reasons to stop, a cancel forwarded by run and another reader's
        // failure.
        std::stop_token stopToken = m_stop.get_token();
        TessMonitorSetCancelFunc(monitor.get(), &stopRequested);
        TessMonitorSetCancelThis(monitor.get(), &stopToken);

        // The atomic increment hands out each entry of m_toRead once, so a reader with quick pages
        // simply takes more of them.
        for (std::size_t next = m_next++; next < m_toRead.size(); next = m_next++) {
            if (stopping())
                break;
            const std::size_t index = m_toRead[next];
            int width = 0;
            int height = 0;
            double dpi = m_pages[index].dpi;
            if (m_picture) {
                const QImage &pixels = m_picture->pixels;
                width = pixels.width();
                height = pixels.height();
                // QImage may pad its rows, so the real row length is passed; the rendered pages
                // below are packed at one byte per pixel.
                TessBaseAPISetImage(api.get(), pixels.constBits(), width, height, 1, int(pixels.bytesPerLine()));
            } else {
                // Rendered in grey straight into the bytes the engine copies
                // from; they go once it has its copy.
                PageRaster::Grey grey = PageRaster::grey(
                    m_path, int(index), dpi, qint64(std::ceil(pixelsOf(index) * 1.01)) + 4096, m_folder, stopToken);
                // The page counts as done but keeps no lines and no layer.
                if (grey.isNull()) {
                    pageDone();
                    continue;
                }
                width = grey.width;
                height = grey.height;
                TessBaseAPISetImage(api.get(), grey.pixels(), width, height, 1, width);
            }
            // Has to follow SetImage, since it describes the current image.
            TessBaseAPISetSourceResolution(api.get(), std::max(1, int(std::lround(dpi))));
            const int failed = TessBaseAPIRecognize(api.get(), monitor.get());
            // Tested before the result, so that an interrupted recognition is not reported as a
            // failed one.
            if (stopping())
                break;
            if (failed != 0)
                throw ConversionError::failed(
                    tr("The text in “%1” couldn’t be recognised.", QFileInfo(m_path).fileName()));
            if (renderer) {
                if (!TessResultRendererAddImage(renderer.get(), api.get()))
                    throw SaveError::failed(QFileInfo(m_path).fileName());
                // The index counts pages within this worker's file, not in the document: if worker
                // 1 reads pages 4 and 7, they get {1, 0} and {1, 1}.
                m_layers[index] = {worker, layerPages++};
            } else {
                m_lines[index] = linesOf(api.get(), width, height);
            }
            // Frees the image and results before the next page; the lines have been copied out by
            // now.
            TessBaseAPIClear(api.get());
            pageDone();
        }
        // Reached after a break too. Without it the layer file lacks its closing part and can't be
        // opened as a proper PDF.
        if (renderer && !TessResultRendererEndDocument(renderer.get()))
            throw SaveError::failed(QFileInfo(m_path).fileName());
    }

    // Turns the engine's result into lines whose boxes are fractions of the image, in reading
    // order.
    static std::vector<Line> linesOf(TessBaseAPI *api, int width, int height)
    {
        std::vector<Line> lines;
        TessResultIterator *iterator = TessBaseAPIGetIterator(api);
        if (!iterator)
            return lines;
        // `continue` in a do-while jumps to the condition, so the iterator still advances past a
        // line that is skipped.
        do {
            char *text = TessResultIteratorGetUTF8Text(iterator, tesseract::RIL_TEXTLINE);
            if (!text)
                continue;
            const QString line = QString::fromUtf8(text).trimmed();
            TessDeleteText(text);
            int left = 0, top = 0, right = 0, bottom = 0;
            if (line.isEmpty()
                || !TessPageIteratorBoundingBox(TessResultIteratorGetPageIterator(iterator), tesseract::RIL_TEXTLINE,
                                                &left, &top, &right, &bottom))
                continue;
            // Tesseract measures in pixels from the top, Line from the bottom. In an image of 1000
            // × 2000, left 100, top 200, right 600 and bottom 240 become x 0.1, y 0.88, width 0.5
            // and height 0.02.
            lines.push_back({line, QRectF(double(left) / width, 1.0 - double(bottom) / height,
                                          double(right - left) / width, double(bottom - top) / height)});
        } while (TessResultIteratorNext(iterator, tesseract::RIL_TEXTLINE));
        TessResultIteratorDelete(iterator);
        sortIntoReadingOrder(lines);
        return lines;
    }

    const QString &m_path;
    const std::optional<Picture> &m_picture;
    const std::vector<Page> &m_pages;
    bool m_textLayer;
    QString m_folder;
    const Progress &m_progress;
    CancelToken m_cancel;
    // The codes joined as Tesseract expects them, such as "deu+eng".
    QByteArray m_languages;
    QByteArray m_data;
    std::vector<std::vector<Line>> m_lines;
    std::vector<LayerPage> m_layers;
    // Page numbers without text of their own. m_next counts positions in this list, not pages.
    std::vector<std::size_t> m_toRead;
    std::atomic<std::size_t> m_next{0};
    int m_workers = 1;
    // Separate from m_cancel, so that a failure can stop the other readers without touching the
    // caller's token.
    std::stop_source m_stop;
    // Guards m_done and m_failure.
    std::mutex m_progressLock;
    std::size_t m_done = 0;
    std::exception_ptr m_failure;
};

// Lays each page's text layer over the page it was read from.
void overlay(QPDF &target, const Recognition &recognition)
{
    std::map<int, std::shared_ptr<QPDF>> layers;
    for (int k = 0; k < recognition.workers(); ++k) {
        const QString file = recognition.layerFile(k);
        // A worker that stopped before it made a renderer leaves no file.
        if (!QFileInfo::exists(file))
            continue;
        auto layer = std::make_shared<QPDF>();
        layer->setSuppressWarnings(true);
        // The layer files go with their folder: copies take their data now.
        layer->setImmediateCopyFrom(true);
        layer->processFile(QFile::encodeName(file).constData());
        layers[k] = layer;
    }
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(target).getAllPages();
    for (std::size_t i = 0; i < pages.size() && i < recognition.layers().size(); ++i) {
        const LayerPage where = recognition.layers()[i];
        const auto layer = layers.find(where.worker);
        if (layer == layers.end())
            continue;
        const std::vector<QPDFPageObjectHelper> layerPages = QPDFPageDocumentHelper(*layer->second).getAllPages();
        if (where.index < 0 || std::size_t(where.index) >= layerPages.size())
            continue;
        QPDFPageObjectHelper page = pages[i];
        QPDFObjectHandle form = target.copyForeignObject(
            QPDFPageObjectHelper(layerPages[std::size_t(where.index)]).getFormXObjectForPage());
        // With true, qpdf gives the page its own copy of inherited or shared resources, so that
        // adding to them does not alter other pages.
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page.getObjectHandle().replaceKey("/Resources", resources);
        }
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary()) {
            xobjects = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
        }
        int suffix = 0;
        // Picks a name not yet in the resources, so that a form the page already uses is not
        // replaced.
        const std::string name = resources.getUniqueResourceName("/OCR", suffix);
        xobjects.replaceKey(name, form);
        // Fits the layer into the crop box, which is the area that was rendered. The flags undo
        // the page's rotation and allow both shrinking and enlarging, as the layer's size comes
        // from a rounded resolution.
        const std::string place =
            page.placeFormXObject(form, name, page.getCropBox(false, false).getArrayAsRectangle(), true, true, true);
        // The page's own content is enclosed in q and Q, because a matrix it leaves in force would
        // otherwise shift the text layer.
        page.addPageContents(target.newStream("q\n"), true);
        page.addPageContents(target.newStream("\nQ\n" + place), false);
    }
}

} // namespace

// Checks everything that can fail early, such as the libraries, password, page sizes and
// destination, before the slow reading starts. The result is the path returned by the final write.
QString run(const QString &path, Output output, const Progress &progress, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    if (TesseractLoader::loadLibraries())
        throw ConversionError::failed(tr("Text recognition (Tesseract) couldn’t be loaded."));
    const QString name = QFileInfo(path).fileName();
    const bool pdf = FileKinds::of(path) == FileKind::pdf;

    std::vector<Page> pages;
    std::optional<Picture> picture;
    if (pdf) {
        const auto document = PopplerDocument::open(path);
        if (!document)
            throw ConversionError::unreadable(path);
        if (document->isLocked())
            throw ConversionError::failed(
                tr("“%1” is password-protected. Remove the password in a PDF viewer first.", name));
        for (int i = 0; i < document->pageCount(); ++i) {
            throwIfCancelled(cancel);
            Page page{document->pageText(i).trimmed(), document->cropSize(i), 0};
            // A page that has text is not rendered and keeps a dpi of 0.
            if (page.existingText.isEmpty()) {
                const std::optional<double> dpi = resolutionFor(page.crop);
                // One page that can't be read ends the whole job, rather than giving a result with
                // a gap.
                if (!dpi)
                    throw ConversionError::failed(tr("A page of “%1” is too large for text recognition.", name));
                page.dpi = *dpi;
            }
            pages.push_back(std::move(page));
        }
    } else {
        Picture read;
        read.image = EditableImage::load(path, EditableImage::Access::decoded, cancel);
        QImage pixels = read.image.pixels.toQImage();
        if (pixels.isNull())
            throw EditableImageError::unreadable(path);
        // Painted on white so that transparent parts read as paper.
        if (pixels.hasAlphaChannel()) {
            QImage white(pixels.size(), QImage::Format_RGB888);
            white.fill(Qt::white);
            QPainter(&white).drawImage(0, 0, pixels);
            pixels = std::move(white);
        }
        read.pixels = pixels.convertToFormat(QImage::Format_Grayscale8);
        // Releases the colour copy before scaling may need more memory.
        pixels = QImage();
        read.dpi = read.image.properties.dpiWidth.value_or(72);
        if (!std::isfinite(read.dpi))
            read.dpi = 72;
        read.dpi = std::max(read.dpi, 1.0);
        // A larger picture is read smaller, as a page would be.
        const QSize size = read.pixels.size();
        // The root turns a limit on pixels into a factor for the sides: a picture with four times
        // maximumPixels gets 0.5, unless the side limit asks for less.
        const double scale = std::min({1.0, std::sqrt(double(maximumPixels) / (double(size.width()) * size.height())),
                                       double(maximumSide - 1) / std::max(size.width(), size.height())});
        if (scale < 1) {
            read.pixels =
                read.pixels.scaled(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale)),
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Fewer pixels cover the same paper, so the resolution falls along: 300 dpi at 0.5 is
            // read as 150.
            read.dpi *= scale;
        }
        // `size` is from before scaling, so the division by scale restores the matching resolution
        // and the page keeps its real size.
        pages.push_back({QString(), ImagePDF::pageSize(size.width(), size.height(), read.dpi / scale), read.dpi});
        picture = std::move(read);
    }
    throwIfCancelled(cancel);

    if (output == Output::text) {
        const QString destination = OutputNaming::destination(path, tr("OCR"), QStringLiteral("txt"));
        SaveError::checkWritable(destination);
        OutputFile::StagingFolder staging(OutputFile::temporaryFolder(), QStringLiteral(".toviconvert-ocr-"));
        Recognition recognition(path, picture, pages, false, staging.path(), progress, cancel);
        recognition.run();
        QStringList texts;
        // One entry per page, in page order. A page where nothing was found gives an empty entry,
        // so its separator stays in the text.
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (!pages[i].existingText.isEmpty()) {
                texts.append(pages[i].existingText);
                continue;
            }
            QStringList lines;
            for (const Line &line : recognition.lines()[i])
                lines.append(line.text);
            texts.append(lines.join(u'\n'));
        }
        const QString text = texts.join(QStringLiteral("\n\n"));
        if (text.trimmed().isEmpty())
            throw ConversionError::failed(tr("No text was found in “%1”.", name));
        throwIfCancelled(cancel);
        // Checked again because the folder may have changed during the recognition.
        SaveError::checkWritable(destination);
        return OutputFile::writeNew(destination, QStringLiteral("txt"), text.toUtf8(), cancel);
    }

    const QString destination = OutputNaming::destination(path, tr("OCR"), QStringLiteral("pdf"));
    SaveError::checkWritable(destination);
    // Declared before the recognition and kept to the end of the function, as overlay opens the
    // layer files in it.
    OutputFile::StagingFolder staging(OutputFile::temporaryFolder(), QStringLiteral(".toviconvert-ocr-"));
    Recognition recognition(path, picture, pages, true, staging.path(), progress, cancel);
    recognition.run();
    std::shared_ptr<QPDF> target;
    // The layer goes over the source's own pages, or over a page made from the full picture rather
    // than from the grey copy that was read.
    if (pdf) {
        try {
            target = PDFTools::open(path);
        } catch (const PDFToolError &) {
            throw ConversionError::unreadable(path);
        }
    } else {
        target = QpdfSupport::fromBytes(ImagePDF::make(picture->image, path, cancel), path);
    }
    try {
        // The project's own errors pass unchanged; other exceptions, such as those qpdf throws for
        // a damaged structure, are reported as an unreadable source.
        overlay(*target, recognition);
    } catch (const Error &) {
        throw;
    } catch (const std::exception &) {
        throw ConversionError::unreadable(path);
    }
    throwIfCancelled(cancel);
    return PDFTools::write(*target, destination, cancel);
}

} // namespace tovi::OCR
