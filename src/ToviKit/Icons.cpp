/*
 * Turns symbol names into tinted square images. The drawing functions all go through render, which
 * tries the composites first, then adjusts the stroke width for two symbols and leaves the rest to
 * renderFile. That one finds the SVG through the name table, parses it once per stroke width,
 * draws it and replaces its colour. Parsed renderers are shared behind one mutex, while finished
 * images aren't kept, so each call paints anew.
 */
#include "ToviKit/Icons.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <memory>

// Compiled into tovi_core from the generated toviicons.qrc; a static library
// registers its resources only when asked.
static void initIconResources()
{
    // Q_INIT_RESOURCE declares an external function, so it has to be used outside any namespace:
    // inside tovi::Icons the name would not link.
    Q_INIT_RESOURCE(toviicons);
}

namespace tovi::Icons {

// The build copies exactly the SVGs named here into the resources: keep one
// entry a line, in this form.
const QList<std::pair<QString, QString>> &table()
{
    // Composite symbols need a row too: contains and resourcePath look only here, and the row of
    // equal.circle names the glyph drawn inside its ring.
    static const QList<std::pair<QString, QString>> rows = {
        // clang-format off
        {"arrow.down.circle.fill", "filled/circle-arrow-down"},
        {"arrow.down.right.and.arrow.up.left", "outline/arrows-minimize"},
        {"arrow.triangle.2.circlepath", "outline/refresh"},
        {"arrow.up.left.and.arrow.down.right", "outline/arrows-maximize"},
        {"arrow.up.right", "outline/arrow-up-right"},
        {"arrow.uturn.backward", "outline/arrow-back-up"},
        {"camera", "outline/camera"},
        {"chart.pie", "outline/chart-pie"},
        {"checkmark", "outline/check"},
        {"checkmark.circle", "outline/circle-check"},
        {"checkmark.circle.fill", "filled/circle-check"},
        {"checkmark.seal.fill", "filled/rosette-discount-check"},
        {"chevron.left", "outline/chevron-left"},
        {"chevron.right", "outline/chevron-right"},
        {"chevron.up.chevron.down", "outline/selector"},
        {"crop", "outline/crop"},
        {"cursorarrow.click", "outline/click"},
        {"doc.on.doc", "outline/files"},
        {"doc.text", "outline/file-text"},
        {"ellipsis", "outline/dots"},
        {"equal.circle", "outline/equal"},
        {"exclamationmark", "outline/exclamation-mark"},
        {"exclamationmark.triangle", "outline/alert-triangle"},
        {"exclamationmark.triangle.fill", "filled/alert-triangle"},
        {"film", "outline/movie"},
        {"gearshape", "outline/settings"},
        {"globe", "outline/world"},
        {"hand.point.up.left.fill", "filled/pointer"},
        {"hand.raised", "outline/hand-stop"},
        {"info.circle", "outline/info-circle"},
        {"internaldrive", "outline/server"},
        {"lightbulb", "outline/bulb"},
        {"location.fill", "filled/location"},
        {"lock", "outline/lock"},
        {"lock.fill", "filled/lock"},
        {"lock.open", "outline/lock-open"},
        {"minus", "outline/minus"},
        {"nosign", "outline/ban"},
        {"pause.fill", "filled/player-pause"},
        {"person.crop.rectangle", "outline/user-square"},
        {"person.crop.rectangle.badge.xmark", "outline/user-square"},
        {"play.fill", "filled/player-play"},
        {"plus", "outline/plus"},
        {"questionmark.circle", "outline/help-circle"},
        {"rotate.left", "outline/rotate"},
        {"rotate.right", "outline/rotate-clockwise"},
        {"scissors", "outline/scissors"},
        {"slider.horizontal.3", "outline/adjustments-horizontal"},
        {"speaker.slash", "outline/volume-off"},
        {"square.grid.2x2", "outline/layout-grid"},
        {"tag", "outline/tag"},
        {"text.viewfinder", "outline/text-scan-2"},
        {"timeline.selection", "outline/arrow-bar-both"},
        {"trash", "outline/trash"},
        {"waveform", "outline/waveform"},
        {"xmark", "outline/x"},
        // clang-format on
    };
    return rows;
}

namespace {

// Lookup by name, built from the table on first use. If a symbol had two rows, the later one would
// win.
const QHash<QString, QString> &index()
{
    static const QHash<QString, QString> byName = [] {
        QHash<QString, QString> h;
        for (const auto &[symbol, file] : table())
            h.insert(symbol, file);
        return h;
    }();
    return byName;
}

// The crop glyph spans 14 of the 24 units where its siblings span 16 to 18.
constexpr double kCropZoom = 1.25;

// Parsed SVGs by (symbol, stroke width); QSvgRenderer is used under the lock.
struct RendererCache
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
};

RendererCache &cache()
{
    static RendererCache c;
    return c;
}

QImage renderFile(const QString &symbol, double size, const QColor &color, qreal dpr, double strokeWidth);

// Symbols drawn from others: a glyph in a ring, a glyph with a badge. Empty when
// the symbol is a plain file.
QImage renderComposite(const QString &symbol, double size, const QColor &color, qreal dpr, double strokeWidth)
{
    if (symbol != QLatin1String("equal.circle") && symbol != QLatin1String("person.crop.rectangle.badge.xmark"))
        return {};
    // Written as a negated comparison so that NaN is rejected along with zero and negative sizes.
    if (!(size > 0) || !std::isfinite(size))
        return {};
    if (!(dpr > 0) || !std::isfinite(dpr))
        dpr = 1;
    // Rounded up so that a fractional size keeps its last partial pixel: 17 at ratio 1.25 is
    // 21.25, so 22 pixels. The cap is applied before the conversion to int, which a huge product
    // would overflow.
    const int pixels = std::max(1, int(std::ceil(std::min(size * dpr, 4096.0))));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(dpr);
    // Drawn in black, then tinted as a whole, like the plain symbols.
    const QColor ink(Qt::black);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Converts the stroke from the 24-unit grid to logical pixels, so ring and glyph keep the same
    // proportions at any size.
    const double line = strokeWidth / 24 * size;
    if (symbol == QLatin1String("equal.circle")) {
        p.setPen(QPen(ink, line));
        p.setBrush(Qt::NoBrush);
        // Half the stroke lies outside the ellipse's outline, hence line / 2. At size 24 and
        // stroke 2 the inset is 3, and the ring's outer edge runs 2 units from the border.
        const double inset = line / 2 + size / 24 * 2;
        p.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
        const double inner = size * 0.7;
        const double at = (size - inner) / 2;
        // Calls renderFile, not render: render would take equal.circle for a composite again and
        // recurse.
        p.drawImage(QRectF(at, at, inner, inner),
                    renderFile(QStringLiteral("equal.circle"), inner, ink, dpr, strokeWidth));
    } else {
        p.drawImage(QRectF(0, 0, size, size),
                    renderFile(QStringLiteral("person.crop.rectangle"), size, ink, dpr, strokeWidth));
        // The badge sits on a cleared disc at the lower right corner.
        const double badge = size * 0.46;
        // At size 24 the badge is 11.04 wide and its centre lies at 18.48, so it touches the right
        // and bottom edges.
        const QPointF centre(size - badge / 2, size - badge / 2);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // One stroke width wider than the badge, which leaves a transparent gap between the cross
        // and the figure beneath it.
        p.drawEllipse(centre, badge / 2 + line, badge / 2 + line);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const double mark = badge * 0.8;
        // The width is scaled up because the cross is drawn smaller: at size 24 and stroke 2, mark
        // is 8.832 and the width passed is about 5.43, which comes out as 2 logical pixels again.
        p.drawImage(QRectF(centre.x() - mark / 2, centre.y() - mark / 2, mark, mark),
                    renderFile(QStringLiteral("xmark"), mark, ink, dpr, strokeWidth * size / mark));
    }
    // SourceIn keeps the alpha drawn so far and takes the colour from the fill. Tinting once at
    // the end keeps overlapping parts from looking denser in a translucent colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(0, 0, size, size), color);
    p.end();
    return out;
}

QImage render(const QString &symbol, double size, const QColor &color, qreal dpr, double strokeWidth)
{
    // A null result means a plain symbol or an unusable size; in the second case renderFile
    // rejects the size as well.
    if (QImage composite = renderComposite(symbol, size, color, dpr, strokeWidth); !composite.isNull())
        return composite;
    // The three dots are drawn as strokes of tiny circles: heavier, so the ellipsis
    // weighs as much as the symbols around it.
    if (symbol == QLatin1String("ellipsis"))
        strokeWidth = std::min(strokeWidth * 1.5, 3.6);
    // The crop glyph is drawn in a smaller square than its siblings: shown enlarged
    // (see renderFile) with a stroke thinned to match theirs.
    if (symbol == QLatin1String("crop"))
        strokeWidth /= kCropZoom;
    // From the default stroke of 2, ellipsis gets here with 3 and crop with 1.6, which the 1.25
    // enlargement in renderFile brings back to 2.
    return renderFile(symbol, size, color, dpr, strokeWidth);
}

// Renders a single SVG file without any composite or stroke adjustment. Returns a null image if
// the symbol is unknown, the size is unusable, or the file can't be opened or parsed.
QImage renderFile(const QString &symbol, double size, const QColor &color, qreal dpr, double strokeWidth)
{
    const QString path = resourcePath(symbol);
    if (path.isEmpty() || !(size > 0) || !std::isfinite(size)) {
        // Only a missing name is worth a warning; an empty size stays silent.
        if (path.isEmpty())
            qWarning("Icons: no icon for the symbol \"%s\"", qPrintable(symbol));
        return {};
    }
    if (!(dpr > 0) || !std::isfinite(dpr))
        dpr = 1;
    const int pixels = std::max(1, int(std::ceil(std::min(size * dpr, 4096.0))));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);

    RendererCache &c = cache();
    // Held until the function returns, because the shared renderer is also painted with below.
    // QMutex isn't recursive, so nothing called from here on may enter renderFile again.
    QMutexLocker lock(&c.mutex);
    // Size and colour are left out, since one renderer serves them all. QString::number keeps six
    // significant digits, so the badge's width gives the same key, 5.43478, at every size despite
    // tiny rounding differences.
    const QString key = symbol + QLatin1Char('@') + QString::number(strokeWidth);
    std::shared_ptr<QSvgRenderer> renderer = c.renderers.value(key);
    if (!renderer) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray svg = file.readAll();
        // Works on the SVG text and matches this exact attribute, so a file without it is drawn
        // unchanged. A width of zero or less keeps the file's own stroke.
        if (strokeWidth != 2.0 && strokeWidth > 0)
            svg.replace(QByteArray("stroke-width=\"2\""),
                        QByteArray("stroke-width=\"" + QByteArray::number(strokeWidth) + '"'));
        renderer = std::make_shared<QSvgRenderer>(svg);
        // A failed parse isn't stored, so the next call tries the file again.
        if (!renderer->isValid())
            return {};
        if (symbol == QLatin1String("crop")) {
            // A smaller view box enlarges the glyph: 24 / 1.25 is 19.2, so the box runs from 2.4
            // to 21.6 and the 14-unit glyph fills 17.5 of 24. Set before the renderer is cached,
            // so later calls find it in place.
            const double side = 24 / kCropZoom;
            renderer->setViewBox(QRectF(12 - side / 2, 12 - side / 2, side, side));
        }
        c.renderers.insert(key, renderer);
    }
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        // The rectangle is in device pixels, which holds only while the image still has ratio 1.
        renderer->render(&p, QRectF(0, 0, pixels, pixels));
        // Tint: keep the drawn coverage, replace its colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), color);
    }
    // Set after painting: earlier, the painter would have scaled its coordinates by the ratio.
    out.setDevicePixelRatio(dpr);
    return out;
}

} // namespace

bool contains(const QString &symbol)
{
    return index().contains(symbol);
}

QString resourcePath(const QString &symbol)
{
    // The static's initialiser registers the resources once, on the first call. renderFile gets
    // its path here before it opens the file, so the registration comes first.
    static const bool registered = (initIconResources(), true);
    Q_UNUSED(registered);
    const QString file = index().value(symbol);
    if (file.isEmpty())
        return {};
    return QStringLiteral(":/icons/") + file + QStringLiteral(".svg");
}

QImage image(const QString &symbol, double size, const QColor &color, qreal devicePixelRatio, double strokeWidth)
{
    return render(symbol, size, color, devicePixelRatio, strokeWidth);
}

QPixmap pixmap(const QString &symbol, double size, const QColor &color, qreal devicePixelRatio, double strokeWidth)
{
    return QPixmap::fromImage(render(symbol, size, color, devicePixelRatio, strokeWidth));
}

QIcon icon(const QString &symbol, double size, const QColor &color)
{
    QIcon result;
    QColor disabled = color;
    // Multiplies the colour's own alpha, so a colour at 0.5 is disabled at 0.2.
    disabled.setAlphaF(color.alphaF() * 0.4f);
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap normal = pixmap(symbol, size, color, dpr);
        // Gives up as a whole on the first failure, so a caller gets either both scales or a null
        // icon.
        if (normal.isNull())
            return {};
        result.addPixmap(normal, QIcon::Normal);
        result.addPixmap(pixmap(symbol, size, disabled, dpr), QIcon::Disabled);
    }
    return result;
}

void paint(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color, double strokeWidth)
{
    const double side = std::min(rect.width(), rect.height());
    if (!(side > 0))
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // Accounts for a zoomed painter: side 16 at ratio 2 under a zoom of 3 is rendered at 96
    // pixels. The floor of 1 used below keeps full resolution when the painter shrinks, or when a
    // quarter turn makes both factors 0.
    const qreal scale = std::max(painter.transform().m11(), painter.transform().m22());
    const QImage img = render(symbol, side, color, dpr * std::max<qreal>(scale, 1.0), strokeWidth);
    if (img.isNull())
        return;
    // On the device pixel grid (while the painter only translates), so the image
    // is copied rather than resampled.
    QPointF origin(rect.center().x() - side / 2, rect.center().y() - side / 2);
    const QTransform &t = painter.transform();
    if (t.type() <= QTransform::TxTranslate && dpr > 0) {
        // The painter's translation is added before rounding and taken off again, since drawImage
        // applies it itself. With no translation and ratio 2, an origin of 10.3 becomes 20.6,
        // rounds to 21 and ends as 10.5.
        const QPointF device = (origin + QPointF(t.dx(), t.dy())) * dpr;
        origin = QPointF(std::round(device.x()), std::round(device.y())) / dpr - QPointF(t.dx(), t.dy());
    }
    const QRectF target(origin, QSizeF(side, side));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, img);
    painter.restore();
}

} // namespace tovi::Icons
