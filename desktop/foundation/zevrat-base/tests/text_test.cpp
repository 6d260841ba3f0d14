#include <zevrat/base/text.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat {
namespace {

    bool is_utf8(std::string_view text)
    {
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < text.size();) {
            int length = decode_utf8(text, i, cp);
            if (length == 0)
                return false;
            i += static_cast<std::size_t>(length);
        }
        return true;
    }

    // A path's bytes become text that is valid UTF-8 and come back exact;
    // a path that is UTF-8 and holds no code point of U+F780 to U+F7FF is
    // its own text, so that paths kept before read the same.
    TEST(PathText, BytesRoundTrip)
    {
        struct Case {
            std::string_view name, bytes, text;
        };
        Case const cases[] {
            { "ascii", "/home/u/Talk", "/home/u/Talk" },
            { "utf-8", "/home/u/Caf\xc3\xa9/\xe6\x97\xa5/\xf0\x9f\x8e\xa5", "/home/u/Caf\xc3\xa9/\xe6\x97\xa5/\xf0\x9f\x8e\xa5" },
            { "a stray byte", "bad\xff name", "bad\xef\x9f\xbf name" },
            { "bytes in a row", "\xfe\x80", "\xef\x9f\xbe\xef\x9e\x80" },
            { "a cut sequence", "a\xc3", "a\xef\x9f\x83" },
            { "an encoded surrogate", "\xed\xa0\x80", "\xef\x9f\xad\xef\x9e\xa0\xef\x9e\x80" },
            // A code point that stands for a byte, present in the path
            // itself, is written byte by byte.
            { "a literal U+F7FF", "x\xef\x9f\xbf", "x\xef\x9f\xaf\xef\x9e\x9f\xef\x9e\xbf" },
            { "the code point before the range", "\xef\x9d\xbf", "\xef\x9d\xbf" },
            { "the code point after the range", "\xef\xa0\x80", "\xef\xa0\x80" },
            { "empty", "", "" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto text = path_bytes_to_text(c.bytes);
            EXPECT_EQ(text, c.text);
            EXPECT_TRUE(is_utf8(text));
            EXPECT_EQ(path_text_to_bytes(text), c.bytes);
        }
        // Every single byte and every pair of bytes.
        for (int a = 1; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                std::string bytes { char(a), char(b) };
                if (b == 0)
                    bytes.pop_back();
                auto text = path_bytes_to_text(bytes);
                ASSERT_TRUE(is_utf8(text)) << a << " " << b;
                ASSERT_EQ(path_text_to_bytes(text), bytes) << a << " " << b;
            }
        }
    }

}
}
