#pragma once

#include "Tour/TourStep.h"

#include <QObject>
#include <QSet>

namespace tovi {

class Defaults;

// The tour's progress: the step shown, the steps done (stored under
// "TourCompletedSteps"), whether the current practice step's wheel is open,
// and how many steps were newly done in this run. Practice steps are done
// only by the user's own use of the wheels, which the application reports
// through record(). GUI thread only.
class TourProgress : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *completedKey = "TourCompletedSteps";

    explicit TourProgress(Defaults &defaults, QObject *parent = nullptr);
    // The one used by the application, over the standard defaults.
    static TourProgress &shared();

    TourStep current() const { return m_current; }
    const QSet<TourStep> &completed() const { return m_completed; }
    bool isUnderWay() const { return m_underWay; }
    qint64 celebration() const { return m_celebration; }
    bool isActive() const { return m_active; }
    void setActive(bool active);
    // Completed practice steps.
    int practiceDoneCount() const;

    // What the user did; ignored while the tour window is closed.
    void record(const TourEvent &event);
    void complete(TourStep step);
    void show(TourStep step);
    // Forgets every step done, stored ones included, and shows welcome.
    void startOver();

Q_SIGNALS:
    // Any field changed.
    void changed();
    // A step was newly done (celebration grew).
    void celebrated();

private:
    void store();

    Defaults &m_defaults;
    TourStep m_current = TourStep::welcome;
    QSet<TourStep> m_completed;
    bool m_underWay = false;
    qint64 m_celebration = 0;
    bool m_active = false;
};

} // namespace tovi
