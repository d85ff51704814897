#pragma once

// Building blocks of the settings pages: a scrolling page, titled sections
// whose rows share one rounded card, rows with a label and a control, the
// switch, the button and the pill picker. Colours follow the appearance of
// the palette each widget is drawn with.

#include "ToviKit/ToviTheme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QVariant>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tovi {

class Defaults;
class SpringAnimation;

// A Boolean that a switch reads and writes; emits valueChanged whenever the
// value it holds changes, whoever changed it.
class ToviBoolBinding : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool value() const = 0;
    virtual void setValue(bool value) = 0;
Q_SIGNALS:
    void valueChanged(bool value);
};

// A Boolean held in memory.
class ToviBoolState : public ToviBoolBinding
{
    Q_OBJECT
public:
    explicit ToviBoolState(bool initial = false, QObject *parent = nullptr);
    bool value() const override { return m_value; }
    void setValue(bool value) override;

private:
    bool m_value;
};

// A Boolean stored under a key: reads `fallback` while the key is missing or
// not a Boolean; writing stores a Boolean. Follows changes made elsewhere.
class ToviStoredBool : public ToviBoolBinding
{
    Q_OBJECT
public:
    ToviStoredBool(Defaults &defaults, const QString &key, bool fallback, QObject *parent = nullptr);
    bool value() const override;
    void setValue(bool value) override;

private:
    QPointer<Defaults> m_defaults;
    QString m_key;
    bool m_fallback;
    bool m_last;
};

// A label whose text colour adapts to the appearance.
class ToviLabel : public QLabel
{
    Q_OBJECT
public:
    ToviLabel(const QString &text, const ToviAdaptiveColor &colour, const QFont &font, QWidget *parent = nullptr);
    void setColour(const ToviAdaptiveColor &colour);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    ToviAdaptiveColor m_colour;
    bool m_refreshing = false;
};

// Common ground of the kit's controls: a capsule hit area and a focus ring
// that shows only for focus that came from the keyboard.
class ToviControl : public QAbstractButton
{
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

protected:
    bool showsFocusRing() const { return m_focusRing && hasFocus(); }
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool m_focusRing = false;
};

// The kit's switch, at the small control size.
class ToviToggle : public ToviControl
{
    Q_OBJECT
public:
    explicit ToviToggle(ToviBoolBinding *binding = nullptr, QWidget *parent = nullptr);
    ~ToviToggle() override;

    // The switch follows the binding and writes to it when clicked.
    void setBinding(ToviBoolBinding *binding);
    ToviBoolBinding *binding() const { return m_binding; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void nextCheckState() override;

private:
    void showValue(bool on, bool animated);
    QPointer<ToviBoolBinding> m_binding;
    SpringAnimation *m_knob;
    double m_position = 0; // 0 off … 1 on
};

// Title over an optional subtitle that wraps as far as it needs.
class ToviRowLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ToviRowLabel(const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);
    ToviLabel *titleLabel() const { return m_title; }
    // Null when the subtitle was absent or empty.
    ToviLabel *subtitleLabel() const { return m_subtitle; }

private:
    ToviLabel *m_title;
    ToviLabel *m_subtitle = nullptr;
};

// A row: the label on the left, the control on the right, vertically centred.
class ToviRowWithControl : public QWidget
{
    Q_OBJECT
public:
    ToviRowWithControl(const QString &title, const QString &subtitle, QWidget *control, QWidget *parent = nullptr);
    ToviRowLabel *label() const { return m_label; }
    QWidget *control() const { return m_control; }

private:
    ToviRowLabel *m_label;
    QWidget *m_control;
};

// A row with the kit's switch; one accessible element with the title as name.
class ToviToggleRow : public ToviRowWithControl
{
    Q_OBJECT
public:
    ToviToggleRow(const QString &title, const QString &subtitle, ToviBoolBinding *binding, QWidget *parent = nullptr);
    ToviToggle *toggle() const;
};

// A section: optional header, the rows on one card, optional footer.
class ToviSection : public QWidget
{
    Q_OBJECT
public:
    explicit ToviSection(QWidget *parent = nullptr);
    // A plain text header and/or footer; empty for none.
    ToviSection(const QString &title, const QString &footer = {}, QWidget *parent = nullptr);
    // Any widget as header or footer.
    void setHeader(QWidget *header);
    void setFooter(QWidget *footer);

    void addRow(QWidget *row);
    int rowCount() const;
    QWidget *row(int index) const;
    // Shows or hides a row with its hairline; the others close up.
    void setRowVisible(QWidget *row, bool visible);
    bool isRowVisible(QWidget *row) const;
    // The card holding the rows (hidden while there are none).
    QWidget *card() const;
    QWidget *header() const { return m_header; }
    QWidget *footer() const { return m_footer; }

private:
    QVBoxLayout *m_layout;
    QWidget *m_header = nullptr;
    QWidget *m_footer = nullptr;
    class Card *m_card;
};

// The page: scrolls vertically, its column at most 640 wide and centred,
// with a margin of 16 all round.
class ToviSettingsPage : public QScrollArea
{
    Q_OBJECT
public:
    explicit ToviSettingsPage(QWidget *parent = nullptr);
    void addSection(QWidget *section);
    QWidget *column() const { return m_column; }

private:
    QWidget *m_column;
    QVBoxLayout *m_columnLayout;
};

enum class ToviControlSize { mini, small, regular, large };

// The kit's button: small and mini buttons are neutral (grey capsule),
// regular and large ones prominent (white on the accent colour).
class ToviButton : public ToviControl
{
    Q_OBJECT
public:
    explicit ToviButton(const QString &text, ToviControlSize size = ToviControlSize::regular,
                        QWidget *parent = nullptr);
    static bool isNeutral(ToviControlSize size);
    ToviControlSize controlSize() const { return m_size; }
    void setControlSize(ToviControlSize size);
    // A small button drawn prominent (white on the accent) at its own size: a state
    // that must stand out, such as a recorder waiting for keys.
    void setProminent(bool prominent);
    bool isProminent() const { return m_prominent; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ToviControlSize m_size;
    bool m_prominent = false;
};

struct ToviPickerOption
{
    QVariant value;
    QString title;
};

// A pop-up menu shown as a pill with the current choice's title.
class ToviPicker : public ToviControl
{
    Q_OBJECT
public:
    explicit ToviPicker(const QList<ToviPickerOption> &options, const QVariant &selection = {},
                        QWidget *parent = nullptr);

    // The title of the first option whose value equals `value`, else empty.
    static QString label(const QVariant &value, const QList<ToviPickerOption> &options);

    const QList<ToviPickerOption> &options() const { return m_options; }
    void setOptions(const QList<ToviPickerOption> &options);
    QVariant selection() const { return m_selection; }
    // Shows the value; emits nothing.
    void setSelection(const QVariant &value);
    // The menu's entries in order, with the one carrying the check mark
    // (-1 when none); what the pop-up shows.
    int checkedIndex() const;

    // Chooses an option as the menu does: sets the selection and emits chosen.
    void choose(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void chosen(const QVariant &value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void popUp();
    QList<ToviPickerOption> m_options;
    QVariant m_selection;
};

} // namespace tovi
