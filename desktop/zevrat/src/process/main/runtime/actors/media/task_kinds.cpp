/*
 * Turns the arguments and results of the waveform and thumbnail tasks into JSON, and reads the
 * results back. Each `write` override forwards to a `write_fields` template, so the text form and
 * the value form of a type have the same members in the same order. `results_registry` pairs each
 * result's type name with its reader. The readers look up the member names the writers emit, so a
 * member renamed on one side alone makes stored results unreadable.
 */
#include "process/main/runtime/actors/media/task_kinds.hpp"

#include <zevrat/json/value.hpp>
#include <zevrat/json/writers.hpp>

#include <array>

namespace zevrat::process::main::runtime::actors::media {

namespace {

    // Bytes go out as an array of plain numbers, not as a string: the bytes 0 and 255 become
    // [0,255]. `read_bytes` accepts this form only.
    template<typename Sink> void write_bytes(Sink& sink, std::vector<std::uint8_t> const& bytes)
    {
        sink.begin_array();
        for (auto byte : bytes)
            sink.u64(byte);
        sink.end_array();
    }

    // "format" is a constant because `Thumbnail` has no such field; `read_thumbnail` refuses any
    // other value, so the two literals must change together.
    template<typename Sink> void write_thumbnail(Sink& sink, Thumbnail const& thumbnail)
    {
        sink.begin_object();
        sink.key("format");
        sink.string("JPEG");
        sink.key("bytes");
        write_bytes(sink, thumbnail.bytes);
        sink.key("width");
        sink.u64(thumbnail.width);
        sink.key("height");
        sink.u64(thumbnail.height);
        sink.end_object();
    }

    Error member_error(std::string_view type, std::string_view member)
    {
        return Error(std::string(type) + ": missing or invalid field `" + std::string(member) + "`");
    }

    // Takes a pointer so that a failed `find` can be passed straight in: null gives the same error
    // as a wrong kind. One bad element fails the whole array, and an empty array gives an empty
    // vector.
    Result<std::vector<std::uint8_t>> read_bytes(json::Value const* value, std::string_view type, std::string_view member)
    {
        if (!value || value->kind() != json::Kind::Array)
            return member_error(type, member);
        std::vector<std::uint8_t> bytes;
        bytes.reserve(value->as_array().size());
        for (auto const& item : value->as_array()) {
            // The kind is tested before `as_u64` is called, and the range before the cast below,
            // which would otherwise turn 256 into 0.
            if (item.kind() != json::Kind::U64 || item.as_u64() > 255)
                return member_error(type, member);
            bytes.push_back(std::uint8_t(item.as_u64()));
        }
        return bytes;
    }

    Result<std::uint32_t> read_u32(json::Value const* value, std::string_view type, std::string_view member)
    {
        // The limit is the largest 32-bit value: 4294967295 passes, while 4294967296 is an error
        // instead of being cut to 0.
        if (!value || value->kind() != json::Kind::U64 || value->as_u64() > 0xffffffffu)
            return member_error(type, member);
        return std::uint32_t(value->as_u64());
    }

    Result<std::unique_ptr<task::TaskResult>> read_waveform(json::Value const& members)
    {
        ZV_TRY(auto bytes, read_bytes(members.find("waveform"), "ComputeWaveformTaskResult", "waveform"));
        return std::unique_ptr<task::TaskResult>(std::make_unique<ComputeWaveformTaskResult>(std::move(bytes)));
    }

    // Errors for the nested members carry the outer result's type name, so a bad width reads
    // "ComputeThumbnailTaskResult: missing or invalid field `width`". Members not looked up here
    // are ignored.
    Result<std::unique_ptr<task::TaskResult>> read_thumbnail(json::Value const& members)
    {
        constexpr std::string_view type = "ComputeThumbnailTaskResult";
        auto const* thumbnail = members.find("thumbnail");
        if (!thumbnail || thumbnail->kind() != json::Kind::Object)
            return member_error(type, "thumbnail");
        auto const* format = thumbnail->find("format");
        if (!format || format->kind() != json::Kind::String || format->as_string() != "JPEG")
            return member_error(type, "format");
        Thumbnail out;
        ZV_TRY(out.bytes, read_bytes(thumbnail->find("bytes"), type, "bytes"));
        ZV_TRY(out.width, read_u32(thumbnail->find("width"), type, "width"));
        ZV_TRY(out.height, read_u32(thumbnail->find("height"), type, "height"));
        return std::unique_ptr<task::TaskResult>(std::make_unique<ComputeThumbnailTaskResult>(std::move(out)));
    }

}

namespace {

    template<typename Sink> void write_fields(Sink& sink, ComputeWaveformTaskArgs const& args)
    {
        sink.begin_object();
        sink.key("path");
        sink.string(args.path);
        sink.end_object();
    }

    template<typename Sink> void write_fields(Sink& sink, ComputeThumbnailTaskArgs const& args)
    {
        sink.begin_object();
        sink.key("path");
        sink.string(args.path);
        sink.key("time");
        sink.f64(args.time);
        sink.end_object();
    }

    template<typename Sink> void write_fields(Sink& sink, ComputeWaveformTaskResult const& result)
    {
        sink.begin_object();
        sink.key("waveform");
        write_bytes(sink, result.waveform);
        sink.end_object();
    }

    template<typename Sink> void write_fields(Sink& sink, ComputeThumbnailTaskResult const& result)
    {
        sink.begin_object();
        sink.key("thumbnail");
        write_thumbnail(sink, result.thumbnail);
        sink.end_object();
    }

}

// A virtual function cannot be a template, hence one override for each sink type.
void ComputeWaveformTaskArgs::write(json::TextSink& sink) const { write_fields(sink, *this); }
void ComputeWaveformTaskArgs::write(json::ValueSink& sink) const { write_fields(sink, *this); }
void ComputeThumbnailTaskArgs::write(json::TextSink& sink) const { write_fields(sink, *this); }
void ComputeThumbnailTaskArgs::write(json::ValueSink& sink) const { write_fields(sink, *this); }
void ComputeWaveformTaskResult::write(json::TextSink& sink) const { write_fields(sink, *this); }
void ComputeWaveformTaskResult::write(json::ValueSink& sink) const { write_fields(sink, *this); }
void ComputeThumbnailTaskResult::write(json::TextSink& sink) const { write_fields(sink, *this); }
void ComputeThumbnailTaskResult::write(json::ValueSink& sink) const { write_fields(sink, *this); }

// Only results have readers here; arguments are written but not read back. The names must equal
// what each result's `type_name()` returns.
task::TaskValueRegistry<task::TaskResult> const& results_registry()
{
    static constexpr std::array<task::TaskRegistration<task::TaskResult>, 2> registrations { {
        { "ComputeThumbnailTaskResult", &read_thumbnail },
        { "ComputeWaveformTaskResult", &read_waveform },
    } };
    // Built on the first call and shared afterwards; the table is static too, so it lives as long
    // as the registry that is given it.
    static task::TaskValueRegistry<task::TaskResult> const registry("TaskResult", registrations);
    return registry;
}

}
