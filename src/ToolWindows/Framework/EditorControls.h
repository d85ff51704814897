#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QSlider;

namespace tovi {

// One labelled row of an editor: the label in a column exactly 78 wide, then
// the row's controls 12 to its right, so that the rows of an editor line up.
class EditorRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int labelWidth = 78;

    // `content` is reparented (null: an empty row to add to).
    EditorRow(const QString &label, QWidget *content, QWidget *parent = nullptr);

    QLabel *label() const { return m_label; }
    QWidget *content() const { return m_content; }
    QHBoxLayout *layout() const { return m_layout; }

private:
    QLabel *m_label;
    QWidget *m_content;
    QHBoxLayout *m_layout;
};

// A labelled slider with its readout ("42 %") in a column 56 wide, so the
// slider keeps its width whatever the number. The value is a double inside
// `minimum`…`maximum`; `readout` turns it into the number shown (identity by
// default), rounded halves away from zero. Read as one element by assistive
// technologies.
class EditorSlider : public EditorRow
{
    Q_OBJECT
public:
    static constexpr int readoutWidth = 56;
    // Positions of the underlying slider between the bounds.
    static constexpr int steps = 1000;

    EditorSlider(const QString &label, double value, double minimum, double maximum, const QString &unit,
                 std::function<double(double)> readout = {}, QWidget *parent = nullptr);

    double value() const { return m_value; }
    // Shows the value (clamped to the bounds); emits valueChanged only when it changes.
    void setValue(double value);
    QString readoutText() const;
    QSlider *slider() const { return m_slider; }
    QLabel *readoutLabel() const { return m_readout; }

Q_SIGNALS:
    // The user moved the slider (or setValue changed it).
    void valueChanged(double value);

private:
    void refresh();
    double m_value;
    double m_minimum;
    double m_maximum;
    QString m_unit;
    std::function<double(double)> m_readoutFunction;
    QSlider *m_slider;
    QLabel *m_readout;
    bool m_updating = false;
};

// A notice line under an editor's controls that always takes the height of
// `lines` lines of text, so the layout does not move when a message comes,
// changes or goes. A message shows with its symbol, both in the tint, cut to
// `lines` lines.
class EditorStatusLine : public QWidget
{
    Q_OBJECT
public:
    EditorStatusLine(const QString &message, const QString &systemImage, const QColor &tint, int lines,
                     QWidget *parent = nullptr);

    // Empty: nothing shown.
    void setMessage(const QString &message, const QString &systemImage, const QColor &tint);
    QString message() const { return m_message; }
    int lines() const { return m_lines; }
    // The lines of the message as laid out in the current width (at most `lines`).
    QStringList visibleLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_message;
    QString m_symbol;
    QColor m_tint;
    int m_lines;
};

} // namespace tovi
