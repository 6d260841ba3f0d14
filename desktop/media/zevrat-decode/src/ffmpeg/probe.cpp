#include <zevrat/decode/probe.hpp>

#include <zevrat/avbind/format_context.hpp>
#include <zevrat/platform/folder.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

namespace zevrat::decode {

namespace {

    bool image_format(AVInputFormat const* format)
    {
        if (!format || !format->name)
            return false;
        std::string_view const name = format->name;
        return name == "image2" || name.ends_with("_pipe") || name == "gif" || name == "apng" || name == "webp";
    }

}

Result<Probe> probe(std::filesystem::path const& path)
{
    ZV_TRY_VOID(platform::open_regular_file(path, "Input file is not a regular file: " + path.string()));
    ZV_TRY(auto input, avbind::format::Input::open(path));
    Probe found;
    auto const* context = input.raw();
    found.still = image_format(context->iformat);
    int const streams = input.stream_count();
    std::vector<double> bases(static_cast<std::size_t>(streams), 0.0);
    for (int index = 0; index < streams; ++index) {
        auto const* stream = context->streams[index];
        bases[static_cast<std::size_t>(index)] = av_q2d(stream->time_base);
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            found.video = true;
            if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 && found.frame == 0.0)
                found.frame = 1.0 / av_q2d(stream->avg_frame_rate);
        }
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            found.audio = true;
    }
    double first = std::numeric_limits<double>::infinity();
    double last = 0.0;
    while (auto next = input.next_packet()) {
        if (!*next)
            return Error(std::move(*next).error());
        auto const& packet = next->value();
        auto const index = static_cast<std::size_t>(packet.stream_index());
        if (index >= bases.size())
            continue;
        std::int64_t const at = packet.pts() != AV_NOPTS_VALUE ? packet.pts() : packet.dts();
        if (at == AV_NOPTS_VALUE)
            continue;
        double const base = bases[index];
        first = std::min(first, static_cast<double>(at) * base);
        last = std::max(last, static_cast<double>(at + std::max<std::int64_t>(packet.duration(), 0)) * base);
        ++found.packets;
    }
    if (found.packets > 0)
        found.length = std::max(0.0, last - std::min(first, last));
    return found;
}

}
