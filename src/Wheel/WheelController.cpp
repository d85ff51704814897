/*
 * Turns hover, drop and key reports into changes of the model, the panel and four scheduled tasks.
 * A drag's reports pass through handleHover to the summary, the page-turn dwell and the highlight;
 * a drop on an item, or its confirmation by key, ends in onDrop. An item confirmed in mid-drag
 * leaves the panel up, unpresented, to catch the coming release. The panel is created on first
 * need, so calls that can come earlier test m_panel.
 */
#include "Wheel/WheelController.h"

#include "Foundation/ByteCount.h"
#include "Foundation/Localized.h"
#include "Platform/Platform.h"

#include <QFileInfo>

namespace tovi {

namespace {
// Missing paths are skipped and negative sizes count as zero, while one folder discards the sum so
// far: a 2000-byte file and a folder give no total.
std::optional<qint64> defaultTotalFileSize(const QStringList &paths)
{
    qint64 total = 0;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (info.isDir())
            return std::nullopt;
        const qint64 size = info.size();
        // Compares with max - size because total + size could itself overflow; a sum past the
        // limit stays at the maximum.
        total = size > 0 && total > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max()
                                                                              : total + std::max<qint64>(size, 0);
    }
    return total;
}
} // namespace

// The scheduler and platform are held by reference and must outlive the controller. Callbacks
// other than totalFileSize start empty and are tested before use.
WheelController::WheelController(TaskScheduler &scheduler, Platform &platform, PanelFactory panelFactory,
                                 QObject *parent)
    : QObject(parent)
    , totalFileSize(defaultTotalFileSize)
    , m_scheduler(scheduler)
    , m_platform(platform)
    , m_panelFactory(std::move(panelFactory))
{}

WheelController::~WheelController()
{
    // Tasks hold `this`; cancel them before the members they touch go away.
    m_dismissTask.cancel();
    m_hintTask.cancel();
    m_followTask.cancel();
    m_dwellTask.cancel();
}

WheelPanelPort &WheelController::ensurePanel()
{
    if (!m_panel)
        m_panel = m_panelFactory(*this);
    return *m_panel;
}

void WheelController::prewarm()
{
    ensurePanel().prewarm();
}

// MARK: Presentation and dismissal

void WheelController::present(const QList<WheelItem> &items, QPointF point, const QStringList &dragFiles)
{
    WheelPanelPort &panel = ensurePanel();
    // A dismissal still pending would hide the wheel shown here.
    m_dismissTask.cancel();
    panel.setDragFiles(dragFiles);
    // Recording the files here keeps handleHover from reporting the same list through onDragFiles.
    if (!dragFiles.isEmpty())
        m_dragFiles = dragFiles;
    // A wheel that is fading out is visible but no longer presented, so it counts as down and
    // moves to the new point.
    const bool wasUp = panel.isVisible() && m_model.isPresented();
    m_model.show(items);
    m_model.setHighlightedSlot(std::nullopt);
    m_model.setDragSummary(QString());
    m_model.setHint(std::nullopt);
    m_model.setWheelName(std::nullopt);
    m_summarizedPaths.clear();
    m_hasHoverReading = false;
    endAbsorbingDrop();
    cancelDwell(true);
    updateDropTargets();
    if (wasUp)
        return;
    panel.moveTo(ScreenPlacement::wheelPanelOrigin(point, m_platform.screenFrames()));
    panel.orderFront();
    m_model.setPresented(true);
}

// Works in two stages on one task, so a single cancel stops either: after `delay` the model is
// unpresented, and orderOutDelay (160 ms) later the panel is hidden. Keyboard mode and the dwell
// end at once, whatever the delay.
void WheelController::dismiss(Duration delay)
{
    endKeyboardMode(false);
    cancelDwell(true);
    if (!m_panel || !m_panel->isVisible())
        return;
    m_dismissTask.start(m_scheduler, delay, [this] {
        m_dragFiles.clear();
        m_model.setPresented(false);
        m_model.setHighlightedSlot(std::nullopt);
        endAbsorbingDrop();
        m_dismissTask.start(m_scheduler, orderOutDelay, [this] {
            if (m_panel)
                m_panel->orderOut();
        });
    });
}

// Must run whenever the slots change, as in present and turnPage, or the panel would keep the
// former page's blank wedges.
void WheelController::updateDropTargets()
{
    if (!m_panel)
        return;
    QSet<int> empty;
    for (int i = 0; i < m_model.slots().size(); ++i) {
        if (m_model.slots()[i].isEmpty())
            empty.insert(i);
    }
    m_panel->setDropTargets(WheelGeometry{int(m_model.slots().size())}, empty);
}

// MARK: Highlight, hover, dwell

void WheelController::setHighlight(std::optional<int> slot)
{
    // Stays empty for a blank or out-of-range slot, so asking for one clears the highlight.
    std::optional<int> target;
    if (slot && *slot >= 0 && *slot < m_model.slots().size() && !m_model.slots()[*slot].isEmpty())
        target = slot;
    // No haptics on this platform; the highlight animation is the feedback.
    m_model.setHighlightedSlot(target);
}

void WheelController::step(WheelStepDirection direction)
{
    if (!m_model.isPresented() || m_isAbsorbingDrop)
        return;
    if (const auto next = WheelKeyboardNavigator::step(m_model.highlightedSlot(), m_model.slots(), direction))
        setHighlight(next);
}

void WheelController::handleHover(std::optional<int> wedge, const QStringList &paths)
{
    // onDragFiles may call present, which swaps the slots and resets the hover reading, so the
    // list is stored first and the steps below run on the new model.
    if (!paths.isEmpty() && paths != m_dragFiles) {
        m_dragFiles = paths;
        if (onDragFiles)
            onDragFiles(paths);
    }
    updateSummary(paths);
    updateDwell(wedge);
    if (!m_hasHoverReading || wedge != m_lastHoverWedge) {
        // The drag arriving over the hub says nothing: an arrow key's highlight stays.
        const bool arrivedOverHub = !m_hasHoverReading && !wedge;
        m_hasHoverReading = true;
        m_lastHoverWedge = wedge;
        if (!arrivedOverHub)
            setHighlight(wedge);
    }
}

void WheelController::updateDwell(std::optional<int> pointerSlot)
{
    const auto &slots = m_model.slots();
    const bool onPageTurn =
        pointerSlot && *pointerSlot >= 0 && *pointerSlot < slots.size() && slots[*pointerSlot].isPageTurn();
    // Read before update so that the timer starts on entering the wedge, not again on later hover
    // reports.
    const bool wasPending = m_pageTurnDwell.isPending();
    const bool fired = m_pageTurnDwell.update(onPageTurn, m_scheduler.now());
    if (pointerSlot && fired) {
        turnPage(*pointerSlot);
    } else if (pointerSlot && m_pageTurnDwell.isPending()) {
        m_model.setDwellingSlot(pointerSlot);
        if (!wasPending) {
            const int slot = *pointerSlot;
            m_dwellTask.start(m_scheduler, PageTurnDwell::dwellTime, [this, slot] { dwellCheck(slot); });
        }
    } else {
        // Only the timer and the mark go; wiping the state here would forget that a page has just
        // turned under a resting pointer.
        cancelDwell(false);
    }
}

// Completes a dwell when the pointer rests and sends no reports. If the timer runs before the
// dwell is due, it tries again every 10 ms until the page turns or the pointer leaves.
void WheelController::dwellCheck(int slot)
{
    if (!m_pageTurnDwell.enteredAt || m_pageTurnDwell.hasTurned)
        return;
    updateDwell(slot);
    if (m_pageTurnDwell.enteredAt && !m_pageTurnDwell.hasTurned && !m_dwellTask.isPending())
        m_dwellTask.start(m_scheduler, dwellPoll, [this, slot] { dwellCheck(slot); });
}

void WheelController::cancelDwell(bool resettingState)
{
    if (resettingState)
        m_pageTurnDwell = PageTurnDwell{};
    m_dwellTask.cancel();
    m_model.setDwellingSlot(std::nullopt);
}

void WheelController::turnPage(int index)
{
    const auto &slots = m_model.slots();
    if (index < 0 || index >= slots.size() || !slots[index].isPageTurn())
        return;
    const int target = slots[index].page();
    // With the pointer on the turned wedge, the dwell is marked as spent so the new page does not
    // turn at once; otherwise it starts afresh.
    if (m_hasHoverReading && m_lastHoverWedge == index) {
        m_pageTurnDwell.enteredAt = m_scheduler.now();
        m_pageTurnDwell.hasTurned = true;
    } else {
        m_pageTurnDwell = PageTurnDwell{};
    }
    m_dwellTask.cancel();
    m_model.setDwellingSlot(std::nullopt);
    m_model.showPage(target);
    updateDropTargets();
}

// MARK: Hints and summary

void WheelController::showHint(const QString &text)
{
    if (!m_model.isPresented())
        return;
    // A repeated hint does not restart its two seconds.
    if (m_model.hint() == text)
        return;
    m_model.setHint(text);
    m_hintTask.start(m_scheduler, hintLifetime, [this] { m_model.setHint(std::nullopt); });
}

QString WheelController::summary(qsizetype count, std::optional<qint64> totalBytes)
{
    const QString countText = count == 1 ? tovi::tr("1 item") : tovi::tr("%1 items", qlonglong(count));
    if (!totalBytes)
        return countText;
    const QString size = formattedByteCount(*totalBytes);
    return count == 1 ? size : QString::number(count) + QStringLiteral(" · ") + size;
}

void WheelController::updateSummary(const QStringList &paths)
{
    // Hover reports repeat the same list and sizing reads the disk, so an unchanged list is not
    // measured again until present clears the record.
    if (paths.isEmpty() || paths == m_summarizedPaths)
        return;
    m_summarizedPaths = paths;
    m_model.setDragSummary(summary(paths.size(), totalFileSize ? totalFileSize(paths) : std::nullopt));
}

// MARK: Drops

void WheelController::handleDrop(int wedge, const QStringList &paths)
{
    const auto &slots = m_model.slots();
    if (wedge < 0 || wedge >= slots.size())
        return;
    const WheelSlot slot = slots[wedge];
    if (const WheelItem *item = slot.item()) {
        const WheelItem chosen = *item;
        // Dismissing first lets a handler that presents a new wheel cancel this dismissal.
        dismiss(Duration::zero());
        if (onDrop)
            onDrop(chosen, paths, m_platform.keyboardModifiers());
    } else if (slot.isPageTurn()) {
        // The drag is over but no item was chosen, so the new page stays up in keyboard mode with
        // the dropped paths.
        turnPage(wedge);
        setHighlight(wedge);
        holdOpenAfterDrop(paths);
    }
}

bool WheelController::confirmHighlighted(const QStringList &paths)
{
    if (!m_model.isPresented() || m_isAbsorbingDrop || paths.isEmpty())
        return false;
    const auto highlighted = m_model.highlighted();
    if (highlighted && highlighted->item()) {
        const WheelItem chosen = *highlighted->item();
        absorbNextDrop();
        if (onDrop)
            onDrop(chosen, paths, m_platform.keyboardModifiers());
        return true;
    }
    if (highlighted && highlighted->isPageTurn()) {
        turnPage(*m_model.highlightedSlot());
        return false;
    }
    showHint(tovi::tr("Choose a wedge with the arrow keys"));
    return false;
}

void WheelController::absorbNextDrop()
{
    // A pending dismissal would hide the panel before the release reaches it.
    m_dismissTask.cancel();
    m_isAbsorbingDrop = true;
    cancelDwell(true);
    m_model.setPresented(false);
    m_model.setHighlightedSlot(std::nullopt);
    ensurePanel().setAbsorbingDrop(true);
    followPointer();
}

void WheelController::followPointer()
{
    if (!m_isAbsorbingDrop || !m_panel)
        return;
    const QPointF pointer = m_platform.pointerPosition();
    // Half the width serves both axes, so the panel is taken as square: at 416 wide, a pointer at
    // (500, 400) puts its corner at (292, 192).
    const double half = m_panel->frame().width() / 2;
    m_panel->moveTo(pointer - QPointF(half, half));
    m_followTask.start(m_scheduler, followPeriod, [this] { followPointer(); });
}

void WheelController::endAbsorbingDrop()
{
    if (!m_isAbsorbingDrop)
        return;
    m_isAbsorbingDrop = false;
    m_followTask.cancel();
    if (m_panel)
        m_panel->setAbsorbingDrop(false);
}

void WheelController::handleAbsorbedDrop()
{
    dismiss(Duration::zero());
}

void WheelController::handleDragWithoutFiles()
{
    // In keyboard mode the wheel serves files it already holds, and an absorbing panel must stay
    // for the release.
    if (!m_keyboard && !m_isAbsorbingDrop)
        dismiss(Duration::zero());
}

} // namespace tovi
