#pragma once

#include "ToviKit/AnimatedValue.h"
#include "ToviKit/ToviTheme.h"
#include "Wheel/WheelModel.h"
#include "Wheel/WheelPainter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVariantAnimation>

#include <vector>

namespace tovi {

// Turns the wheel model's changes into animated frames for the painter: presence,
// highlight, page-turn labels, dwell progress, badges, hub and caption. A
// QVariantAnimation ticks while anything moves and asks for repaints.
class WheelAnimator : public QObject
{
    Q_OBJECT
public:
    explicit WheelAnimator(const WheelModel &model, QObject *parent = nullptr);

    // The frame to paint now.
    WheelFrame frame();
    // Jumps every animation to its end (renders, tests, prewarm).
    void settle();
    // Animations are skipped entirely when the window cannot be translucent.
    void setAnimated(bool animated) { m_animated = animated; }
    void setAppearance(bool dark, bool translucent, const QColor &accent);

    // The caption texts.
    static QString currentLabel(const WheelModel &model);
    static QString pillTitle(const WheelModel &model);
    static std::optional<QString> hubSymbol(const std::optional<WheelSlot> &slot);

Q_SIGNALS:
    void needsRepaint();

private:
    double now() const;
    bool reduceMotion() const;
    void onPresentedChanged();
    void onSlotsChanged();
    void onHighlightChanged();
    void onDwellingChanged();
    void onBadgesChanged();
    void kick();

    const WheelModel &m_model;
    QElapsedTimer m_clock;
    QVariantAnimation m_ticker;
    bool m_animated = true;
    bool m_dark = false;
    bool m_translucent = false;
    QColor m_accent;

    AnimatedValue m_presence;
    std::vector<AnimatedValue> m_petalPresence;
    std::vector<AnimatedValue> m_highlight;
    std::vector<AnimatedValue> m_dwell;
    std::vector<AnimatedValue> m_labelSwap;
    std::vector<std::optional<WheelSlot>> m_leaving;
    AnimatedValue m_badges;
    AnimatedValue m_hubActive;
    AnimatedValue m_pillActive;
    AnimatedValue m_hubSwap;
    std::optional<QString> m_hubSymbol;
    std::optional<QString> m_leavingHubSymbol;
    QList<WheelSlot> m_shownSlots;
    int m_shownItemsID = -1;
    std::optional<int> m_shownDwelling;
};

} // namespace tovi
