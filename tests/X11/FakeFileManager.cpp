// A window that behaves, for the shortcut, like a file manager with a selection:
// Ctrl+C puts the selected files on the clipboard. Run with RESOURCE_NAME=nautilus.
//
//   fake-file-manager [--clipboard TEXT] [FILE…]   the window; TEXT is put on the
//                                                 clipboard at start; no files: nothing is selected
//   fake-file-manager --print-clipboard           prints the clipboard's text and ends
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Window final : public QWidget
{
public:
    explicit Window(QList<QUrl> selection)
        : m_selection(std::move(selection))
    {
        setWindowTitle(QStringLiteral("Fake file manager"));
        setFixedSize(320, 240);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier) && !m_selection.isEmpty()) {
            auto *data = new QMimeData;
            data->setUrls(m_selection);
            QByteArray gnome("copy");
            for (const QUrl &url : m_selection)
                gnome += '\n' + url.toEncoded();
            data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
            QApplication::clipboard()->setMimeData(data);
            std::puts("copied");
            std::fflush(stdout);
        }
    }

private:
    QList<QUrl> m_selection;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == u"--print-clipboard") {
        std::printf("%s\n", qPrintable(QApplication::clipboard()->text()));
        return 0;
    }
    QString clipboard;
    if (arguments.value(0) == u"--clipboard") {
        clipboard = arguments.value(1);
        arguments = arguments.mid(2);
    }
    QList<QUrl> selection;
    for (const QString &path : arguments)
        selection.append(QUrl::fromLocalFile(path));
    Window window(selection);
    window.move(500, 300);
    window.show();
    if (!clipboard.isEmpty())
        QApplication::clipboard()->setText(clipboard);
    return QApplication::exec();
}
