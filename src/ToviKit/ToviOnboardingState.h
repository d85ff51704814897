#pragma once

// Whether the host application's onboarding was completed: one Boolean under
// a key the host chooses, in the standard defaults or a suite of its own.
// Reads the store on every query.

#include <QString>

#include <optional>

namespace tovi {

class Defaults;

class ToviOnboardingState
{
public:
    ToviOnboardingState(QString key, std::optional<QString> suiteName);
    // The same, with `standard` standing for the standard defaults; a suite
    // lives beside it (tests).
    ToviOnboardingState(QString key, std::optional<QString> suiteName, Defaults &standard);

    const QString &key() const { return m_key; }
    const std::optional<QString> &suiteName() const { return m_suiteName; }

    // The stored Boolean; false when missing or not a Boolean.
    bool isCompleted() const;
    bool shouldShow() const { return !isCompleted(); }
    void markCompleted() const;
    void reset() const;

private:
    template <typename F> auto withStore(F f) const;
    QString m_key;
    std::optional<QString> m_suiteName;
    Defaults *m_standard = nullptr;
};

} // namespace tovi
