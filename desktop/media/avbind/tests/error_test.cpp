#include <zevrat/avbind/error.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace zevrat::avbind;

namespace {

// Every named FFmpeg code converts to its kind and back, and displays as
// "AvbindError(<kind>:<code>)". The codes are FFmpeg's, written out, so a
// library whose codes moved shows up here.
TEST(AvbindError, NamedCodesConvertAndDisplay)
{
    struct Case {
        int code;
        ErrorKind kind;
        std::string_view text;
    };
    constexpr Case cases[] = {
        { -558323010, ErrorKind::Bug, "AvbindError(Bug:-558323010)" },
        { -541545794, ErrorKind::Bug2, "AvbindError(Bug2:-541545794)" },
        { -1313558101, ErrorKind::Unknown, "AvbindError(Unknown:-1313558101)" },
        { -733130664, ErrorKind::Experimental, "AvbindError(Experimental:-733130664)" },
        { -1397118274, ErrorKind::BufferTooSmall, "AvbindError(BufferTooSmall:-1397118274)" },
        { -541478725, ErrorKind::Eof, "AvbindError(Eof:-541478725)" },
        { -1414092869, ErrorKind::Exit, "AvbindError(Exit:-1414092869)" },
        { -542398533, ErrorKind::External, "AvbindError(External:-542398533)" },
        { -1094995529, ErrorKind::InvalidData, "AvbindError(InvalidData:-1094995529)" },
        { -1163346256, ErrorKind::PatchWelcome, "AvbindError(PatchWelcome:-1163346256)" },
        { -11, ErrorKind::Again, "AvbindError(Again:-11)" },
        { -1668179713, ErrorKind::InputChanged, "AvbindError(InputChanged:-1668179713)" },
        { -1668179714, ErrorKind::OutputChanged, "AvbindError(OutputChanged:-1668179714)" },
        { -1179861752, ErrorKind::BsfNotFound, "AvbindError(BsfNotFound:-1179861752)" },
        { -1128613112, ErrorKind::DecoderNotFound, "AvbindError(DecoderNotFound:-1128613112)" },
        { -1296385272, ErrorKind::DemuxerNotFound, "AvbindError(DemuxerNotFound:-1296385272)" },
        { -1129203192, ErrorKind::EncoderNotFound, "AvbindError(EncoderNotFound:-1129203192)" },
        { -1414549496, ErrorKind::OptionNotFound, "AvbindError(OptionNotFound:-1414549496)" },
        { -1481985528, ErrorKind::MuxerNotFound, "AvbindError(MuxerNotFound:-1481985528)" },
        { -1279870712, ErrorKind::FilterNotFound, "AvbindError(FilterNotFound:-1279870712)" },
        { -1330794744, ErrorKind::ProtocolNotFound, "AvbindError(ProtocolNotFound:-1330794744)" },
        { -1381258232, ErrorKind::StreamNotFound, "AvbindError(StreamNotFound:-1381258232)" },
        { -808465656, ErrorKind::HttpBadRequest, "AvbindError(HttpBadRequest:-808465656)" },
        { -825242872, ErrorKind::HttpUnauthorized, "AvbindError(HttpUnauthorized:-825242872)" },
        { -858797304, ErrorKind::HttpForbidden, "AvbindError(HttpForbidden:-858797304)" },
        { -875574520, ErrorKind::HttpNotFound, "AvbindError(HttpNotFound:-875574520)" },
        { -1482175736, ErrorKind::HttpOther4xx, "AvbindError(HttpOther4xx:-1482175736)" },
        { -1482175992, ErrorKind::HttpServerError, "AvbindError(HttpServerError:-1482175992)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const error = Error::from(c.code);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.text);
        EXPECT_EQ(Error::of(c.kind).code(), c.code);
    }
}

// Other system errors keep their number; only EAGAIN has a kind of its own.
TEST(AvbindError, OtherSystemErrorsKeepTheirNumber)
{
    auto const no_memory = Error::from(-12);
    EXPECT_EQ(no_memory.kind(), ErrorKind::Other);
    EXPECT_EQ(no_memory.errno_value(), 12);
    EXPECT_EQ(no_memory.message(), "AvbindError(Os(12, Cannot allocate memory):12)");

    auto const odd = Error::from(-123456);
    EXPECT_EQ(odd.kind(), ErrorKind::Other);
    EXPECT_EQ(odd.errno_value(), 123456);
}

Result<int> fails_with(int code)
{
    return Error::from(code);
}

Result<int> passes_through(int code)
{
    ZV_TRY(int value, fails_with(code));
    return value;
}

zevrat::Result<int> above_the_binding(int code)
{
    ZV_TRY(int value, fails_with(code), "Failed to read packet");
    return value;
}

zevrat::Result<int> above_without_context(int code)
{
    ZV_TRY(int value, fails_with(code));
    return value;
}

// Inside the binding an error keeps its kind through ZV_TRY; above it the
// error is an ordinary zevrat::Error that can carry context.
TEST(AvbindError, PropagatesThroughTry)
{
    EXPECT_TRUE(passes_through(-11).error().is(ErrorKind::Again));
    EXPECT_EQ(above_the_binding(-541478725).error().to_string(), "Failed to read packet: AvbindError(Eof:-541478725)");
    EXPECT_EQ(above_without_context(-11).error().to_string(), "AvbindError(Again:-11)");
}


// A user reads the words of each error in a text; the rest stays.
TEST(AvbindError, TextsInWords)
{
    EXPECT_EQ(in_words("other AvbindError(Os(28, No space left on device):28)"), "other No space left on device");
    EXPECT_EQ(in_words("Error reading packet: AvbindError(Eof:-541478725), then AvbindError(Os(27, File too large):27)"),
        "Error reading packet: End of file, then File too large");
    EXPECT_EQ(in_words(Error::from(-1094995529).message()), "Invalid data found when processing input");
    // A code out of range still gives the kind by its name.
    EXPECT_EQ(in_words("AvbindError(Eof:99999999999999999999) stays"), "Eof stays");
    EXPECT_EQ(in_words("nothing to change"), "nothing to change");
}

}

namespace zevrat::avbind {
namespace {

    // What a user reads of our errors: the system's or the library's
    // sentence in place of each debug form, the text around kept.
    TEST(AvbindError, InWordsReplacesEachDebugForm)
    {
        struct Case {
            char const* name;
            std::string input, expected;
        };
        Case const cases[] = {
            { "a full disk", "Failed to encode video sample: AvbindError(Os(28, No space left on device):28)",
                "Failed to encode video sample: No space left on device" },
            { "a named kind", "AvbindError(InvalidData:-1094995529)", "Invalid data found when processing input" },
            { "two in one text", "AvbindError(Eof:-541478725) then AvbindError(Os(27, File too large):27)",
                "End of file then File too large" },
            { "no error of ours", "Source not found: mic", "Source not found: mic" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(in_words(c.input), c.expected);
        }
    }

}
}
