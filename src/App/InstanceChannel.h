#pragma once

#include "App/InstanceMessage.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tovi {

// The socket through which later `toviconvert` processes reach the running one:
// a folder of the user's runtime directory that only the user can enter, a lock
// that the running instance holds for its whole life, and a local socket whose
// peers must be processes of the same user.
namespace InstanceChannel {

// "$XDG_RUNTIME_DIR/toviconvert", or "/tmp/toviconvert-<uid>" without a runtime
// directory; made with mode 0700 when missing. Nothing, and the reason, when the
// folder (or the runtime directory) is not a real folder of this user closed to others.
std::optional<QString> folder(QString *problem = nullptr);
QString socketPath(const QString &folder);
QString lockPath(const QString &folder);

// The uid of the process at the other end of a connected local socket.
std::optional<unsigned> peerUid(int socketDescriptor);

enum class SendResult { accepted, refused, noInstance };
// Sends one message and waits for the reply, at most `timeoutMs` for each step, and
// `replyTimeoutMs` for the reply when given (an instance that has just started may
// take a while to answer its first message).
SendResult send(const QString &socketPath, const InstanceMessage &message, int timeoutMs = 3000,
                std::optional<int> replyTimeoutMs = std::nullopt);

} // namespace InstanceChannel

// Held by the running instance: an exclusive lock on a file, released when the
// process ends however it ends.
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // False when another process holds it (or the file cannot be opened).
    bool tryLock(const QString &path);
    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The running instance's end: answers each connection of the same user with one
// reply byte; other users' connections, garbage, oversized and slow messages are
// dropped without a reply.
class InstanceServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxConnections = 8;
    static constexpr int messageTimeoutMs = 5000;

    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Listens at the path, replacing a socket file left by an instance that ended
    // (the caller holds the instance lock).
    bool listen(const QString &socketPath);
    QString errorString() const;

    // A whole message from a process of this user; returns whether it was taken.
    std::function<bool(const InstanceMessage &message)> onMessage;

private:
    void accept();

    QLocalServer *m_server = nullptr;
    int m_open = 0;
};

} // namespace tovi
