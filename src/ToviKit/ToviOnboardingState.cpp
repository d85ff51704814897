/*
 * Stores one completion flag through a Defaults object chosen anew for each call: the standard
 * store, or a suite whose file lies in the same folder.
 */
#include "ToviKit/ToviOnboardingState.h"

#include "Foundation/Defaults.h"

#include <QFileInfo>

namespace tovi {

ToviOnboardingState::ToviOnboardingState(QString key, std::optional<QString> suiteName)
    : m_key(std::move(key))
    , m_suiteName(std::move(suiteName))
{}

// Keeps only the address, so `standard` must outlive this object.
ToviOnboardingState::ToviOnboardingState(QString key, std::optional<QString> suiteName, Defaults &standard)
    : m_key(std::move(key))
    , m_suiteName(std::move(suiteName))
    , m_standard(&standard)
{}

// A blank suite name counts as none. A suite exists just for this call, so `f` must return a value
// that does not point into it.
template <typename F> auto ToviOnboardingState::withStore(F f) const
{
    Defaults &standard = m_standard ? *m_standard : Defaults::standard();
    if (!m_suiteName || m_suiteName->trimmed().isEmpty())
        return f(standard);
    Defaults suite(*m_suiteName, QFileInfo(standard.filePath()).absolutePath());
    return f(suite);
}

bool ToviOnboardingState::isCompleted() const
{
    return withStore([this](Defaults &d) { return d.boolean(m_key).value_or(false); });
}

void ToviOnboardingState::markCompleted() const
{
    withStore([this](Defaults &d) {
        d.setBoolean(m_key, true);
        return 0;
    });
}

void ToviOnboardingState::reset() const
{
    withStore([this](Defaults &d) {
        d.remove(m_key);
        return 0;
    });
}

} // namespace tovi
