#include <gtest/gtest.h>

TEST(MarkdownOracle, Placeholder) {}
