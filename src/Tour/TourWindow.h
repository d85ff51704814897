#pragma once

#include "Tour/TourMotion.h"
#include "Tour/TourStep.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <QtNumeric>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tovi {

class Preferences;
class TourModel;
class TourProgress;

// The tour's quieter 160 × 38 capsule: the raised surface, a step lighter
// under the pointer; no keyboard shortcut; only the capsule takes clicks.
class SecondaryPill : public QWidget
{
    Q_OBJECT
public:
    SecondaryPill(QString title, std::function<void()> action, QWidget *parent = nullptr);
    const QString &title() const { return m_title; }
    QSize sizeHint() const override { return {160, 38}; }
    // Whether a click at `pos` lands inside the capsule.
    bool hits(QPointF pos) const;
    bool isHovered() const { return m_hovered; }
    // The capsule's fill at rest and under the pointer.
    static QColor fill(bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_title;
    std::function<void()> m_action;
    bool m_hovered = false;
};

// One key of a chord drawn as a keycap: the label in 12 pt semibold on the
// raised surface with 6 pt corners and a hard shadow below. Every keycap of
// the tour is this one.
class Keycap : public QWidget
{
    Q_OBJECT
public:
    explicit Keycap(QString text, QWidget *parent = nullptr);
    const QString &text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Draws a keycap of `text` with its top-left corner at `at`.
    static void paint(QPainter &painter, QPointF at, const QString &text);
    static QSize size(const QString &text);
    static constexpr int capHeight = 26;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// Lets the user drag a file out of the window as from a file manager
// (text/uri-list); a double click opens it. Covers its parent.
class FileDragSource : public QWidget
{
    Q_OBJECT
public:
    explicit FileDragSource(QWidget *parent = nullptr);
    ~FileDragSource() override;
    void setFile(const QString &path, const QImage &image);
    const QString &path() const { return m_path; }
    // Movement beyond which a press becomes a drag, in points.
    static constexpr double dragDistance = 3;
    // Whether a drag from any source runs now (its nested event loop is on the stack).
    static bool isDragging() { return s_dragging > 0; }
    // After the drag ended, still inside the source's mouse handler.
    std::function<void()> onDragEnded;
    // Whether the button is down on a source that has not begun its drag.
    static bool isHeld() { return s_held != nullptr; }
    // The press ended: released, or turned into a drag.
    std::function<void()> onLetGo;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QString m_path;
    QImage m_image;
    std::optional<QPoint> m_press;
    void letGo();
    static int s_dragging;
    static FileDragSource *s_held;
};

// The tour's content: the current step's page above the footer. Rebuilds the
// page whenever the progress or the model changes; a new step slides in, the
// banner springs to its new state and the marks bounce (TourMotion), all still
// while motion is reduced.
class TourView : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize contentSize{760, 520};

    TourView(TourModel &model, TourProgress &progress, Preferences &preferences, std::function<void()> close,
             QWidget *parent = nullptr);

    // What the footer shows, for tests: the buttons' titles, left to right.
    QStringList footerTitles() const;
    // The status banner's message on a practice step.
    static QString bannerMessage(TourStep step, bool done, bool underWay);
    // The finish page's summary.
    static QString finishSummary(int done, int total);

    // Actions of the pages, swappable in tests.
    std::function<void()> showWheelSettings;
    std::function<void(const QStringList &paths)> reveal;
    // Seconds since the view was made: the repeating motions of the practice
    // page are drawn as at this time. Tests set a fixed time.
    std::function<double()> clock;
    // Whether those motions hold still; read at each frame.
    std::function<bool()> reduceMotion;
    // The one-shot motions (a change of step, of the banner, a bounce) as
    // drawn now; settleMotions() ends them at once.
    TourMotion::PageFrame pageFrame() const { return m_pageFrame; }
    void settleMotions();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    QWidget *page(TourStep step);
    QWidget *welcomePage();
    QWidget *practicePage(TourStep step);
    QWidget *finishPage();
    QWidget *footer();
    void next(int direction);
    // Repaints what moves, and runs the frame timer only while something does.
    void followFrames();
    // Deletes a page or footer, or keeps it hidden while a drag from it runs.
    void retire(QWidget *old);
    void dropRetired();
    void afterPress();
    double now() const;
    bool reduced() const;
    // Starts what moves once after a rebuild: the page, the banner, a bounce.
    void startMotions(bool stepChanged, const QPixmap &leaving);
    // Draws the one-shot motions at the clock's time; false once all have settled.
    bool applyMotions();

    TourModel &m_model;
    TourProgress &m_progress;
    Preferences &m_preferences;
    std::function<void()> m_close;
    QScrollArea *m_scroll;
    QWidget *m_footer = nullptr;
    QVBoxLayout *m_layout;
    bool m_rebuildPending = false;
    QTimer *m_frames;
    QList<QPointer<QWidget>> m_moving;
    QString m_footerKey;
    bool m_rebuildAfterPress = false;
    QList<QPointer<QWidget>> m_retired;
    // The one-shot motions: when each began (NaN: at rest), and what they move.
    double m_pageAt = qQNaN();
    double m_bannerAt = qQNaN();
    double m_bounceAt = qQNaN();
    TourMotion::PageFrame m_pageFrame;
    QWidget *m_fade;
    QColor m_bannerFrom;
    QColor m_bannerTo;
    QColor m_bannerShown;
    std::optional<std::pair<TourStep, int>> m_bannerState;
    qint64 m_celebrationSeen = 0;
    QPointer<QWidget> m_banner;
    QPointer<QWidget> m_mark;
};

// The one tour window: 760 × 520, dark, fixed size, reopening where it was
// last closed. GUI thread.
class TourWindowController : public QObject
{
    Q_OBJECT
public:
    // Shows the tour (starting over at welcome when asked), bringing the one
    // window forward.
    static void present(bool startingOver);
    // "Show Introduction Again": forgets that the introduction was shown and
    // starts over.
    static void review();
    // The window open now, or null.
    static QWidget *window();

private:
    TourWindowController();
    ~TourWindowController() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closed();

    TourModel *m_model;
    QPointer<QWidget> m_window;
};

} // namespace tovi
