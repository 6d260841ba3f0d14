#include <zevrat/rich_text/unicode.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace zevrat::rich_text;

// Every White_Space character separates words, and nothing else does: the
// zero-width space U+200B and the byte-order mark are not white space.
TEST(Unicode, SplitsAtEveryWhiteSpaceCharacter)
{
    std::string const separators[]
        = { "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x8a",
              "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80" };
    for (auto const& separator : separators) {
        SCOPED_TRACE(separator);
        std::string text = separator + "a" + separator + separator + "\xc3\xa9" + separator;
        auto words = unicode::split_white_space(text);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0], "a");
        EXPECT_EQ(words[1], "\xc3\xa9");
    }
    EXPECT_EQ(unicode::split_white_space("a\xe2\x80\x8b"
                                         "b\xef\xbb\xbf")
                  .size(),
        1u);
}

// Malformed bytes are never taken for white space and never read past.
TEST(Unicode, MalformedTextStaysInBounds)
{
    std::string_view truncated = "a \xe3\x80";
    auto words = unicode::split_white_space(truncated);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1], "\xe3\x80");
    EXPECT_EQ(unicode::trim(" \x80 "), "\x80");
    EXPECT_EQ(unicode::trim("\xe3\x80\x80\xe3\x80"), "\xe3\x80");
    EXPECT_EQ(unicode::count_scalars("\x80\x80"), 0u);
    EXPECT_EQ(unicode::byte_offset_of("h\xc3\xa9llo", 2), 3u);
}
