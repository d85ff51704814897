// A window that drags the files named on its command line, as a Qt file manager does.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

class Source final : public QWidget
{
public:
    explicit Source(QList<QUrl> urls)
        : m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("Qt drag source"));
        setFixedSize(240, 240);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { m_pressed = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // Distance is |dx| + |dy| from the press: with a drag distance of 10, a move of (6, 3)
        // does nothing and (6, 4) starts the drag.
        if (!(event->buttons() & Qt::LeftButton)
            || (event->position().toPoint() - m_pressed).manhattanLength() < QApplication::startDragDistance())
            return;
        auto *data = new QMimeData;
        data->setUrls(m_urls);
        auto *drag = new QDrag(this);
        // The drag takes ownership of the data.
        drag->setMimeData(data);
        // Runs until the drag ends. Copy is the default action, and the result is ignored, so this
        // window removes no files even after a move.
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    }

private:
    QList<QUrl> m_urls;
    QPoint m_pressed;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QList<QUrl> urls;
    // The program name is skipped; with no paths the list stays empty.
    for (const QString &path : app.arguments().mid(1))
        urls.append(QUrl::fromLocalFile(path));
    Source source(urls);
    source.move(40, 40);
    source.show();
    return QApplication::exec();
}
