#pragma once

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLineEdit;
class QValidator;

namespace tovi {

class ToviLabel;

// A number field of the editors, `width` points wide, named `title` for
// accessibility; takes over `validator`.
QLineEdit *numberField(const QString &title, int width, QValidator *validator);
// The field's text read as a number of this locale; none when it is not one.
std::optional<qint64> numberIn(const QLineEdit *field);
// A number as the fields show it: this locale's digits, no group separator.
QString localNumber(qint64 n);
// A 12-point label in the secondary text colour ("W", "px"…).
ToviLabel *secondaryText(const QString &text);
// A row of "W" `width` "H" `height` in `holder`, for the caller to add to.
QHBoxLayout *widthAndHeightRow(QWidget *holder, QLineEdit *width, QLineEdit *height);

// A row of segments, one chosen (the editors' pickers of mode, format, ratio).
class SegmentedPicker : public QWidget
{
    Q_OBJECT
public:
    SegmentedPicker(const QStringList &titles, int selection, QWidget *parent = nullptr);
    int selection() const { return m_selection; }
    // Shows the segment; emits nothing.
    void setSelection(int index);
    const QStringList &titles() const { return m_titles; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user chose a segment.
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int segmentAt(QPointF point) const;
    void choose(int index);
    QStringList m_titles;
    int m_selection;
};

// A picture filling a square with rounded corners, and an optional count
// badge on its bottom trailing corner.
class RoundedPicture : public QWidget
{
public:
    RoundedPicture(const QImage &image, int side, double radius, int badge = 0, QWidget *parent = nullptr);
    void setImage(const QImage &image);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    int m_side;
    double m_radius;
    int m_badge;
};

// A rounded box tinted with the text colour at 5 % behind its content.
class TintedBox : public QWidget
{
public:
    explicit TintedBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tovi
