/*
 * Turns asynchronous signals into ordinary Qt emissions. The pipe is shared by the whole process:
 * install() creates it and points the handlers at it, and a byte read by either the notifier or a
 * direct deliverPending() call is gone from the pipe, so it is emitted once.
 */
#include "App/SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tovi {

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onSignal(int signal)
{
    // The write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Nothing else is safe here; a full pipe just loses a repeat.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

void SignalPipe::install(std::initializer_list<int> signalNumbers)
{
    // Non-blocking at both ends: the handler never stalls on a full pipe, and deliverPending()
    // stops once it is empty. Later calls keep the pipe.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    for (int signal : signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

SignalPipe::SignalPipe(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
{
    install(signalNumbers);
    if (pipeFds[0] < 0)
        return;
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::deliverPending);
}

SignalPipe::~SignalPipe() = default;

void SignalPipe::deliverPending()
{
    if (pipeFds[0] < 0)
        return;
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT received(bytes[i]);
    }
}

} // namespace tovi
