#pragma once

// Two small controls of the onboarding kit: a fixed-size capsule button and a
// row of dots marking the current step.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace tovi {

// A 160 × 38 capsule: the accent when primary, the dark surface otherwise,
// lit a step under the pointer. Return presses the primary one and Escape the
// other, anywhere in its window. Only the capsule takes clicks, not the
// frame's corners.
class ToviPillButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr QSize pillSize{160, 38};

    ToviPillButton(const QString &title, bool isPrimary, std::function<void()> action, QWidget *parent = nullptr);
    bool isPrimary() const { return m_primary; }

    QSize sizeHint() const override { return pillSize; }
    bool isHovered() const { return m_hovered; }
    // The capsule's fill; the white title reads on it at 4.5:1 or more, hovered or not.
    static QColor fill(bool primary, bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_primary;
    bool m_hovered = false;
};

// One 6 × 6 dot per step, 6 apart; the current one filled white, the others
// the raised grey. One element for assistive technology, read as "2/4".
class ToviStepDots : public QWidget
{
    Q_OBJECT
public:
    ToviStepDots(int count, int current, QWidget *parent = nullptr);
    int count() const { return m_count; }
    int current() const { return m_current; }
    void setCurrent(int current);
    // The label assistive technology reads.
    static QString accessibilityLabel(int count, int current);
    // The dots' centres, in order.
    QList<QPointF> dotCentres() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count;
    int m_current;
};

} // namespace tovi
