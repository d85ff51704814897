#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

namespace tovi {

// Small views the image tools' windows share.
namespace ImageToolViews {

// A picture drawn to fill (or fit) its rectangle with rounded corners.
class Thumbnail : public QWidget
{
public:
    Thumbnail(const QImage &image, int side, double radius, QWidget *parent = nullptr);
    void setImage(const QImage &image);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    double m_radius;
};

// A capsule with a symbol and a title in a tint.
class Chip : public QWidget
{
public:
    Chip(const QString &title, const QString &symbol, const QColor &tint, QWidget *parent = nullptr);
    // "Has location" with the location symbol, in orange.
    static Chip *location(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_symbol;
    QColor m_tint;
};

// Rows on a rounded box (the primary colour at 5 %), divided by hairlines.
class Box : public QWidget
{
public:
    explicit Box(QWidget *parent = nullptr);
    void addRow(QWidget *row);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QWidget *> m_rows;
};

// A two-segment switch ("Result" | "Original").
class Segments : public QWidget
{
    Q_OBJECT
public:
    Segments(const QString &first, const QString &second, QWidget *parent = nullptr);
    bool secondChosen() const { return m_second; }
    void setSecondChosen(bool second);
    QSize sizeHint() const override;

Q_SIGNALS:
    void toggled(bool second);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_first;
    QString m_secondTitle;
    bool m_second = false;
};

// A thin determinate bar in the accent colour.
class ProgressBar : public QWidget
{
public:
    explicit ProgressBar(QWidget *parent = nullptr);
    void setValue(double fraction);
    double value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value = 0;
};

} // namespace ImageToolViews
} // namespace tovi
