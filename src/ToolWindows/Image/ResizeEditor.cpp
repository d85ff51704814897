/*
 * Builds the resize window on one ResizeModel and keeps the two in step. Input from a preset, the
 * mode picker, the slider, a field or a toggle goes into the model, mostly by copying the rule,
 * changing one part and calling setRule(); the model's changed() then brings refresh(), which
 * writes the state back into the widgets. Because setting a widget may itself signal, refresh()
 * blocks or skips such echoes. The entry at the end pairs the window with FileTool::resize.
 */
#include "ToolWindows/Image/ResizeEditor.h"

#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/Image/ResizeModel.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// Whole numbers of up to 12 digits, negative ones too (the model says why they are refused).
QLineEdit *wholeNumberField(const QString &title, int width)
{
    // The pattern also accepts an empty text and a lone minus sign, so QLineEdit still sends
    // editingFinished for them and the handlers can ask numberIn whether there is a number. Twelve
    // digits, at most 999999999999, fit a qint64 easily.
    return numberField(title, width,
                       new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,12}"))));
}

// One of the preset buttons: a rounded tint with a semibold label.
class PresetButton : public QAbstractButton
{
public:
    explicit PresetButton(const QString &title)
    {
        setText(title);
        setFixedHeight(28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Checked while the rule is the preset's.
        setCheckable(true);
    }
    QSize sizeHint() const override { return QSize(80, 28); }

protected:
    // The rule says which preset is on; a click only asks for it.
    void nextCheckState() override {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        const QColor accent = ToviTheme::controlAccent(palette());
        QColor tint = M::textPrimary().resolve(dark);
        // Pressed is the strongest tint at 0.14, then the pointer over the button at 0.10, then
        // rest at 0.07; pressed is tested first because the pointer is normally over the button
        // then too.
        tint.setAlphaF(isDown() ? 0.14f : underMouse() ? 0.10f : 0.07f);
        p.setPen(Qt::NoPen);
        const QColor on = ToviContrast::deepenedForWhite(accent, ToviContrast::text);
        p.setBrush(isChecked() ? (isDown() ? on.darker(115) : on) : tint);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        if (hasFocus()) {
            // The 2-pixel line is centred on a rectangle drawn in by 1, so it covers the outer two
            // pixels and isn't clipped. It turns white on a checked button, where an accent line
            // would hardly show on an accent fill.
            p.setPen(QPen(isChecked() ? QColor(Qt::white) : accent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
        p.setPen(isChecked() ? QColor(Qt::white) : M::textPrimary().resolve(dark));
        p.setFont(ToviTheme::systemFont(12, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

ResizeEditor::ResizeEditor(const QList<EditableImage> &images, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_model(new ResizeModel(images, actions, this))
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    if (!images.isEmpty())
        header->addWidget(new RoundedPicture(images.first().thumbnail(104).toQImage(), 52, 10), 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *title = new ToviLabel({}, M::textPrimary(), ToviTheme::systemFont(13, QFont::DemiBold));
    title->setTextFormat(Qt::PlainText);
    // Shortened in the middle, so both the beginning and the end of a long title stay readable
    // within 320 pixels, measured in the label's own font.
    title->setText(QFontMetrics(title->font()).elidedText(m_model->headerTitle(), Qt::ElideMiddle, 320));
    names->addWidget(title);
    if (!images.isEmpty()) {
        auto *subtitle = new ToviLabel(m_model->headerSubtitle(), M::textSecondary(), ToviTheme::systemFont(11));
        subtitle->setTextFormat(Qt::PlainText);
        names->addWidget(subtitle);
    }
    header->addLayout(names, 1);
    column->addLayout(header);

    auto *presets = new QHBoxLayout;
    presets->setSpacing(6);
    const std::pair<QString, std::optional<qint64>> presetList[] = {{QStringLiteral("50%"), std::nullopt},
                                                                    {tovi::tr("1080 px"), 1080},
                                                                    {tovi::tr("1920 px"), 1920},
                                                                    {tovi::tr("3840 px"), 3840}};
    for (const auto &[label, side] : presetList) {
        auto *button = new PresetButton(label);
        presets->addWidget(button, 1);
        m_presets.append({button, side});
        connect(button, &QAbstractButton::clicked, this, [this, side] {
            // Changing a copy of the current rule keeps the parts this button doesn't concern,
            // such as allowsEnlarging and the numbers of the other modes.
            ResizeRule rule = m_model->rule();
            if (side) {
                rule.mode = ResizeRule::Mode::longEdge;
                rule.longEdge = *side;
            } else {
                rule.mode = ResizeRule::Mode::percent;
                rule.percent = 50;
            }
            m_model->setRule(rule);
        });
    }
    column->addLayout(presets);

    // The labels' order has to match ResizeRule::Mode, since the chosen index is cast to it and
    // refresh() casts back; index 1 must be longEdge.
    m_mode = new SegmentedPicker({tovi::tr("Percent"), tovi::tr("Long side"), tovi::tr("Exact size")}, 0);
    m_mode->setAccessibleName(tovi::tr("Resize by"));
    column->addWidget(new EditorRow(tovi::tr("Resize by"), m_mode));
    connect(m_mode, &SegmentedPicker::chosen, this, [this](int index) {
        ResizeRule rule = m_model->rule();
        rule.mode = ResizeRule::Mode(index);
        m_model->setRule(rule);
    });

    // The slider lives in a holder of its own so that rebuildScale() can swap it without losing
    // its place in the column, and so that its visibility survives the swap.
    m_scaleHolder = new QWidget;
    auto *holder = new QVBoxLayout(m_scaleHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_scaleHolder);
    rebuildScale();

    auto *longEdge = new QWidget;
    auto *longRow = new QHBoxLayout(longEdge);
    longRow->setContentsMargins(0, 0, 0, 0);
    longRow->setSpacing(6);
    m_longEdge = wholeNumberField(tovi::tr("Pixels"), 90);
    longRow->addWidget(m_longEdge);
    longRow->addWidget(secondaryText(tovi::tr("px")));
    longRow->addStretch(1);
    m_longEdgeRow = new EditorRow(tovi::tr("Long side"), longEdge);
    column->addWidget(m_longEdgeRow);
    // Sent on Enter or on leaving the field, so half-typed numbers don't reach the rule. Without a
    // number the rule stays, and refresh() puts its value back once the field has lost the focus.
    connect(m_longEdge, &QLineEdit::editingFinished, this, [this] {
        if (const auto value = numberIn(m_longEdge)) {
            ResizeRule rule = m_model->rule();
            rule.longEdge = *value;
            m_model->setRule(rule);
        }
        refresh();
    });

    auto *exact = new QWidget;
    m_width = wholeNumberField(tovi::tr("Width"), 72);
    m_height = wholeNumberField(tovi::tr("Height"), 72);
    QHBoxLayout *exactRow = widthAndHeightRow(exact, m_width, m_height);
    auto *lock = new QToolButton;
    lock->setCheckable(true);
    lock->setAutoRaise(true);
    lock->setAccessibleName(tovi::tr("Keep proportions"));
    m_lock = lock;
    exactRow->addWidget(lock);
    exactRow->addStretch(1);
    m_exactRow = new EditorRow(tovi::tr("Size"), exact);
    column->addWidget(m_exactRow);
    connect(m_width, &QLineEdit::editingFinished, this, [this] {
        if (const auto value = numberIn(m_width))
            m_model->setWidthField(*value);
        refresh();
    });
    connect(m_height, &QLineEdit::editingFinished, this, [this] {
        if (const auto value = numberIn(m_height))
            m_model->setHeightField(*value);
        refresh();
    });
    // toggled also fires on setChecked() from code, which is why refresh() blocks the button's
    // signals.
    connect(lock, &QToolButton::toggled, this, [this](bool on) { m_model->setKeepsProportions(on); });

    m_enlarging = new ToviBoolState(false, this);
    auto *enlarging = new ToviToggleRow(tovi::tr("Allow enlarging"), {}, m_enlarging);
    enlarging->setToolTip(tovi::tr("Off keeps images from getting bigger than they are, which only adds blur"));
    column->addWidget(enlarging);
    connect(m_enlarging, &ToviBoolBinding::valueChanged, this, [this](bool on) {
        ResizeRule rule = m_model->rule();
        rule.allowsEnlarging = on;
        m_model->setRule(rule);
    });

    auto *box = new TintedBox;
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    m_summary = new ToviLabel({}, M::textSecondary(), ToviTheme::systemFont(12));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    boxLayout->addWidget(m_summary);
    column->addWidget(box);

    auto *progress = new QProgressBar;
    // An equal minimum and maximum of 0 makes QProgressBar show a busy indicator instead of a
    // share done.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    m_working = progress;
    column->addWidget(progress);
    column->addStretch(1);

    m_chrome = new EditorChrome(
        tovi::tr("Resize"), tovi::tr("Resize"), m_model->primaryEnabled(), true, actions, [this] { m_model->reset(); },
        [this] { m_model->save(); }, content, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_chrome);

    // Connected only now because refresh() uses nearly every widget made above, and many of those
    // pointers hold no value until assigned. The direct call then fills the fields and the
    // summary, which were built empty.
    connect(m_model, &ResizeModel::changed, this, &ResizeEditor::refresh);
    refresh();
}

void ResizeEditor::rebuildScale()
{
    if (m_scale) {
        // A call may come from the old slider's own signal, through setRule() and refresh(), so it
        // is deleted later, not here. Hiding it keeps it from showing beside the new one until
        // then.
        m_scale->hide();
        m_scale->deleteLater();
    }
    m_scaleMaximum = m_model->percentMaximum();
    m_scale = new EditorSlider(tovi::tr("Scale"), m_model->rule().percent, 5, m_scaleMaximum, QStringLiteral("%"));
    m_scaleHolder->layout()->addWidget(m_scale);
    connect(m_scale, &EditorSlider::valueChanged, this, [this](double value) {
        ResizeRule rule = m_model->rule();
        rule.percent = value;
        m_model->setRule(rule);
    });
}

void ResizeEditor::refresh()
{
    const ResizeRule &rule = m_model->rule();
    m_mode->setSelection(int(rule.mode));
    // The checks follow the rule however it was reached: a long side of 1920 typed into the field
    // checks "1920 px", 2000 checks none, and in percent mode no pixel preset is checked whatever
    // longEdge holds.
    for (const auto &[button, side] : std::as_const(m_presets))
        button->setChecked(side ? rule.mode == ResizeRule::Mode::longEdge && rule.longEdge == *side
                                : rule.mode == ResizeRule::Mode::percent && rule.percent == 50);
    if (m_scaleMaximum != m_model->percentMaximum())
        rebuildScale();
    // A percent past the slider's end stays in the rule; the slider shows its end.
    if (!m_scale->slider()->isSliderDown()) {
        // With a rule of 150 % and an end of 100 the slider moves to 100; unblocked, its
        // valueChanged would write 100 into the rule. A handle being dragged is left to the user.
        const QSignalBlocker block(m_scale);
        m_scale->setValue(rule.percent);
    }
    m_scaleHolder->setVisible(rule.mode == ResizeRule::Mode::percent);
    m_longEdgeRow->setVisible(rule.mode == ResizeRule::Mode::longEdge);
    m_exactRow->setVisible(rule.mode == ResizeRule::Mode::exact);
    // A field with the focus is left alone, so a refresh doesn't replace what is being typed.
    if (!m_longEdge->hasFocus())
        m_longEdge->setText(localNumber(rule.longEdge));
    if (!m_width->hasFocus())
        m_width->setText(localNumber(m_model->widthField()));
    // Kept proportions derive the height from the width, so this field is then overwritten even
    // with the focus.
    if (!m_height->hasFocus() || m_model->keepsProportions())
        m_height->setText(localNumber(m_model->heightField()));
    m_height->setEnabled(!m_model->keepsProportions());
    {
        const QSignalBlocker block(m_lock);
        m_lock->setChecked(m_model->keepsProportions());
    }
    const bool on = m_model->keepsProportions();
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    static_cast<QToolButton *>(m_lock)->setIcon(Icons::icon(
        on ? QStringLiteral("lock.fill") : QStringLiteral("lock.open"), 14, M::textSecondary().resolve(dark)));
    m_lock->setToolTip(on ? tovi::tr("Proportions are kept — height follows width")
                          : tovi::tr("Set width and height freely"));
    // Setting only a differing value keeps the toggle's valueChanged from sending the same rule
    // round again.
    if (m_enlarging->value() != rule.allowsEnlarging)
        m_enlarging->setValue(rule.allowsEnlarging);
    m_summary->setText(m_model->summary());
    m_working->setVisible(m_model->isWorking());
    m_chrome->setPrimaryEnabled(m_model->primaryEnabled());
}

namespace Editors {
// extern is needed because a const at namespace scope otherwise has internal linkage, and other
// source files couldn't refer to it.
extern const ToolEditor resizeEditor{FileTool::resize, makeImageEditor<ResizeEditor>};
} // namespace Editors

} // namespace tovi
