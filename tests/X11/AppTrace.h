#pragma once

// The application's trace (TOVI_TRACE) as the X11 tests read it: one
// "<event> <monotonic ns>" a line.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <string>
#include <utility>

namespace tovi::test {

class AppTrace
{
public:
    explicit AppTrace(QString path)
        : m_path(std::move(path))
    {}

    QList<QByteArray> events() const
    {
        QList<QByteArray> events;
        for (const QByteArray &line : bytes().split('\n')) {
            if (!line.isEmpty())
                events.append(line.left(line.indexOf(' ')));
        }
        return events;
    }
    int count(const QByteArray &event) const { return int(events().count(event)); }
    // The last event starting with `prefix`.
    QByteArray last(const QByteArray &prefix) const
    {
        QByteArray found;
        for (const QByteArray &event : events()) {
            if (event.startsWith(prefix))
                found = event;
        }
        return found;
    }
    // The whole trace, for failure messages.
    std::string text() const { return bytes().toStdString(); }

private:
    QByteArray bytes() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_path;
};

} // namespace tovi::test
