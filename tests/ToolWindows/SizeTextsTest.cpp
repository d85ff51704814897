// Every window that shows a byte count writes it alike: the wheel's summary,
// the compress windows (pictures, PDFs, videos) and the conversion options.

#include "Foundation/ByteCount.h"
#include "Image/EditableImage.h"
#include "Settings/ConvertOptionsModel.h"
#include "ToolWindows/Image/CompressModel.h"
#include "ToolWindows/Media/VideoCompressModel.h"
#include "ToolWindows/PDF/PDFCompressModel.h"
#include "Wheel/WheelController.h"

#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace tovi;
using tovi::test::TempDir;

namespace {

template <typename F> bool waitFor(F &&done)
{
    QDeadlineTimer deadline(30'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(SizeTexts, EveryPlaceWritesAByteCountAlike)
{
    // Kilobytes are where formatters part ("2 KB", "1.5 kB"); a count near a
    // unit's end is where roundings part ("999.6 MB", "1 GB").
    const std::pair<qint64, const char *> counts[] = {
        {1'500, "2 KB"}, {999'600'000, "999.6 MB"}, {1'234'567'890, "1.23 GB"}};
    for (const auto &[bytes, text] : counts) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(formattedByteCount(bytes), QString::fromUtf8(text));
        // The wheel's summary of what is dragged.
        EXPECT_EQ(WheelController::summary(1, bytes), QString::fromUtf8(text));
        EXPECT_EQ(WheelController::summary(2, bytes), QStringLiteral("2 · ") + QString::fromUtf8(text));
        // The conversion options' estimate.
        ConvertOptionsModel options({QStringLiteral("/in/a.mov")}, OutputFormat::mov, OutputSettings::automatic(),
                                    [bytes](const QString &, const CancelToken &) -> VideoEstimate {
                                        return [bytes](const OutputSettings &) { return double(bytes); };
                                    });
        options.load();
        ASSERT_TRUE(waitFor([&] { return options.hasSources(); }));
        EXPECT_EQ(options.estimateText(), QStringLiteral("About ") + QString::fromUtf8(text));
    }

    // Files of 1,500 bytes in the compress windows.
    TempDir dir;
    const QString pdf = dir.write(QStringLiteral("a.pdf"), QByteArray(1500, 'x'));
    EXPECT_EQ(PDFCompressModel({pdf}).headerDetail(), QStringLiteral("2 KB"));
    EXPECT_EQ(PDFCompressModel({pdf, pdf}).headerDetail(), QStringLiteral("3 KB in total"));
    const QString video = dir.write(QStringLiteral("a.mp4"), QByteArray(1500, 'x'));
    EXPECT_EQ(VideoCompressModel({video, video}).originalSummary(), QStringLiteral("Original 3 KB"));

    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37) % 256, (y * 53) % 256, (x * y) % 256));
    ASSERT_TRUE(image.save(dir.file(QStringLiteral("a.jpg")), "JPEG", 95));
    const qint64 size = QFileInfo(dir.file(QStringLiteral("a.jpg"))).size();
    ASSERT_GE(size, 1000);
    ASSERT_LT(size, 999'500);
    EditorActions actions;
    CompressModel pictures({EditableImage::load(dir.file(QStringLiteral("a.jpg")))}, actions);
    EXPECT_EQ(pictures.headerDetail(), QStringLiteral("64 × 48 · %1 KB").arg(std::llround(double(size) / 1000)));
}
