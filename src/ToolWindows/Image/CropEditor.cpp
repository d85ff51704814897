/*
 * Shows a picture with a crop frame that can be changed by mouse, by aspect ratio or by typed
 * width and height. The crop lives in CropModel in picture units; the canvas scales it to widget
 * coordinates for painting and hit tests, and divides mouse movement by the same scale on the way
 * back. The controls call the model, and its changed signal leads to CropEditor::refresh(), which
 * repaints the canvas and updates the other controls. The filmstrip and its switch are made only
 * for two or more images, so refresh() checks for them.
 */
#include "ToolWindows/Image/CropEditor.h"

#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/CropModel.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovi {

namespace M = ToviSettingsMetrics;

// MARK: Canvas

CropCanvas::CropCanvas(CropModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setFixedHeight(400);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tovi::tr("Crop area"));
    // Without tracking, Qt sends move events only while a button is held, and the cursor could not
    // change over the handles.
    setMouseTracking(true);
}

const QImage &CropCanvas::picture()
{
    if (m_pictureIndex != m_model.index()) {
        m_pictureIndex = m_model.index();
        // Drawn from a copy at about the canvas's device size, made once per picture.
        const EditableImage &image = m_model.images()[m_pictureIndex];
        // The longer side in device pixels: a 600 × 400 canvas at a ratio of 2 asks for 1200.
        const int side = int(std::ceil(std::max(width(), height()) * devicePixelRatioF()));
        m_picture = image.thumbnail(std::max(side, 1)).toQImage();
    }
    return m_picture;
}

double CropCanvas::scale() const
{
    const QRectF b = m_model.bounds();
    return CropModel::scale(QSizeF(size()), b.size());
}

QRectF CropCanvas::pictureRect() const
{
    // Centres the scaled picture. With bounds of 4000 × 2000 and a scale of 0.15, a 600 × 400
    // canvas shows it at 600 × 300, starting 50 from the top.
    const QRectF b = m_model.bounds();
    const double s = scale();
    const QSizeF shown(b.width() * s, b.height() * s);
    return QRectF((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
}

QRectF CropCanvas::displayCrop() const
{
    const QRectF picture = pictureRect();
    const QRectF c = m_model.crop();
    const double s = scale();
    // With the numbers of pictureRect(), a crop at (1000, 500) of 2000 × 1000 lands at (150, 125)
    // and measures 300 × 150.
    return QRectF(picture.left() + c.x() * s, picture.top() + c.y() * s, c.width() * s, c.height() * s);
}

// A handle that moves two sides sits on their corner; one that moves a single side sits at the
// middle of it.
QPointF CropCanvas::handlePoint(CropHandle h) const
{
    const QRectF c = displayCrop();
    const double x = movesLeft(h) ? c.left() : movesRight(h) ? c.right() : c.center().x();
    const double y = movesTop(h) ? c.top() : movesBottom(h) ? c.bottom() : c.center().y();
    return QPointF(x, y);
}

QRectF CropCanvas::handleRect(CropHandle h) const
{
    const bool corner = movesLeft(h) != movesRight(h) && movesTop(h) != movesBottom(h);
    const bool horizontalBar = h == CropHandle::top || h == CropHandle::bottom;
    const QSizeF visible = corner ? QSizeF(12, 12) : horizontalBar ? QSizeF(24, 6) : QSizeF(6, 24);
    const QPointF centre = handlePoint(h);
    QRectF r(centre - QPointF(visible.width() / 2, visible.height() / 2), visible);
    const QRectF c = displayCrop();
    // The centred shape is pushed inward until its outer edge is flush with the crop: a 12 × 12
    // top left handle for the point (150, 125) starts out at (144, 119) and is moved to (150,
    // 125).
    if (movesLeft(h))
        r.moveLeft(c.left());
    else if (movesRight(h))
        r.moveRight(c.right());
    if (movesTop(h))
        r.moveTop(c.top());
    else if (movesBottom(h))
        r.moveBottom(c.bottom());
    // A bar longer than a small crop's side, near the picture's edge, stays on the picture.
    const QRectF picture = pictureRect();
    // std::clamp needs a lower bound that is not above the upper one; the inner max keeps that
    // true when the picture is narrower than the handle.
    r.moveLeft(std::clamp(r.left(), picture.left(), std::max(picture.left(), picture.right() - r.width())));
    r.moveTop(std::clamp(r.top(), picture.top(), std::max(picture.top(), picture.bottom() - r.height())));
    return r;
}

int CropCanvas::grab(QPointF point) const
{
    // Later handles are drawn on top: they win.
    for (int i = int(allCropHandles.size()) - 1; i >= 0; --i) {
        // The hit square is centred on the crop's edge, not on the drawn shape, so it also reaches
        // outside the crop.
        const QPointF centre = handlePoint(allCropHandles[size_t(i)]);
        const QRectF hit(centre.x() - hitSide / 2, centre.y() - hitSide / 2, hitSide, hitSide);
        if (hit.contains(point))
            return i;
    }
    return displayCrop().contains(point) ? body : nothing;
}

void CropCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF shown = pictureRect();
    // picture() indexes the image list, so an empty list must skip it.
    if (!m_model.images().isEmpty())
        p.drawImage(shown, picture());
    const QRectF crop = displayCrop();
    QPainterPath dim;
    // Under the odd-even rule the crop, covered by both rectangles, counts as outside the path, so
    // only its surroundings are darkened.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(shown);
    dim.addRect(crop);
    p.fillPath(dim, QColor(0, 0, 0, 128));
    const QColor accent = ToviTheme::controlAccent(palette());
    QPen outline(accent, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    p.drawRect(crop);
    for (CropHandle h : allCropHandles) {
        const QRectF r = handleRect(h);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 64));
        p.drawRoundedRect(r.translated(0, 0.5).adjusted(-0.75, -0.75, 0.75, 0.75), 3.5, 3.5);
        p.setBrush(accent);
        p.drawRoundedRect(r, 3, 3);
        p.setPen(QPen(QColor(255, 255, 255, 204), 1));
        p.setBrush(Qt::NoBrush);
        // Inset by half the pen width, so that the line stays inside the handle's shape.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
    }
}

void CropCanvas::mousePressEvent(QMouseEvent *event)
{
    m_grabbed = grab(event->position());
    m_pressed = event->position();
}

void CropCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (m_grabbed == nothing || !(event->buttons() & Qt::LeftButton)) {
        const int over = grab(event->position());
        setCursor(over == nothing ? Qt::ArrowCursor : over == body ? Qt::SizeAllCursor : Qt::CrossCursor);
        return;
    }
    // Measured from the press, not from the last move, then turned into picture units: 30 across
    // at a scale of 0.15 is 200. The model gets no handle when the body of the crop was grabbed.
    const QPointF delta = (event->position() - m_pressed) / scale();
    m_model.drag(m_grabbed == body ? std::nullopt : std::optional<CropHandle>(allCropHandles[size_t(m_grabbed)]),
                 delta);
}

void CropCanvas::mouseReleaseEvent(QMouseEvent *)
{
    if (m_grabbed != nothing)
        m_model.endDrag();
    m_grabbed = nothing;
}

// MARK: Editor

namespace {

QLineEdit *sideField(const QString &title)
{
    auto *validator = new QIntValidator;
    validator->setLocale(QLocale());
    return numberField(title, 72, validator);
}

} // namespace

CropEditor::CropEditor(const QList<EditableImage> &images, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_model(new CropModel(images, actions, this))
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(14);

    m_canvas = new CropCanvas(*m_model);
    column->addWidget(m_canvas);

    if (images.size() >= 2) {
        QStringList names;
        for (const EditableImage &image : images)
            names << QFileInfo(image.path).fileName();
        m_sameForAll = new ToviBoolState(m_model->sameForAll(), this);
        m_filmstrip = new EditorFilmstrip(names, m_sameForAll, QStringLiteral("waveform"));
        column->addWidget(m_filmstrip);
        connect(m_filmstrip, &EditorFilmstrip::selectionChanged, this, [this](int index) { m_model->setIndex(index); });
        connect(m_sameForAll, &ToviBoolBinding::valueChanged, this, [this](bool on) { m_model->setSameForAll(on); });
    }

    QStringList ratios;
    for (CropRatio r : allCropRatios)
        ratios << cropRatioTitle(r);
    // The segments follow allCropRatios, so an index in the picker is an index in that array, both
    // here and in refresh().
    m_ratio = new SegmentedPicker(ratios, 0);
    m_ratio->setAccessibleName(tovi::tr("Aspect ratio"));
    column->addWidget(new EditorRow(tovi::tr("Aspect ratio"), m_ratio));
    connect(m_ratio, &SegmentedPicker::chosen, this,
            [this](int index) { m_model->setRatio(allCropRatios[size_t(index)]); });

    auto *sizes = new QWidget;
    m_width = sideField(tovi::tr("Width"));
    m_height = sideField(tovi::tr("Height"));
    QHBoxLayout *sizeRow = widthAndHeightRow(sizes, m_width, m_height);
    sizeRow->addWidget(secondaryText(tovi::tr("px")));
    sizeRow->addStretch(1);
    column->addWidget(new EditorRow(tovi::tr("Size"), sizes));
    auto commit = [this](QLineEdit *field, Qt::Orientation side) {
        // Text that gives no number leaves the model alone, and then no changed signal comes. The
        // direct refresh() covers that case: a field that has lost the focus gets the model's
        // value back.
        if (const auto value = numberIn(field))
            m_model->setSide(side, *value);
        refresh();
    };
    connect(m_width, &QLineEdit::editingFinished, this, [this, commit] { commit(m_width, Qt::Horizontal); });
    connect(m_height, &QLineEdit::editingFinished, this, [this, commit] { commit(m_height, Qt::Vertical); });
    column->addStretch(1);

    m_chrome = new EditorChrome(
        m_model->title(), m_model->primaryTitle(), m_model->primaryEnabled(), true, actions,
        [this] { m_model->reset(); }, [this] { m_model->apply(); }, content, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_chrome);

    connect(m_model, &CropModel::changed, this, &CropEditor::refresh);
    refresh();
}

void CropEditor::refresh()
{
    m_canvas->update();
    const int ratio =
        int(std::find(allCropRatios.begin(), allCropRatios.end(), m_model->ratio()) - allCropRatios.begin());
    m_ratio->setSelection(ratio);
    // A field with the focus is left alone, or a change made elsewhere would overwrite half-typed
    // text.
    if (!m_width->hasFocus())
        m_width->setText(localNumber(m_model->side(Qt::Horizontal)));
    if (!m_height->hasFocus())
        m_height->setText(localNumber(m_model->side(Qt::Vertical)));
    if (m_filmstrip) {
        m_filmstrip->setSelection(m_model->index());
        const QList<bool> edited = m_model->edited();
        for (int i = 0; i < edited.size(); ++i) {
            m_filmstrip->setEdited(i, edited[i]);
            // A thumbnail is passed on once, when it is there; value(i) gives a null one for an
            // index outside the list.
            if (!m_filmstrip->hasThumbnail(i) && !m_model->thumbnails().value(i).isNull())
                m_filmstrip->setThumbnail(i, m_model->thumbnails()[i]);
        }
        // Written only on a difference, because valueChanged leads back to setSameForAll().
        if (m_sameForAll->value() != m_model->sameForAll())
            m_sameForAll->setValue(m_model->sameForAll());
    }
    m_chrome->setPrimaryTitle(m_model->primaryTitle());
    m_chrome->setPrimaryEnabled(m_model->primaryEnabled());
}

namespace Editors {
// extern gives the const object external linkage, which it would not have by default.
extern const ToolEditor cropEditor{FileTool::crop, makeImageEditor<CropEditor>};
} // namespace Editors

} // namespace tovi
