/*
 * Draws and handles the parts of a media editor: a time entry, an export bar, a preview card and a
 * timeline with two trim handles. The card and the timeline keep plain pointers, set by show(),
 * and read the model afresh at each paint, so the model must outlive its showing and its owner
 * must call update() when it changes. On the timeline a press on a handle stores the range at that
 * moment, moves write new edges into the model from it, and the release ends the drag.
 */
#include "ToolWindows/Media/MediaEditorViews.h"

#include "Foundation/Localized.h"
#include "Media/MediaTime.h"
#include "ToolWindows/Media/QtTrimPlayer.h"
#include "ToolWindows/Media/TrimModel.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviTheme.h"

#include <QFileInfo>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tovi {

// ---- TimeField

TimeField::TimeField(const QString &label, std::function<double()> get, std::function<void(double)> set,
                     QWidget *parent)
    : QLineEdit(parent)
    , m_get(std::move(get))
    , m_set(std::move(set))
{
    setPlaceholderText(label);
    setAccessibleName(label);
    setAlignment(Qt::AlignCenter);
    setFixedWidth(76);
    QFont font = ToviTheme::systemFont(12);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    connect(this, &QLineEdit::returnPressed, this, &TimeField::commit);
    // Calls the getter at once, so what it reads must exist before the field is built.
    refresh();
}

void TimeField::refresh()
{
    // A field being typed in is left alone, or each change elsewhere would overwrite the
    // half-typed text.
    if (!hasFocus())
        setText(MediaTime::format(m_get()));
}

void TimeField::commit()
{
    if (const std::optional<double> seconds = MediaTime::parse(text()))
        m_set(*seconds);
    // Reads the value back, since the setter may have settled on another one. It does not use
    // refresh(), which would do nothing while Return leaves the focus here.
    setText(MediaTime::format(m_get()));
}

void TimeField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    commit();
}

// ---- MediaExportProgress

MediaExportProgress::MediaExportProgress(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(24);
    setAccessibleName(tovi::tr("Export progress"));
}

void MediaExportProgress::set(double progress, const std::optional<QString> &detail)
{
    // NaN and infinity become 0, because the conversion to a whole number below is undefined for
    // them.
    m_progress = std::isfinite(progress) ? progress : 0;
    // Cut off, not rounded, so 0.999 shows 99% and 100% waits for the full fraction.
    const qint64 percent = qint64(std::trunc(m_progress * 100));
    m_text = detail ? *detail : tovi::tr("Exporting… %1%", percent);
    setAccessibleDescription(tovi::tr("%1 percent", percent));
    update();
}

void MediaExportProgress::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(ToviTheme::textSecondary().lighter(100));
    QColor back = palette().color(QPalette::WindowText);
    back.setAlphaF(0.12);
    p.setBrush(back);
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(ToviTheme::controlAccent(palette()));
    // The clamp keeps the bar inside its track for fractions outside 0…1.
    p.drawRoundedRect(QRectF(0, 0, width() * std::clamp(m_progress, 0.0, 1.0), 4), 2, 2);
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.setFont(ToviTheme::systemFont(11));
    p.drawText(QRectF(0, 8, width(), height() - 8), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

// ---- MediaPreviewCard

MediaPreviewCard::MediaPreviewCard(QWidget *parent)
    : QWidget(parent)
{}

void MediaPreviewCard::show(TrimModel *model, QtTrimPlayer *player)
{
    // Without this, the former player's frames would go on repainting the card, and showing the
    // same player twice would connect it twice. The former player must therefore still exist here.
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_model = model;
    m_player = player;
    if (m_player)
        connect(m_player, &QtTrimPlayer::frameChanged, this, qOverload<>(&QWidget::update));
    update();
}

void MediaPreviewCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(card);
    p.fillPath(card, QColor(0, 0, 0, int(0.18 * 255)));
    if (!m_model)
        return;
    // Secondary ink that keeps 4.5:1 on the darkened card: the primary text
    // at three quarters over it (the palette's placeholder grey gave 1.4:1).
    const QColor secondary = ToviContrast::over(
        ToviSettingsMetrics::textPrimary().resolve(palette()),
        ToviContrast::over(QColor(0, 0, 0, int(0.18 * 255)), palette().color(QPalette::Window)), 0.75);
    // Comes before the video and sound branches, so a failed file shows its message whatever its
    // kind.
    if (m_model->loadError()) {
        p.setPen(secondary);
        p.setFont(ToviTheme::systemFont(13));
        const QRectF icon(width() / 2.0 - 12, height() / 2.0 - 30, 24, 24);
        Icons::paint(p, icon, QStringLiteral("exclamationmark.triangle"), secondary);
        p.drawText(QRectF(16, height() / 2.0, width() - 32, height() / 2.0 - 8),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, *m_model->loadError());
        return;
    }
    if (m_model->isVideo()) {
        // Until the player has a frame, the timeline's picture nearest the playhead.
        QImage frame = m_player ? m_player->frame() : QImage();
        const QList<QImage> &thumbs = m_model->thumbnails();
        if (frame.isNull() && !thumbs.isEmpty() && m_model->duration() > 0) {
            // Maps the playhead to a picture: 5 s of 10 s with 20 pictures gives index 10. At the
            // very end the result is 20, one past the list, hence the clamp.
            const auto i = qsizetype(m_model->currentTime() / m_model->duration() * thumbs.size());
            frame = thumbs[std::clamp<qsizetype>(i, 0, thumbs.size() - 1)];
        }
        if (!frame.isNull()) {
            // Fits the whole frame and centres it: 1920 × 1080 on a 568 × 250 card becomes about
            // 444 × 250, with some 62 left free on either side.
            const QSizeF fitted = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
            const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                                fitted.height());
            p.drawImage(target, frame);
        }
        return;
    }
    Icons::paint(p, QRectF(width() / 2.0 - 20, height() / 2.0 - 34, 40, 40), QStringLiteral("waveform"), secondary,
                 1.5);
    p.setPen(secondary);
    p.setFont(ToviTheme::systemFont(12));
    // Measured with the painter's font, so the font has to be set first. Eliding in the middle
    // keeps the start of the name and its extension.
    const QString name =
        p.fontMetrics().elidedText(QFileInfo(m_model->url()).fileName(), Qt::ElideMiddle, width() - 32);
    p.drawText(QRectF(16, height() / 2.0 + 12, width() - 32, 20), Qt::AlignHCenter | Qt::AlignVCenter, name);
}

// ---- TrimRangeControl

TrimRangeControl::TrimRangeControl(QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(tovi::tr("Trim range"));
    // Without tracking, move events arrive only while a button is held, which is all that dragging
    // needs.
    setMouseTracking(false);
}

void TrimRangeControl::show(TrimModel *model)
{
    m_model = model;
    // Ends a drag in progress, so that an origin taken from the former model is not applied to the
    // new one.
    m_drag = Drag::none;
    m_origin.reset();
    update();
}

double TrimRangeControl::scale() const
{
    // Pixels per second: 600 pixels for 60 s give 10. Without a model or a duration it is 0, and
    // the mouse handlers must test for that before dividing.
    return m_model && m_model->duration() > 0 ? width() / m_model->duration() : 0;
}

void TrimRangeControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double w = width(), h = height();
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    QColor tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(0.08);
    p.fillPath(track, tint);
    if (!m_model)
        return;
    setAccessibleDescription(
        tovi::tr("From %1 to %2", MediaTime::format(m_model->start()), MediaTime::format(m_model->end())));
    p.save();
    // Clips pictures, bars and shades to the rounded track; the restore below lifts this for the
    // outline, handles and playhead.
    p.setClipPath(track);
    const QColor accent = ToviTheme::controlAccent(palette());
    if (m_model->isVideo()) {
        const QList<QImage> &thumbs = m_model->thumbnails();
        const double cell = thumbs.isEmpty() ? w : w / thumbs.size();
        for (int i = 0; i < thumbs.size(); ++i) {
            const QRectF target(i * cell, 0, cell, h);
            // Fills the cell and lets the clip crop the rest: a 160 × 90 picture in a 50 × 58 cell
            // is drawn about 103 wide and shows its middle 50.
            const QSizeF filled = QSizeF(thumbs[i].size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
            // Saved and restored for each cell, as clips intersect: the next cell would otherwise
            // be cut against this one and stay empty.
            p.save();
            p.setClipRect(target, Qt::IntersectClip);
            p.drawImage(QRectF(target.center().x() - filled.width() / 2, target.center().y() - filled.height() / 2,
                               filled.width(), filled.height()),
                        thumbs[i]);
            p.restore();
        }
    } else {
        const QList<float> &levels = m_model->waveform();
        if (!levels.isEmpty()) {
            const double slot = w / levels.size();
            QColor bar = accent;
            bar.setAlphaF(0.85);
            p.setPen(Qt::NoPen);
            p.setBrush(bar);
            for (int i = 0; i < levels.size(); ++i) {
                // At least 1 pixel, so silence still shows as a thin line. A level of 0.5 at
                // height 110 gives 49.5.
                const double bh = std::max(double(levels[i]) * h * 0.9, 1.0);
                p.drawRoundedRect(QRectF(i * slot, (h - bh) / 2, std::max(slot - 0.5, 0.5), bh), slot / 2, slot / 2);
            }
        }
    }
    const double s = scale();
    const double startX = m_model->start() * s, endX = m_model->end() * s;
    const QColor shade(0, 0, 0, int(0.55 * 255));
    p.fillRect(QRectF(0, 0, std::max(startX, 0.0), h), shade);
    p.fillRect(QRectF(endX, 0, std::max(w - endX, 0.0), h), shade);
    p.restore();
    // The outline of what stays, drawn inside its bounds.
    p.setPen(QPen(accent, 3));
    p.setBrush(Qt::NoBrush);
    // Never narrower than both handles together, 24 pixels, so a very short selection does not
    // turn the rectangle inside out. The inset of 1.5 is half the pen's width.
    const double outlineWidth = std::max(endX - startX, 2 * handleWidth);
    p.drawRoundedRect(QRectF(startX + 1.5, 1.5, outlineWidth - 3, h - 3), 6, 6);
    // The handles: outer corners rounded, a white grip in the middle.
    const auto handle = [&](double x, bool leading) {
        QPainterPath shape;
        const QRectF r(x, 0, handleWidth, h);
        shape.addRoundedRect(r, 6, 6);
        QPainterPath square;
        square.addRect(leading ? QRectF(x + handleWidth / 2, 0, handleWidth / 2, h) : QRectF(x, 0, handleWidth / 2, h));
        // Uniting the rounded shape with a plain half squares off the corners that face the
        // selection.
        p.fillPath(shape.united(square), accent);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, int(0.9 * 255)));
        p.drawRoundedRect(QRectF(x + handleWidth / 2 - 1, h / 2 - 8, 2, 16), 1, 1);
    };
    handle(startX, true);
    // Both handles lie inside the kept range, so this one ends at endX.
    handle(endX - handleWidth, false);
    if (m_model->isReady()) {
        // Centres the 2 pixel line on the current time and holds it within the control at both
        // ends.
        const double x = std::min(std::max(m_model->currentTime() * s - 1, 0.0), w - 2);
        p.fillRect(QRectF(x, 0, 2, h), Qt::white);
    }
}

void TrimRangeControl::mousePressEvent(QMouseEvent *event)
{
    if (!m_model || scale() <= 0)
        return;
    const double x = event->position().x();
    const double s = scale();
    // With startX at 100 and endX at 300, the start handle takes 92 to 120 and the end handle 280
    // to 308. The start is tested first and wins where the two overlap.
    const double startX = m_model->start() * s, endX = m_model->end() * s;
    // Each handle takes presses 8 points around it.
    if (x >= startX - 8 && x <= startX + handleWidth + 8) {
        m_drag = Drag::start;
    } else if (x >= endX - handleWidth - 8 && x <= endX + 8) {
        m_drag = Drag::end;
    } else {
        m_drag = Drag::none;
        // A press away from the handles moves the playhead. It stores no origin, so moving on does
        // not drag anything.
        m_model->showTime(x / s);
        return;
    }
    m_pressX = x;
    m_origin = std::pair(m_model->start(), m_model->end());
    mouseMoveEvent(event);
}

void TrimRangeControl::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_model || m_drag == Drag::none || !m_origin || scale() <= 0)
        return;
    // Measured from the press and added to the range stored then, so the handle does not jump
    // under the pointer and no error builds up between moves. At 10 pixels per second, 25 pixels
    // are 2.5 s.
    const double moved = (event->position().x() - m_pressX) / scale();
    if (m_drag == Drag::start)
        m_model->setStart(m_origin->first + moved);
    else
        m_model->setEnd(m_origin->second + moved);
}

void TrimRangeControl::mouseReleaseEvent(QMouseEvent *)
{
    m_drag = Drag::none;
    m_origin.reset();
}

} // namespace tovi
