/*
 * Keeps the state of the tour and tells its listeners when it moves on. Events come in through
 * record(), which either completes the current step or marks its wheel as open; complete() adds to
 * the set of done steps, saves it and signals. Listeners read the fields again on changed() and
 * can compare the growing celebration count to spot a new success.
 */
#include "Tour/TourProgress.h"

#include "Foundation/Defaults.h"

#include <QCoreApplication>

#include <algorithm>

namespace tovi {

TourProgress::TourProgress(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    for (const QString &raw : defaults.stringList(QString::fromLatin1(completedKey)).value_or(QStringList())) {
        // Stored names that match no step are passed over, so a stale entry does not stop the rest
        // from loading.
        if (const std::optional<TourStep> step = TourSteps::fromRawValue(raw))
            m_completed.insert(*step);
    }
}

TourProgress &TourProgress::shared()
{
    static auto *progress = new TourProgress(Defaults::standard(), QCoreApplication::instance());
    return *progress;
}

void TourProgress::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT changed();
}

int TourProgress::practiceDoneCount() const
{
    return int(std::count_if(m_completed.begin(), m_completed.end(),
                             [](TourStep step) { return step != TourStep::welcome && step != TourStep::finish; }));
}

void TourProgress::record(const TourEvent &event)
{
    if (!m_active)
        return;
    // Tested before the done check, so repeating a finished step still clears m_underWay and
    // signals changed(), without a second celebration.
    if (TourSteps::isCompletedBy(m_current, event)) {
        complete(m_current);
        return;
    }
    if (m_completed.contains(m_current))
        return;
    if (event.kind == TourEvent::Kind::wheelOpened && TourSteps::wheel(m_current) == event.wheel && !m_underWay) {
        m_underWay = true;
        Q_EMIT changed();
    }
}

void TourProgress::complete(TourStep step)
{
    m_underWay = false;
    if (!m_completed.contains(step)) {
        m_completed.insert(step);
        ++m_celebration;
        store();
        Q_EMIT changed();
        Q_EMIT celebrated();
        return;
    }
    Q_EMIT changed();
}

void TourProgress::show(TourStep step)
{
    if (step == m_current && !m_underWay)
        return;
    m_current = step;
    m_underWay = false;
    Q_EMIT changed();
}

void TourProgress::startOver()
{
    m_completed.clear();
    m_defaults.remove(QString::fromLatin1(completedKey));
    m_current = TourStep::welcome;
    m_underWay = false;
    Q_EMIT changed();
}

void TourProgress::store()
{
    QStringList raw;
    for (TourStep step : m_completed)
        raw.append(TourSteps::rawValue(step));
    // A QSet has no fixed order; sorting gives the same stored list for the same steps.
    std::sort(raw.begin(), raw.end());
    m_defaults.setStringList(QString::fromLatin1(completedKey), raw);
}

} // namespace tovi
