/*
 * Carries a message from a later process to the running one over a local socket in a private
 * per-user folder. The folder is checked first, then the socket and lock paths are derived from
 * it; the lock must be held before listen, which deletes whatever socket file is at the path. send
 * connects, checks the peer's uid, writes the encoded message and waits for one reply byte. On the
 * other end, accept gives each connection its own decoder and timer, passes the finished message
 * to onMessage and answers with its verdict.
 */
#include "App/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi {

namespace {

// A real folder (not a link) owned by this user that no one else may enter.
bool isPrivateFolder(const QByteArray &path, bool requireClosed, QString *problem)
{
    struct stat info
    {
    };
    // lstat describes a link itself, not its target, so a link to a folder fails the S_ISDIR test
    // below.
    if (::lstat(path.constData(), &info) != 0) {
        if (problem)
            *problem = QStringLiteral("%1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // The mask 077 covers the group and other permission bits: 0700 leaves 0 and passes, 0750
    // leaves 050 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (requireClosed && (info.st_mode & 077) != 0)) {
        if (problem)
            *problem = QStringLiteral("%1 is not a private folder of this user").arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

} // namespace

std::optional<QString> InstanceChannel::folder(QString *problem)
{
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    QByteArray path;
    if (!base.isEmpty() && base.startsWith('/')) {
        // The runtime directory itself must be ours and closed (XDG runtime directories are 0700).
        if (!isPrivateFolder(base, true, problem))
            return std::nullopt;
        path = base + "/toviconvert";
    } else {
        path = "/tmp/toviconvert-" + QByteArray::number(::getuid());
    }
    // An existing folder is fine here, since mkdir says nothing about its owner or mode; the check
    // below judges old and new folders alike. That matters most under /tmp, where another user
    // could have made the name first.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (problem)
            *problem = QStringLiteral("%1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    if (!isPrivateFolder(path, true, problem))
        return std::nullopt;
    return QFile::decodeName(path);
}

QString InstanceChannel::socketPath(const QString &folder)
{
    return folder + QStringLiteral("/instance");
}

QString InstanceChannel::lockPath(const QString &folder)
{
    return folder + QStringLiteral("/instance.lock");
}

std::optional<unsigned> InstanceChannel::peerUid(int socketDescriptor)
{
    struct ucred credentials
    {
    };
    socklen_t size = sizeof credentials;
    // The kernel fills in these credentials for the connected peer, so they don't depend on
    // anything the peer sends.
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return unsigned(credentials.uid);
}

InstanceChannel::SendResult InstanceChannel::send(const QString &socketPath, const InstanceMessage &message,
                                                  int timeoutMs, std::optional<int> replyTimeoutMs)
{
    const std::optional<QByteArray> bytes = message.encode();
    if (!bytes)
        return SendResult::refused;
    // Failures up to the end of writing report noInstance; once the message is out, a missing or
    // different reply counts as refused.
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return SendResult::noInstance;
    // Only an instance of this user gets the paths.
    if (peerUid(int(socket.socketDescriptor())) != ::getuid())
        return SendResult::noInstance;
    socket.write(*bytes);
    // The timeout applies to each wait, so a large message may take longer in total as long as
    // bytes keep moving.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return SendResult::noInstance;
    }
    if (!socket.waitForReadyRead(replyTimeoutMs.value_or(timeoutMs)))
        return SendResult::refused;
    const QByteArray reply = socket.read(1);
    socket.disconnectFromServer();
    return reply == QByteArray(1, InstanceMessage::accepted) ? SendResult::accepted : SendResult::refused;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceLock::tryLock(const QString &path)
{
    if (m_fd >= 0)
        return true;
    // Without O_CLOEXEC a program started from here would inherit the descriptor and keep the lock
    // held after this process ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB makes a held lock fail at once instead of waiting for its owner to exit.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The open descriptor is what holds the lock, so it stays open until the destructor; a second
    // tryLock returns early above.
    m_fd = fd;
    return true;
}

InstanceServer::InstanceServer(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString &socketPath)
{
    // A socket file outlives a process that crashed and would make listen fail with the address in
    // use.
    QLocalServer::removeServer(socketPath);
    return m_server->listen(socketPath);
}

QString InstanceServer::errorString() const
{
    return m_server->errorString();
}

void InstanceServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // An unknown peer uid is an empty optional, which differs from every uid, so that
        // connection is dropped too.
        if (m_open >= maxConnections || InstanceChannel::peerUid(int(socket->socketDescriptor())) != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        auto decoder = std::make_shared<InstanceMessage::Decoder>();
        auto *timer = new QTimer(socket);
        // Started once and not restarted by reads, so the limit covers the whole message: a peer
        // sending a byte now and then is still cut off after 5 seconds.
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        timer->start(messageTimeoutMs);
        // Counting down on destruction covers each way a connection ends: timeout, malformed
        // input, or a normal disconnect.
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A message may arrive in several pieces; the shared decoder lives in this lambda and
        // keeps the bytes between calls.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, decoder, timer] {
            const auto status = decoder->feed(socket->readAll());
            if (status == InstanceMessage::Decoder::Status::needMore)
                return;
            timer->stop();
            if (status == InstanceMessage::Decoder::Status::malformed) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            // With no onMessage set the reply is a refusal. disconnectFromServer lets the reply
            // byte go out before closing, and the disconnected signal then deletes the socket.
            const bool taken = onMessage && onMessage(decoder->message());
            socket->write(QByteArray(1, taken ? InstanceMessage::accepted : InstanceMessage::refused));
            socket->disconnectFromServer();
        });
    }
}

} // namespace tovi
