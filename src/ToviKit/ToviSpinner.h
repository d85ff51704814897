#pragma once

#include <QWidget>

namespace tovi {

// A small spinning arc in the secondary text colour on a faint ring: work of
// unknown length. Turns only while shown.
class ToviSpinner : public QWidget
{
public:
    explicit ToviSpinner(int side = 16, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_timer = 0;
    int m_phase = 0;
};

} // namespace tovi
