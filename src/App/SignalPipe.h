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
    explicit SignalPipe(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~SignalPipe() override;

Q_SIGNALS:
    void received(int signal);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tovi
