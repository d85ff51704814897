/*
 * Pins the table of output formats: the raw names with their order, the file extensions, the
 * labels, and which formats count as audio or archives. Raw names are looked up exactly, while
 * extensions are matched loosely.
 */
#include "Foundation/OutputFormat.h"

#include <gtest/gtest.h>

using namespace tovi;

TEST(OutputFormat, RawValuesRoundTripInOrder)
{
    const QStringList expected = {"png", "jpg",  "webp", "heic", "tiff", "avif", "bmp", "gif", "pdf",    "docx",
                                  "txt", "rtf",  "html", "md",   "xlsx", "csv",  "tsv", "mp4", "mov",    "m4a",
                                  "wav", "aiff", "flac", "srt",  "vtt",  "zip",  "tar", "tgz", "extract"};
    // Stops the test on a mismatch, because the loop indexes both lists by the same number.
    ASSERT_EQ(int(Formats::all().size()), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Formats::rawValue(Formats::all()[i]), expected[i]);
        EXPECT_EQ(Formats::fromRawValue(expected[i]), Formats::all()[i]);
    }
    // The lookup respects case and takes raw names only: tgz is the raw name, tar.gz its
    // extension.
    EXPECT_FALSE(Formats::fromRawValue("PNG"));
    EXPECT_FALSE(Formats::fromRawValue("tar.gz"));
    EXPECT_FALSE(Formats::fromRawValue(""));
}

TEST(OutputFormat, ExtensionsLabelsAndMatches)
{
    EXPECT_EQ(Formats::fileExtension(OutputFormat::tgz), "tar.gz");
    EXPECT_EQ(Formats::fileExtension(OutputFormat::extract), "");
    EXPECT_EQ(Formats::label(OutputFormat::tgz), "TAR.GZ");
    EXPECT_EQ(Formats::label(OutputFormat::extract), "UNZIP");
    EXPECT_EQ(Formats::label(OutputFormat::webp), "WEBP");
    // Matching ignores case and accepts other spellings of an extension, but gz alone does not
    // count as tar.gz.
    EXPECT_TRUE(Formats::matchesExtension(OutputFormat::jpg, "JPEG"));
    EXPECT_TRUE(Formats::matchesExtension(OutputFormat::jpg, "jpe"));
    EXPECT_TRUE(Formats::matchesExtension(OutputFormat::aiff, "aif"));
    EXPECT_TRUE(Formats::matchesExtension(OutputFormat::md, "markdown"));
    EXPECT_FALSE(Formats::matchesExtension(OutputFormat::tgz, "gz"));
    EXPECT_TRUE(Formats::isAudioOnly(OutputFormat::flac));
    EXPECT_FALSE(Formats::isAudioOnly(OutputFormat::mp4));
    EXPECT_TRUE(Formats::isArchive(OutputFormat::tgz));
    // Although extract deals with archives, it does not produce one.
    EXPECT_FALSE(Formats::isArchive(OutputFormat::extract));
}
