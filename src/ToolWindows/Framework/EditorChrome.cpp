/*
 * Builds the header, content and footer of a tool window as one vertical column and routes clicks
 * and keys to the callbacks given at construction. The close button and Escape both end in
 * m_actions.close, while Return clicks the primary button and so reaches onPrimary by the same
 * path as the mouse. Key handling relies on Qt passing a key the focused child leaves unaccepted
 * up to its parent. The small button and divider classes take their colours from the palette at
 * each paint.
 */
#include "ToolWindows/Framework/EditorChrome.h"

#include "Foundation/Localized.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"
#include "ToviKit/WindowDragArea.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// The header's round close button: an x on a faint disc.
class CloseButton : public QAbstractButton
{
public:
    explicit CloseButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(22, 22);
        // Reachable with Tab, but a mouse click does not take the focus away from the field being
        // edited.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
        setAccessibleName(tovi::tr("Close"));
        setToolTip(tovi::tr("Close without saving"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor disc = M::textPrimary().resolve(palette());
        // Pressed wins over hovered, since the pointer is normally over the button in both states.
        disc.setAlphaF(isDown() ? 0.16f : (underMouse() ? 0.12f : 0.08f));
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(rect()));
        // The primary ink, softened: a thin cross in the secondary grey read at
        // 2.6:1 on the light disc.
        QColor cross = M::textPrimary().resolve(palette());
        cross.setAlphaF(0.7f);
        // Insetting the 22-point square by 6.5 on each side leaves a 9-point cross in the middle.
        Icons::paint(p, QRectF(rect()).adjusted(6.5, 6.5, -6.5, -6.5), QStringLiteral("xmark"), cross, 2.4);
        if (hasFocus()) {
            QColor ring = ToviTheme::controlAccent(palette());
            ring.setAlphaF(0.6f);
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            // The 2-wide pen is centred on its path, so insetting by 1 makes the ring cover the
            // outermost 2 points without being clipped at the widget's edge.
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
    // paintEvent() reads underMouse(), so entering and leaving must each ask for a repaint or the
    // disc would keep its old shade.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
};

// The hairline between content and footer.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor line = M::rowBorder().resolve(palette());
        // Scales the alpha the colour already has instead of replacing it: 0.5 would become 0.3.
        line.setAlphaF(line.alphaF() * 0.6f);
        p.fillRect(rect(), line);
    }
};

} // namespace

// Every widget made here ends up a child of this one, which then owns it, including the content
// passed in. Any of the callbacks may be empty: an empty onReset leaves m_reset null, while an
// empty onPrimary still shows the primary button, whose click then does nothing here.
EditorChrome::EditorChrome(const QString &title, const QString &primaryTitle, bool primaryEnabled, bool closesOnEscape,
                           EditorActions actions, std::function<void()> onReset, std::function<void()> onPrimary,
                           QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_closesOnEscape(closesOnEscape)
    , m_content(content ? content : new QWidget)
{
    // Lets the chrome hold the focus itself, by click or Tab, so Return and Escape also work when
    // no control inside has it.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: dragging it (the title lets events through) moves the window.
    m_header = new WindowDragArea(this);
    m_header->setFixedHeight(headerHeight);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(12, 0, 12, 0);
    header->setSpacing(0);
    m_close = new CloseButton(m_header);
    // m_actions is read at the time of the click, through this; having this as context ends the
    // connection when the chrome is destroyed.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_actions.close)
            m_actions.close();
    });
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    m_title = new ToviLabel(title, M::textPrimary(), ToviTheme::systemFont(13, QFont::DemiBold), m_header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Ignoring the width hint keeps a long title from forcing the window wider; the label gets
    // what is left between the 12 + 22 points taken on either side.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_title, 1);
    // As wide as the close button, so the title sits on the window's centre.
    header->addSpacing(m_close->width());
    column->addWidget(m_header);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(16, 0, 16, 14);
    m_content->setParent(this);
    // The whole width: the controls line up with the header and the footer.
    body->addWidget(m_content, 1, Qt::AlignTop);
    column->addLayout(body, 1);

    m_divider = new Divider(this);
    column->addWidget(m_divider);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->setSpacing(8);
    if (onReset) {
        m_reset = new ToviButton(tovi::tr("Reset"), ToviControlSize::small, this);
        connect(m_reset, &QAbstractButton::clicked, this, [onReset] { onReset(); });
        footer->addWidget(m_reset, 0, Qt::AlignVCenter);
    }
    // The stretch pushes the primary button to the trailing edge whether or not there is a Reset
    // button before it.
    footer->addStretch(1);
    m_primary = new ToviButton(primaryTitle, ToviControlSize::large, this);
    m_primary->setEnabled(primaryEnabled);
    if (onPrimary)
        connect(m_primary, &QAbstractButton::clicked, this, [onPrimary] { onPrimary(); });
    footer->addWidget(m_primary, 0, Qt::AlignVCenter);
    column->addLayout(footer);
}

void EditorChrome::setTitle(const QString &title)
{
    m_title->setText(title);
}

void EditorChrome::setPrimaryTitle(const QString &title)
{
    m_primary->setText(title);
    // The size hint depends on the text, so the layout is told to measure the button again.
    m_primary->updateGeometry();
}

void EditorChrome::setPrimaryEnabled(bool enabled)
{
    m_primary->setEnabled(enabled);
}

bool EditorChrome::isPrimaryEnabled() const
{
    return m_primary->isEnabled();
}

void EditorChrome::keyPressEvent(QKeyEvent *event)
{
    // When closesOnEscape is false, Escape falls through to QWidget, which leaves it for the
    // parent. When true, it is consumed even if there is no close callback.
    if (event->key() == Qt::Key_Escape && m_closesOnEscape) {
        if (m_actions.close)
            m_actions.close();
        event->accept();
        return;
    }
    // A held key counts once: its repeats skip this branch, so they cannot press the primary
    // button again and again.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        // Return in a text field is that field's: it commits what was typed
        // there (and passes the key on, unused) and goes no further.
        const QWidget *focus = QApplication::focusWidget();
        // Only a line edit inside this chrome counts. A null focus widget fails the cast and so
        // gives false.
        const bool inTextField = qobject_cast<const QLineEdit *>(focus) && isAncestorOf(focus);
        if (!inTextField && m_primary->isEnabled())
            m_primary->animateClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EditorChrome::paintEvent(QPaintEvent *)
{
    // Nothing: the window's glass shows through.
}

} // namespace tovi
