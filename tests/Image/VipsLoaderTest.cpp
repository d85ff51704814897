#include "Image/EditableImage.h"
#include "Image/VipsSupport.h"
#include "support/ImageFixtures.h"
#include "support/MappedLibraries.h"
#include "support/TempDir.h"

#include <QFile>

#include <array>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// What goes wrong, as a bit mask: libraries mapped before the first call,
// first calls from several threads at once answering wrong, a picture not
// read or written, libraries not mapped after, libheif or libvips' HEIF module
// opened before a HEIF file is written or read (they serve HEIF alone), a
// module opened that serves nothing here.
int convertInAFreshProcess(const QString &png, const TempDir &dir)
{
    int failures = 0;
    for (const char *library : {"libvips.so", "libvips-cpp.so", "libheif.so"})
        failures |= mapped(library) ? 1 : 0;
    std::latch ready(4);
    std::array<int, 4> versions{};
    std::array<std::thread, 4> threads;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        threads[i] = std::thread([&, i] {
            ready.arrive_and_wait();
            versions[i] = vips_version(0);
        });
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        failures |= versions[i] == VIPS_MAJOR_VERSION ? 0 : 2;
    }
    const auto heifOpened = [] { return (mapped("libheif.so") ? 1 : 0) | (mapped("vips-heif.so") ? 2 : 0); };
    try {
        const EditableImage image = EditableImage::load(png);
        failures |= image.properties.pixelWidth == 6 && image.properties.pixelHeight == 4 ? 0 : 4;
        const auto writeAs = [&](ImageType type) {
            return EditableImage::write(image.pixels, dir.file(u"out." + image.pathExtension(type)), type, 0.9,
                                        image.properties.metadata);
        };
        // Options made here, deleted by the library.
        failures |= EditableImage::load(writeAs(ImageType::jpeg)).properties.pixelWidth == 6 ? 0 : 4;
        failures |= heifOpened() == 0 ? 0 : 16;
        // libheif's writer opens libheif alone; reading the HEIC back, libvips' HEIF module.
        const QString heic = writeAs(ImageType::heic);
        failures |= heifOpened() == 1 ? 0 : 16;
        // Known by its leading bytes, not by its name.
        const QString disguised = dir.file(u"heic-named.png"_qs);
        failures |= QFile::copy(heic, disguised) ? 0 : 4;
        failures |= EditableImage::load(disguised).properties.pixelWidth == 6 ? 0 : 4;
        failures |= heifOpened() == 3 ? 0 : 16;
    } catch (const Error &) {
        failures |= 4;
    }
    failures |= mapped("libvips.so") && mapped("libvips-cpp.so") ? 0 : 8;
    // Of libvips' modules only the HEIF one.
    for (const char *module : {"vips-magick.so", "vips-poppler.so", "vips-jxl.so", "vips-openslide.so"})
        failures |= mapped(module) ? 32 : 0;
    return failures;
}

} // namespace

// Run in a fresh process (the death-test child re-executes the binary), so
// nothing earlier in this one has reached libvips.
TEST(VipsLoader, TheLibrariesOpenOnTheFirstImageCallFromAnyThreadAndServeIt)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the image libraries are linked at start on this architecture";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const QString png = halves(dir, u"halves.png"_qs, 6, 4);
    EXPECT_EXIT(std::exit(convertInAFreshProcess(png, dir)), ::testing::ExitedWithCode(0), "");
}
