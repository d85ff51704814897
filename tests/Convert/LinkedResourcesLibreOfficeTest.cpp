// Documents that link pictures from the network and from files outside them,
// converted through LibreOffice: nothing is fetched and nothing outside the
// document ends up in the result.
#include "Convert/DocumentConversion.h"

#include "Convert/DocumentTools.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tovi;

namespace {

// A listener on 127.0.0.1 that counts the connections it is offered, answers
// each with a picture, and stops with the object.
class Listener
{
public:
    // The address keeps port 0, so the system picks a free one and getsockname reads it back. If a
    // step fails, no thread starts and port() stays 0, which the test checks before it goes on.
    Listener()
    {
        // Close-on-exec keeps the socket out of the converter processes that the test starts.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Started last, when the descriptor and port are set. The socket already listens, so a
        // connection made before the thread runs waits in the queue.
        m_thread = std::thread([this] { serve(); });
    }
    ~Listener()
    {
        // The flag comes first, then the join, then the close: serve() uses the descriptor until
        // it returns. An idle thread notices the flag within about 50 ms. If the constructor gave
        // up early there is no thread to join.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }
    int connections() const { return m_connections.load(); }

private:
    void serve()
    {
        // A complete answer with a picture, so that a fetch would succeed and the picture could
        // turn up in the result.
        const QByteArray reply = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 67\r\n\r\n"
                                 + QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4"
                                                          "2mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
        while (!m_stop) {
            pollfd waiting{m_fd, POLLIN, 0};
            // The short timeout brings the loop back to the stop flag. Timeouts and errors are
            // treated alike.
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Counted before anything is read, so a client that connects and sends nothing is
            // noticed too.
            ++m_connections;
            char buffer[4096];
            // Waits up to a second for the request, so a silent client can't hold the thread for
            // good. What was asked for doesn't matter, as the answer is the same.
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 1000) > 0)
                (void)::read(client, buffer, sizeof buffer);
            (void)::write(client, reply.constData(), size_t(reply.size()));
            ::close(client);
        }
    }

    // -1 tells the destructor that there is nothing to close.
    int m_fd = -1;
    int m_port = 0;
    // Atomic, as is the counter, because the test's thread and the serving thread both use them.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// Packs in two passes: the stored entries first and uncompressed, then the others, added to the
// same archive with their folders. OpenDocument wants its mimetype entry first and uncompressed.
// -X leaves out extra file attributes.
bool zip(const QString &folder, const QString &archive, const QStringList &stored, const QStringList &deflated)
{
    auto run = [&](const QStringList &arguments) {
        QProcess process;
        // Entry names are relative to this folder, so the package parts sit at the archive's root.
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("zip"), arguments);
        // False also when the zip program can't be started or takes longer than 30 s.
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    return (stored.isEmpty() || run(QStringList{"-q0X", archive} + stored))
           && run(QStringList{"-qrX", archive} + deflated);
}

void write(const QString &path, const QByteArray &bytes)
{
    // The parts lie in subfolders such as word/_rels, which must exist before the file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Leaves only this helper; the caller goes on with the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A Word document with two pictures linked (r:link) to the two addresses.
QString linkedDocx(const test::TempDir &dir, const QString &web, const QString &local)
{
    const QString root = dir.file("docx");
    write(root + "/[Content_Types].xml",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    write(root + "/_rels/.rels",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    // The ids rId5 and rId6 must match those in the document body below. Both addresses go in with
    // one arg() call, which doesn't search inserted text again, so a percent sign in the first
    // address can't be taken for a placeholder.
    write(root + "/word/_rels/document.xml.rels", QStringLiteral(
                                                      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="%1" TargetMode="External"/><Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="%2" TargetMode="External"/></Relationships>)")
                                                      .arg(web, local)
                                                      .toUtf8());
    QByteArray body;
    // One paragraph for each relationship: the web address first, then the local file.
    for (const char *id : {"rId5", "rId6"}) {
        // The number only has to differ between the pictures: it is 1 while body is empty, and the
        // length of the first paragraph plus 1 for the second.
        body +=
            QStringLiteral(
                R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="914400" cy="914400"/><wp:docPr id="%1" name="p%1"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="%1" name="p%1"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:link="%2"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)")
                .arg(body.size() + 1)
                .arg(QString::fromLatin1(id))
                .toUtf8();
    }
    write(root + "/word/document.xml",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body><w:p><w:r><w:t>Linked pictures</w:t></w:r></w:p>)"
              + body + "</w:body></w:document>");
    const QString out = dir.file("linked.docx");
    // A second call in the same folder updates the archive at the same path, so the test's two
    // Word cases share one file.
    EXPECT_TRUE(zip(root, out, {}, {"[Content_Types].xml", "_rels", "word"}));
    return out;
}

// An OpenDocument text with two pictures linked (xlink:href) to the two addresses.
QString linkedOdt(const test::TempDir &dir, const QString &web, const QString &local)
{
    const QString root = dir.file("odt");
    // Written without a newline, since the entry must hold exactly the media type.
    write(root + "/mimetype", "application/vnd.oasis.opendocument.text");
    write(root + "/META-INF/manifest.xml",
          R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>)");
    QByteArray frames;
    for (const QString &href : {web, local}) {
        // The first frame is named f0, as frames is still empty; the second takes the length so
        // far. The address is filled in last, so percent signs in it stay as they are.
        frames +=
            QStringLiteral(
                R"(<draw:frame draw:name="f%1" text:anchor-type="as-char" svg:width="2cm" svg:height="2cm"><draw:image xlink:href="%2" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>)")
                .arg(frames.size())
                .arg(href)
                .toUtf8();
    }
    write(root + "/content.xml",
          R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2"><office:body><office:text><text:p>Linked pictures)"
              + frames + "</text:p></office:text></office:body></office:document-content>");
    const QString out = dir.file("linked.odt");
    EXPECT_TRUE(zip(root, out, {"mimetype"}, {"META-INF", "content.xml"}));
    return out;
}

// The pictures of a PDF, one line each as pdfimages lists them.
int pictureCount(const QString &pdf)
{
    // pdfimages prints two heading lines before its rows: two lines give 0 pictures, three give 1.
    // Without a listing the result is -1, so a failed tool can't pass for a PDF without pictures.
    const auto listing = test::toolOutput("pdfimages", {"-list", pdf});
    return listing ? int(listing->split('\n', Qt::SkipEmptyParts).size()) - 2 : -1;
}

} // namespace

// Builds documents that link one picture on the local listener and one private file, converts them
// to PDF, Markdown and HTML, and looks for traces on both sides: connections at the listener and
// pictures in the output.
TEST(LinkedResourcesLibreOffice, NothingLinkedIsFetchedOrEmbedded)
{
    ASSERT_TRUE(test::installed({QStringLiteral("soffice"), QStringLiteral("pdfimages")}));
    test::TempDir dir;
    Listener listener;
    // Without a working listener, a count of zero connections would prove nothing.
    ASSERT_GT(listener.port(), 0);
    // A private picture outside the document's folder.
    test::TempDir elsewhere;
    QImage secret(40, 40, QImage::Format_RGB32);
    secret.fill(Qt::red);
    // The picture must really exist, or its absence from the result would say nothing.
    ASSERT_TRUE(secret.save(elsewhere.file("private.png")));
    const QString web = QStringLiteral("http://127.0.0.1:%1/x.png").arg(listener.port());
    const QString local = QUrl::fromLocalFile(elsewhere.file("private.png")).toString();

    struct Case
    {
        QString source;
        OutputFormat target;
    };
    const QList<Case> cases{
        {linkedDocx(dir, web, local), OutputFormat::pdf},
        {linkedOdt(dir, web, local), OutputFormat::pdf},
        {linkedDocx(dir, web, local), OutputFormat::md},
        {linkedOdt(dir, web, local), OutputFormat::html},
    };
    for (const Case &c : cases) {
        // Names the source and target in each failure message, as all cases share the same checks.
        SCOPED_TRACE(QString(QFileInfo(c.source).fileName() + " to " + Formats::rawValue(c.target)).toStdString());
        const QString out = DocumentConversion::convertBuiltIn(c.source, c.target, {});
        if (c.target == OutputFormat::pdf) {
            EXPECT_EQ(pictureCount(out), 0);
        } else {
            QFile file(out);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            // LibreOffice may write an empty placeholder; no picture may come out.
            static const QRegularExpression embedded(QStringLiteral("data:image/[a-z+]+;base64,([A-Za-z0-9+/=]+)"));
            // Each embedded payload is decoded and must not load as an image, which lets an empty
            // placeholder through but not a real picture.
            for (const QRegularExpressionMatch &m : embedded.globalMatch(QString::fromUtf8(text)))
                EXPECT_TRUE(QImage::fromData(QByteArray::fromBase64(m.captured(1).toLatin1())).isNull())
                    << text.left(2000).toStdString();
            // Shows that the document's text was converted, so the missing pictures aren't due to
            // an empty result.
            EXPECT_TRUE(text.contains("Linked pictures"));
        }
        QFile::remove(out);
        // The count adds up over all cases, so one fetch also fails the cases after it; the first
        // failure names the document to look at.
        EXPECT_EQ(listener.connections(), 0);
    }
}
