// Tiles every render of a folder into one sheet per appearance, each picture
// captioned with its name, so a reviewer sees the whole set at once:
//   tovi_contact_sheet RENDER_DIR   →  RENDER_DIR/contact-sheet-light.png, -dark.png
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kCell = 240;
constexpr int kCaption = 30;
constexpr int kColumns = 6;

// Lays the renders out in the map's key order, so by name. An empty map succeeds without writing
// anything, so a sheet already at that path stays; false means the save failed.
bool writeSheet(const QString &path, const QMap<QString, QString> &renders, bool dark)
{
    if (renders.isEmpty())
        return true;
    // Rounds up so a partly filled last row gets its space: 7 renders give (7 + 5) / 6 = 2 rows.
    const int rows = int((renders.size() + kColumns - 1) / kColumns);
    QImage sheet(kColumns * kCell, rows * (kCell + kCaption), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(dark ? QColor(24, 24, 28) : QColor(250, 250, 252));
    QPainter p(&sheet);
    p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing | QPainter::TextAntialiasing);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    int index = 0;
    for (auto it = renders.cbegin(); it != renders.cend(); ++it, ++index) {
        // Index 7 lands in column 1 of row 1, at x 240 and y 270, since a row is the cell plus its
        // caption.
        const QRect cell((index % kColumns) * kCell, (index / kColumns) * (kCell + kCaption), kCell, kCell + kCaption);
        QImage image(it.value());
        // The loop still advances index, so an unreadable picture leaves an empty cell without a
        // caption.
        if (image.isNull())
            continue;
        image.setDevicePixelRatio(1);
        const QSize fitted = image.size().scaled(QSize(kCell - 16, kCell - 16), Qt::KeepAspectRatio);
        // Shrinks but never enlarges: 448×224 becomes 224×112, while 100×50 keeps its own size.
        const QSize shown = fitted.width() > image.width() ? image.size() : fitted;
        const QRect target(cell.left() + (kCell - shown.width()) / 2, cell.top() + (kCell - shown.height()) / 2,
                           shown.width(), shown.height());
        p.drawImage(target, image);
        p.setPen(dark ? QColor(200, 200, 206) : QColor(60, 60, 66));
        p.drawText(QRect(cell.left() + 4, cell.top() + kCell, kCell - 8, kCaption), Qt::AlignHCenter | Qt::AlignTop,
                   p.fontMetrics().elidedText(it.key(), Qt::ElideMiddle, kCell - 8));
    }
    p.end();
    return sheet.save(path);
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the application object, which picks its platform when constructed; it replaces
    // any value already set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovi_contact_sheet RENDER_DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // One picture per name: the 1× render where there is one, else the 2×.
    QMap<QString, QString> light, dark;
    for (const QFileInfo &file : dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        QString name = file.completeBaseName();
        // Sheets from an earlier run lie in the same folder and would otherwise be tiled into the
        // new ones.
        if (name.startsWith(QLatin1String("contact-sheet")))
            continue;
        // Read before the suffix is stripped, as both scales share one key afterwards.
        const bool twice = name.endsWith(QLatin1String("@2x"));
        name.remove(QRegularExpression(QStringLiteral("@[12]x$")));
        QMap<QString, QString> &sheet = name.contains(QLatin1String("dark")) ? dark : light;
        // Holds in either order: a 2× file only fills a gap, anything else replaces what is there.
        if (!sheet.contains(name) || !twice)
            sheet.insert(name, file.filePath());
    }
    // A failed light sheet stops the dark one from being written.
    const bool ok = writeSheet(dir.filePath(QStringLiteral("contact-sheet-light.png")), light, false)
                    && writeSheet(dir.filePath(QStringLiteral("contact-sheet-dark.png")), dark, true);
    std::printf("%lld light and %lld dark renders\n", static_cast<long long>(light.size()),
                static_cast<long long>(dark.size()));
    return ok ? 0 : 1;
}
