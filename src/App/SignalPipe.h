#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace tovi {

// Delivers POSIX signals to the event loop: the handler only writes the
// signal's number into a pipe, whose read end a QSocketNotifier watches.
// One instance per process.
class SignalPipe : public QObject
{
    Q_OBJECT

public:
    // Catches the signals from now on, before any event loop exists: what
    // arrives is kept in the pipe until an instance delivers it. Call it
    // first thing, so that a signal during start-up is not lost.
    static void install(std::initializer_list<int> signalNumbers);

    explicit SignalPipe(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~SignalPipe() override;

    // Emits received() now for the signals that came so far.
    void deliverPending();

Q_SIGNALS:
    void received(int signal);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tovi
