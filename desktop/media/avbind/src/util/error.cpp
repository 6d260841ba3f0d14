/*
 * Translates between FFmpeg's integer error codes and ErrorKind, and turns the debug form of an
 * error into a sentence for users. One table, named, serves the lookups in both directions as well
 * as the printed names. The Error constructor builds the message through display, and in_words
 * later finds that form inside longer texts, so display and the regular expression in in_words
 * have to change together.
 */
#include <zevrat/avbind/error.hpp>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <regex>

extern "C" {
#include <libavutil/error.h>
}

namespace zevrat::avbind {

namespace {

    // Ties a kind to its FFmpeg code and its printed name; a kind without a row prints as "Other".
    struct Named {
        ErrorKind kind;
        int code;
        std::string_view name;
    };

    // The named kinds with their FFmpeg codes, in the enumeration's order.
    constexpr std::array<Named, 28> named = { {
        { ErrorKind::Bug, AVERROR_BUG, "Bug" },
        { ErrorKind::Bug2, AVERROR_BUG2, "Bug2" },
        { ErrorKind::Unknown, AVERROR_UNKNOWN, "Unknown" },
        { ErrorKind::Experimental, AVERROR_EXPERIMENTAL, "Experimental" },
        { ErrorKind::BufferTooSmall, AVERROR_BUFFER_TOO_SMALL, "BufferTooSmall" },
        { ErrorKind::Eof, AVERROR_EOF, "Eof" },
        { ErrorKind::Exit, AVERROR_EXIT, "Exit" },
        { ErrorKind::External, AVERROR_EXTERNAL, "External" },
        { ErrorKind::InvalidData, AVERROR_INVALIDDATA, "InvalidData" },
        { ErrorKind::PatchWelcome, AVERROR_PATCHWELCOME, "PatchWelcome" },
        { ErrorKind::Again, AVERROR(EAGAIN), "Again" },
        { ErrorKind::InputChanged, AVERROR_INPUT_CHANGED, "InputChanged" },
        { ErrorKind::OutputChanged, AVERROR_OUTPUT_CHANGED, "OutputChanged" },
        { ErrorKind::BsfNotFound, AVERROR_BSF_NOT_FOUND, "BsfNotFound" },
        { ErrorKind::DecoderNotFound, AVERROR_DECODER_NOT_FOUND, "DecoderNotFound" },
        { ErrorKind::DemuxerNotFound, AVERROR_DEMUXER_NOT_FOUND, "DemuxerNotFound" },
        { ErrorKind::EncoderNotFound, AVERROR_ENCODER_NOT_FOUND, "EncoderNotFound" },
        { ErrorKind::OptionNotFound, AVERROR_OPTION_NOT_FOUND, "OptionNotFound" },
        { ErrorKind::MuxerNotFound, AVERROR_MUXER_NOT_FOUND, "MuxerNotFound" },
        { ErrorKind::FilterNotFound, AVERROR_FILTER_NOT_FOUND, "FilterNotFound" },
        { ErrorKind::ProtocolNotFound, AVERROR_PROTOCOL_NOT_FOUND, "ProtocolNotFound" },
        { ErrorKind::StreamNotFound, AVERROR_STREAM_NOT_FOUND, "StreamNotFound" },
        { ErrorKind::HttpBadRequest, AVERROR_HTTP_BAD_REQUEST, "HttpBadRequest" },
        { ErrorKind::HttpUnauthorized, AVERROR_HTTP_UNAUTHORIZED, "HttpUnauthorized" },
        { ErrorKind::HttpForbidden, AVERROR_HTTP_FORBIDDEN, "HttpForbidden" },
        { ErrorKind::HttpNotFound, AVERROR_HTTP_NOT_FOUND, "HttpNotFound" },
        { ErrorKind::HttpOther4xx, AVERROR_HTTP_OTHER_4XX, "HttpOther4xx" },
        { ErrorKind::HttpServerError, AVERROR_HTTP_SERVER_ERROR, "HttpServerError" },
    } };

    // A code outside the table is treated as a negated errno: -12 gives the number 12 and
    // "AvbindError(Os(12, Cannot allocate memory):12)". A named kind keeps its signed code, as in
    // "AvbindError(Eof:-541478725)".
    std::string display(ErrorKind kind, int code)
    {
        if (kind == ErrorKind::Other) {
            int const number = -code;
            return fmt::format("AvbindError(Os({}, {}):{})", number, std::strerror(number), number);
        }
        return fmt::format("AvbindError({}:{})", kind_name(kind), code);
    }

}

// Walks the matches from left to right and copies the text between them unchanged. The iterator
// rest marks how far the input has been consumed, so a text without a match comes back whole.
std::string in_words(std::string_view text)
{
    // Group 1 is the system's sentence and takes part only in the Os form; group 2 is the code.
    // Group 1 cannot contain a closing parenthesis. Being static, the pattern is compiled once.
    static std::regex const ours(R"(AvbindError\((?:Os\(-?[0-9]+, ([^)]*)\)|[A-Za-z0-9]+):(-?[0-9]+)\))");
    std::string out;
    auto rest = text.begin();
    for (std::regex_iterator<std::string_view::const_iterator> found(text.begin(), text.end(), ours), end;
         found != end; ++found) {
        auto const& match = *found;
        out.append(rest, match[0].first);
        // The Os form already carries its sentence, so "AvbindError(Os(28, No space left on
        // device):28)" becomes "No space left on device" without a lookup.
        if (match[1].matched) {
            out.append(match[1].first, match[1].second);
        } else {
            char sentence[AV_ERROR_MAX_STRING_SIZE] = {};
            int const code = std::stoi(match[2].str());
            if (av_strerror(code, sentence, sizeof sentence) == 0)
                out += sentence;
            else
                out.append(match[0].first, match[0].second);
        }
        rest = match[0].second;
    }
    out.append(rest, text.end());
    return out;
}

std::string_view kind_name(ErrorKind kind)
{
    for (auto const& entry : named)
        if (entry.kind == kind)
            return entry.name;
    return "Other";
}

Error::Error(ErrorKind kind, int code)
    : zevrat::Error(display(kind, code))
    , m_kind(kind)
    , m_code(code)
{
}

// A code without a row becomes Other and keeps its number. EAGAIN is the one errno that has a row,
// so it becomes Again.
Error Error::from(int code)
{
    for (auto const& entry : named)
        if (entry.code == code)
            return Error(entry.kind, code);
    return Error(ErrorKind::Other, code);
}

Error Error::of(ErrorKind kind)
{
    for (auto const& entry : named)
        if (entry.kind == kind)
            return Error(kind, entry.code);
    // Other has no row and so no single code; asking for it yields EINVAL.
    return Error(ErrorKind::Other, AVERROR(EINVAL));
}

}
