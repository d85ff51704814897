#include "Convert/ArchiveExtraction.h"
#include "Convert/PackageZip.h"
#include "Convert/TextPDF.h"
#include "PDF/PopplerDocument.h"
#include "support/MappedLibraries.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

// Each test runs its check in a fresh process (the death-test child
// re-executes the binary), so nothing earlier in this one has reached the
// libraries. The child's exit code is a bit mask of what went wrong.

namespace {

// Libraries mapped before the first call, the page not read or rendered,
// libraries not mapped after.
int readPdfInAFreshProcess(const QString &pdf)
{
    int failures = 0;
    failures |= mapped("libpoppler-cpp.so") || mapped("libpoppler.so") ? 1 : 0;
    const std::unique_ptr<PopplerDocument> document = PopplerDocument::open(pdf);
    if (!document)
        return failures | 2;
    failures |= document->pageCount() == 1 && document->pageText(0).contains(u"lazy poppler") ? 0 : 2;
    failures |= document->render(0, 36).isNull() ? 2 : 0;
    failures |= mapped("libpoppler-cpp.so") && mapped("libpoppler.so") ? 0 : 4;
    return failures;
}

// Libraries mapped before their first call, an entry or member not read,
// libraries not mapped after theirs (each group opens on its own).
int readArchiveInAFreshProcess(const QString &zip, const QString &folder)
{
    int failures = 0;
    failures |= mapped("libzip.so") || mapped("libarchive.so") ? 1 : 0;
    failures |= PackageZip::readEntry(u"notes/a.txt"_qs, zip) == QByteArray("first") ? 0 : 2;
    failures |= mapped("libzip.so") && !mapped("libarchive.so") ? 0 : 4;
    try {
        const ArchiveExtraction::Source source(zip);
        failures |= ArchiveExtraction::unpack(source, folder, {}).empty() ? 0 : 2;
    } catch (const Error &) {
        failures |= 2;
    }
    QFile member(folder + u"/notes/a.txt");
    failures |= member.open(QIODevice::ReadOnly) && member.readAll() == "first" ? 0 : 2;
    failures |= mapped("libarchive.so") ? 0 : 4;
    return failures;
}

} // namespace

TEST(LibraryLoading, PopplerOpensOnTheFirstPdfCallAndServesIt)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "poppler is linked at start on this architecture";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const QString pdf = PlainTextPDF::write(u"lazy poppler"_qs, dir.file(u"page.pdf"_qs));
    EXPECT_EXIT(std::exit(readPdfInAFreshProcess(pdf)), ::testing::ExitedWithCode(0), "");
}

TEST(LibraryLoading, LibzipAndLibarchiveOpenOnTheirFirstCallsAndServeThem)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "libzip and libarchive are linked at start on this architecture";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const QString zip =
        PackageZip::zip({{u"notes/a.txt"_qs, "first"}, {u"b.txt"_qs, "second"}}, dir.file(u"notes.zip"_qs), {});
    ASSERT_TRUE(QDir().mkpath(dir.file(u"out"_qs)));
    EXPECT_EXIT(std::exit(readArchiveInAFreshProcess(zip, dir.file(u"out"_qs))), ::testing::ExitedWithCode(0), "");
}
