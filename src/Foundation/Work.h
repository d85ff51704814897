#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <stop_token>

namespace tovi {

// Blocking work runs on worker threads with these two.
using CancelToken = std::stop_token;
// Fraction done in [0, 1]; may be called from any thread.
using Progress = std::function<void(double)>;

// What closing the window that started a work does to it: the work stops and
// reports nothing, or it runs to its end and still reports.
enum class WhenClosed {
    cancels,
    finishes,
};

// Base of every error that reaches the user: description() is the readable text.
class Error : public std::exception
{
public:
    virtual QString description() const = 0;
    // The source file the failure is about, when it names one; empty
    // otherwise. A job of several files reports its failure under it.
    virtual QString failedFile() const { return {}; }
    const char *what() const noexcept override;

private:
    mutable std::string m_what;
};

// The work was cancelled; carries no text of its own.
class Cancelled : public Error
{
public:
    QString description() const override;
};

// Throws Cancelled when the token has been asked to stop.
void throwIfCancelled(const CancelToken &token);

} // namespace tovi
