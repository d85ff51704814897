#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace tovi {

// The bar of a progress card.
struct ToastProgress
{
    enum class Kind { determinate, indeterminate };
    Kind kind = Kind::indeterminate;
    double value = 0; // fraction, normally 0 … 1; determinate only

    static ToastProgress determinate(double fraction) { return {Kind::determinate, fraction}; }
    static ToastProgress indeterminate() { return {Kind::indeterminate, 0}; }
    bool isDeterminate() const { return kind == Kind::determinate; }

    // A NaN fraction equals nothing.
    friend bool operator==(const ToastProgress &a, const ToastProgress &b)
    {
        return a.kind == b.kind && (a.kind == Kind::indeterminate || a.value == b.value);
    }
};

// One message near the pointer: a pill (no progress) or a progress card.
struct Toast
{
    QString systemImage; // symbol name, e.g. "checkmark", "xmark", "info.circle"
    QString title;
    std::optional<QString> subtitle;
    std::optional<ToastProgress> progress;
    QString zubo; // mascot mood ("done"); empty for none

    bool operator==(const Toast &) const = default;
};

// Where the conversion queue reports. The application's toasts implement it;
// the headless commands print. Every call comes on the GUI thread.
class ToastSink
{
public:
    virtual ~ToastSink() = default;

    // A progress card that stays until the next toast; onCancel is its Cancel
    // button. `near` is a screen point.
    virtual void present(const Toast &toast, const QPoint &near, std::function<void()> onCancel) = 0;
    // Changes the bar, and the subtitle when one is given, of the card on display;
    // does nothing when no card is up.
    virtual void updateProgress(const ToastProgress &progress, const std::optional<QString> &subtitle) = 0;
    // A toast that hides itself after `duration`: results, failures and notices.
    // No point means at the pointer's location now.
    virtual void show(const Toast &toast, std::chrono::milliseconds duration,
                      std::optional<QPoint> near = std::nullopt) = 0;
    // The spoken announcement of a toast.
    virtual void announce(const Toast &toast) { (void)toast; }

    // A job of the running request has published these files (before the result).
    virtual void jobSaved(const QStringList &paths) { (void)paths; }
    // A job failed; the text is "<file name>: <reason>".
    virtual void jobFailed(const QString &text) { (void)text; }
};

} // namespace tovi
