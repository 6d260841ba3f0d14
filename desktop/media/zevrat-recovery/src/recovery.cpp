#include <zevrat/recovery/recovery.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <system_error>

extern "C" {
#include <libavutil/avutil.h>
}

namespace zevrat::recovery {

namespace {

    namespace format = avbind::format;
    using avbind::MediaType;
    using avbind::Rational;
    using Clock = std::chrono::steady_clock;

    constexpr auto progress_interval = std::chrono::milliseconds(500);

    enum class Medium { Video, Audio };

    // The loop both copies share. Video packets are rescaled into the output
    // stream's time base (pts, dts and duration together); sound packets keep
    // the timestamps they were read with.
    Result<double> copy_packets(format::Input& input, format::Output& output, Medium medium,
        std::optional<rt::BroadcastSender<float>>& progress)
    {
        if (input.stream_count() != 1)
            return Error(fmt::format("Expected a single stream, found {}", input.stream_count()));
        auto stream = input.best(medium == Medium::Video ? MediaType::Video : MediaType::Audio);
        if (!stream)
            return Error(medium == Medium::Video ? "No video stream found" : "No audio stream found");
        Rational const input_base = stream->time_base();
        if (input_base.numerator == 0)
            return Error("No timebase found for input stream");
        double const expected_length = stream->duration() ? static_cast<double>(*stream->duration()) * input_base.as_double() : 0.0;

        ZV_TRY(auto out_stream, output.add_stream());
        out_stream.set_parameters(stream->parameters());
        out_stream.set_time_base(input_base);
        ZV_TRY_VOID(output.write_header());
        Rational const output_base = output.stream(out_stream.index()).time_base();
        if (medium == Medium::Video && output_base.numerator == 0)
            return Error("No timebase found for output stream");

        auto noted = Clock::now();
        std::uint64_t written = 0;
        double last_time = 0.0;
        double last_end = 0.0; // the last packet's end, when its duration is known
        while (auto next = input.next_packet()) {
            if (!*next)
                return Error("Error reading packet: " + next->error().message());
            auto& packet = next->value();
            if (packet.stream_index() != stream->index())
                continue;
            if (packet.is_corrupt())
                break;
            if (packet.pts() == AV_NOPTS_VALUE)
                return Error("No pts found");
            last_time = static_cast<double>(packet.pts()) * input_base.as_double();
            last_end = packet.duration() > 0
                ? static_cast<double>(packet.pts() + packet.duration()) * input_base.as_double()
                : 0.0;
            if (Clock::now() - noted > progress_interval) {
                if (progress && expected_length > 0.0)
                    (void)progress->send(static_cast<float>(last_time / expected_length));
                noted = Clock::now();
            }
            packet.set_stream(out_stream.index());
            if (medium == Medium::Video)
                packet.rescale_ts(input_base, output_base);
            ZV_TRY_VOID(packet.write_interleaved(output));
            ++written;
        }
        ZV_TRY_VOID(output.write_trailer());
        // Without a packet the duration would be 0 / 0 and an empty file
        // would stand in for the damaged one.
        if (written == 0)
            return Error("No packets could be recovered");
        // The file lasts to the end of its last packet; a packet without a
        // duration is given the average interval. A still screen's pictures
        // come seldom, so an average would run past the file's end.
        if (last_end > last_time)
            return last_end;
        return last_time + last_time / static_cast<double>(written);
    }

}

Result<double> recover_video(
    format::Input& input, format::Output& output, std::optional<rt::BroadcastSender<float>>& progress)
{
    return copy_packets(input, output, Medium::Video, progress);
}

Result<double> recover_audio(
    format::Input& input, format::Output& output, std::optional<rt::BroadcastSender<float>>& progress)
{
    return copy_packets(input, output, Medium::Audio, progress);
}

Result<double> recover(RecoveryArgs args)
{
    std::error_code error;
    auto const status = std::filesystem::status(args.input_path, error);
    if (error || !std::filesystem::exists(status))
        return Error("Input file does not exist");

    ZV_TRY(auto input, format::Input::open(args.input_path));
    // A take's media of the project: as private as the media it mends.
    ZV_TRY(auto output, format::Output::open(args.output_path, format::FileAccess::OwnerOnly));

    std::string const extension = args.input_path.extension().string();
    if (extension == ".mp4" || extension == ".mov")
        return recover_video(input, output, args.progress);
    if (extension == ".wav")
        return recover_audio(input, output, args.progress);
    return Error("Unsupported file type");
}

}
