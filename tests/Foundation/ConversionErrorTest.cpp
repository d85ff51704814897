/*
 * Pins the exact user-visible sentences that ConversionError's factories produce, including how
 * their arguments are inserted.
 */
#include "Foundation/ConversionError.h"

#include <gtest/gtest.h>

using namespace tovi;

TEST(ConversionError, Texts)
{
    // The two format names are joined first, then placed into the sentence.
    EXPECT_EQ(ConversionError::unsupported(ConversionError::unsupportedPair("PPTX", "PDF")).description(),
              QString::fromUtf8("This conversion isn’t supported: PPTX to PDF."));
    // Only the last path component is shown, spaces in the folder notwithstanding.
    EXPECT_EQ(ConversionError::unreadable("/tmp/a b/Photo.heic").description(),
              QString::fromUtf8("“Photo.heic” couldn’t be read."));
    EXPECT_EQ(ConversionError::failed("Exactly this.").description(), "Exactly this.");
    // An argument holding a marker is inserted as is.
    EXPECT_EQ(ConversionError::unsupported(ConversionError::unsupportedPair("%2", "X")).description(),
              QString::fromUtf8("This conversion isn’t supported: %2 to X."));
}
