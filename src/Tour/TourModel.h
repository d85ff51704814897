#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace tovi {

// The tour window's model: makes sure the practice photo exists, keeps
// thumbnails of it and of what the user makes from it, and watches the
// practice folder once a second while started. GUI thread; the photo and the
// thumbnails are made on worker threads.
class TourModel : public QObject
{
    Q_OBJECT
public:
    explicit TourModel(QString folder, QObject *parent = nullptr);
    ~TourModel() override;

    const QString &folder() const { return m_folder; }
    QString photoPath() const;
    bool isReady() const { return m_ready; }
    const std::optional<QString> &failure() const { return m_failure; }
    const QStringList &results() const { return m_results; }
    // A null image while none has arrived (or none can be made: show an icon).
    QImage thumbnail(const QString &path) const { return m_thumbnails.value(path); }
    bool isWatching() const { return m_timer.isActive() || m_preparing; }

    // Starts the watch unless it runs.
    void start();
    void stop();
    // After the folder went to the Trash: stops, marks not ready, starts again.
    void restore();
    // After the folder was moved away by the user's action.
    void forgetFolder();

    // The thumbnail of a file, at most `side` pixels on its long side; null when
    // none can be made. Any thread.
    static QImage makeThumbnail(const QString &path, int side);

Q_SIGNALS:
    void changed();

private:
    void refresh();
    void loadThumbnail(const QString &path);

    QString m_folder;
    bool m_ready = false;
    std::optional<QString> m_failure;
    QStringList m_results;
    QHash<QString, QImage> m_thumbnails;
    QTimer m_timer;
    bool m_preparing = false;
};

} // namespace tovi
