#pragma once

#include "ToviKit/ToviSpinner.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QLabel;

namespace tovi {

class TintedBox;

namespace PDFViews {

// Orange text that keeps 4.5:1 on the window in both appearances.
QColor orange(const QPalette &palette);
// The secondary text colour of the window's appearance.
QColor secondary(const QPalette &palette);

// A PDF document drawn as a page with a folded corner and its red band, and
// for a set of files the count on a badge at its bottom trailing corner.
class PDFFileIcon : public QWidget
{
public:
    explicit PDFFileIcon(int count = 1, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count;
};

// The header of the PDF windows: the icon, the file's name (or "3 PDFs") on
// one line cut in the middle, and a detail line under it.
class PDFFileHeader : public QWidget
{
    Q_OBJECT
public:
    PDFFileHeader(const QString &path, const QString &detail, int count, QWidget *parent = nullptr);
    void setDetail(const QString &detail);
    QLabel *titleLabel() const { return m_title; }
    QLabel *detailLabel() const { return m_detail; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    QString m_fullTitle;
    QLabel *m_title;
    QLabel *m_detail;
};

// A line with a symbol before it, both in one tint, wrapping when it must.
class SymbolLine : public QWidget
{
    Q_OBJECT
public:
    explicit SymbolLine(QWidget *parent = nullptr);
    void set(const QString &text, const QString &symbol, const QColor &tint);
    QString text() const;
    QString symbol() const { return m_symbol; }
    QLabel *label() const { return m_label; }

private:
    QLabel *m_icon;
    QLabel *m_label;
    QString m_symbol;
    QColor m_tint;
};

// A small spinning arc (progress of unknown length).
class Spinner : public ToviSpinner
{
public:
    using ToviSpinner::ToviSpinner;
};

// A whole number between bounds with − and + buttons beside it.
class Stepper : public QWidget
{
    Q_OBJECT
public:
    Stepper(int value, int minimum, int maximum, QWidget *parent = nullptr);
    int value() const { return m_value; }
    // Shows the value (clamped); emits nothing.
    void setValue(int value);
    void setRange(int minimum, int maximum);
    QAbstractButton *decrementButton() const { return m_minus; }
    QAbstractButton *incrementButton() const { return m_plus; }

Q_SIGNALS:
    void valueChanged(int value);

private:
    void step(int by);
    void refresh();
    int m_value;
    int m_minimum;
    int m_maximum;
    QLabel *m_number;
    QAbstractButton *m_minus;
    QAbstractButton *m_plus;
};

// A button that shows only its symbol, on a faint rounded ground.
class SymbolButton : public QAbstractButton
{
public:
    SymbolButton(const QString &symbol, const QString &name, const QString &help, bool destructive = false,
                 QWidget *parent = nullptr);
    QSize sizeHint() const override { return {36, 28}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_symbol;
    bool m_destructive;
    bool m_hover = false;
};

} // namespace PDFViews
} // namespace tovi
