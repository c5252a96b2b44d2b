/*
 * Checks the UTF-8 helpers: strict validation, lossy decoding that puts in a replacement
 * character, and trimming of Unicode white space at both ends.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"

namespace varnelo {
namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases{
        {"", true},
        {"plain ascii", true},
        {"启动器", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE5\x90", false},          // truncated
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

// A maximal invalid stretch, such as the first two bytes of a three-byte sequence, becomes one
// U+FFFD (EF BF BD). Valid text passes through unchanged.
TEST(Utf8, LossyDecodingReplacesEachBadStretchOnce) {
    EXPECT_EQ(utf8_lossy("ab\xFF"
                         "c"),
              "ab\xEF\xBF\xBD"
              "c");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(utf8_lossy("\xE5\x90z"), "\xEF\xBF\xBDz");
    EXPECT_EQ(utf8_lossy("启动"), "启动");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("  \t\n abc \r\n"), "abc");
    // U+3000, U+00A0 and U+2003 are white space and are trimmed. The inner ASCII space between x
    // and y is kept.
    EXPECT_EQ(trim("\u3000\u00A0x y\u2003"), "x y");
    EXPECT_EQ(trim(" \u200B "), "\u200B");  // a zero-width space is not white space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
}

}  // namespace
}  // namespace varnelo
