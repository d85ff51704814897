/*
 * Keeps the hidden file of a media writer from its creation until it is published or discarded. A
 * writer fills it by path, may call flush(), then ends with publish() or discard(); the destructor
 * discards when neither has happened. m_done records that an end was reached and turns later
 * discards into no-ops. Both ends sweep the folder by name prefix, which also catches side files.
 */
#include "Media/PartialFile.h"

#include "Foundation/SaveError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tovi::MediaTools {

namespace {

void sweep(const QByteArray &folder, const QByteArray &prefix)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix))
            continue;
        const QByteArray path = folder + '/' + name;
        if (::unlink(path.constData()) != 0 && errno == EISDIR) {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
        }
    }
    ::closedir(dir);
}

} // namespace

void discardPartial(const QString &partialPath, std::chrono::milliseconds delay)
{
    const QFileInfo info(partialPath);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray prefix = QFile::encodeName(info.fileName());
    // A path ending in a slash has no file name, and an empty prefix would match every entry of
    // the folder.
    if (prefix.isEmpty())
        return;
    sweep(folder, prefix);
    try {
        std::thread([folder, prefix, delay] {
            std::this_thread::sleep_for(delay);
            sweep(folder, prefix);
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the first sweep has done the work.
    }
}

PartialFile::PartialFile(const QString &destination, const QString &extension)
{
    m_partial.emplace(destination, extension);
    m_path = m_partial->path();
}

PartialFile::~PartialFile()
{
    discard();
}

void PartialFile::flush(const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    // The helper syncs and closes a duplicate of its own, whatever becomes of the partial's
    // descriptor meanwhile.
    const int fd = m_partial->fd() >= 0 ? ::fcntl(m_partial->fd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0)
        return;
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    const auto state = std::make_shared<State>();
    const auto work = [fd, state] {
        ::fsync(fd);
        ::close(fd);
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->changed.notify_all();
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error &) {
        work();
    }
    // Registered before the lock below: if a cancel has already come, the callback runs right here
    // and would deadlock on a held mutex. On return the lock goes first, so a running callback can
    // finish.
    const std::stop_callback wake(cancel, [&state] {
        std::lock_guard lock(state->mutex);
        state->changed.notify_all();
    });
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->done || cancel.stop_requested(); });
    // A finished flush counts even when a cancel came too.
    if (!state->done)
        throw Cancelled();
}

QString PartialFile::publish()
{
    try {
        const QString published = m_partial->publish();
        // Set only after the move succeeded, so that discard() still acts on a failed one.
        m_done = true;
        // Nothing may remain that begins with the partial's name.
        discardPartial(m_path);
        return published;
    } catch (...) {
        discard();
        throw;
    }
}

void PartialFile::discard()
{
    if (m_done)
        return;
    m_done = true;
    m_partial->discard();
    discardPartial(m_path);
}

} // namespace tovi::MediaTools
