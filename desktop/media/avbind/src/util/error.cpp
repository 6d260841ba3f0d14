#include <zevrat/avbind/error.hpp>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <regex>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace zevrat::avbind {

namespace {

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

    std::string display(ErrorKind kind, int code)
    {
        if (kind == ErrorKind::Other) {
            int const number = -code;
            return fmt::format("AvbindError(Os({}, {}):{})", number, std::strerror(number), number);
        }
        return fmt::format("AvbindError({}:{})", kind_name(kind), code);
    }

}

std::string in_words(std::string_view text)
{
    // The two display forms above: the system's words inside, or a kind
    // whose words FFmpeg gives for its code.
    static std::regex const form(R"(AvbindError\((?:Os\((\d+), ([^)]*)\)|(\w+)):(-?\d+)\))");
    std::string out;
    std::string const whole(text);
    auto last = whole.cbegin();
    for (std::sregex_iterator it(whole.cbegin(), whole.cend(), form), end; it != end; ++it) {
        auto const& match = *it;
        out.append(last, match[0].first);
        if (match[2].matched) {
            out += match[2].str();
        } else {
            char words[AV_ERROR_MAX_STRING_SIZE] = {};
            auto const digits = match[4].str();
            int code = 0;
            auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), code);
            if (parsed.ec == std::errc() && av_strerror(code, words, sizeof words) == 0)
                out += words;
            else
                out += match[3].str();
        }
        last = match[0].second;
    }
    out.append(last, whole.cend());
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
    return Error(ErrorKind::Other, AVERROR(EINVAL));
}

}
