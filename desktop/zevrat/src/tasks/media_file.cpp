/*
 * Vets recordings before and after they are read, by opening, decoding and measuring them. A list
 * of medias goes through `check_media_recordings`, which turns each into an expectation and asks
 * `check_recording`. That one answers from a memo shared by the whole process, or runs `check_now`
 * and keeps its answer. The size noted there travels in `CheckedRecording`, and
 * `check_still_whole` compares it with the file's size once the reading is over, so the two calls
 * belong around the read.
 */
#include <zevrat/tasks/media_file.hpp>

#include <zevrat/decode/decoder.hpp>
#include <zevrat/decode/probe.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/base/text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace zevrat::tasks {

namespace {

    std::string not_regular_text(std::filesystem::path const& path)
    {
        return "Media file is not a regular file: " + path.string();
    }

    // Asks for zero bytes from the start of the file, since only the size that comes with them is
    // wanted; a path that is not a regular file fails here with the same text as in
    // `open_media_file`.
    Result<std::uint64_t> size_of(std::filesystem::path const& path)
    {
        ZV_TRY(auto start, platform::read_file_start(path, 0, not_regular_text(path)));
        return start.size;
    }

    // The steps run from cheap to costly: size, first sample, then the probe, whose answers the
    // kind and length checks need. The first failure ends it, so a file with several faults
    // reports one.
    Result<CheckedRecording> check_now(std::filesystem::path const& path, RecordingExpectation const& expected)
    {
        ZV_TRY(auto size, size_of(path));
        if (size == 0)
            return Error(fmt::format("Recording {} is empty", path.string()));
        auto undecodable = [&](Error const& error) {
            return Error(fmt::format("Recording {} cannot be decoded: {}", path.string(), error.to_string()));
        };
        decode::DecoderOptions options;
        options.path = path;
        auto decoder = decode::create_decoder(std::move(options));
        if (decoder.is_error())
            return undecodable(decoder.error());
        auto first = decoder.value()->read();
        if (first.is_error())
            return undecodable(first.error());
        // A container can open without error and still end before its first sample.
        if (std::holds_alternative<decode::output::End>(first.value()))
            return Error(fmt::format("Recording {} cannot be decoded: it holds no picture or sound", path.string()));
        // The first decoder is released before the probe goes over the same path.
        decoder.value().reset();
        auto probed = decode::probe(path);
        if (probed.is_error())
            return undecodable(probed.error());
        auto const& probe = probed.value();
        using Kind = RecordingExpectation::Kind;
        if (expected.kind == Kind::Video && (!probe.video || probe.still))
            return Error(fmt::format("Recording {} holds no picture", path.string()));
        if (expected.kind == Kind::Audio && !probe.audio)
            return Error(fmt::format("Recording {} holds no sound", path.string()));
        if (expected.duration && std::isfinite(*expected.duration)) {
            // With frames of 0.04 s the slack is 0.25 s, so 9.8 s passes for an expected 10 s and
            // 9.7 s fails; with frames of 0.5 s the slack is 0.5 s and 9.7 s passes too.
            double const slack = std::max(length_tolerance, probe.frame);
            if (std::abs(probe.length - *expected.duration) > slack)
                return Error(fmt::format("Recording {} lasts {:.2f} s where its take recorded {:.2f} s", path.string(),
                    probe.length, *expected.duration));
        }
        return CheckedRecording { path, size };
    }

    // Answers by the file as it was when checked; a file changed since has
    // another identity and is read again.
    struct Memo {
        using Key = std::tuple<std::string, std::string, int, double>;
        std::mutex mutex;
        // Failures are kept as well as successes. Read and changed only under `mutex`.
        std::map<Key, Result<CheckedRecording>> answers;
    };

    Memo& memo()
    {
        static Memo kept;
        return kept;
    }

    // On reaching this many answers the whole map is emptied, which costs repeated checks but
    // never a wrong answer.
    constexpr std::size_t memo_limit = 512;

}

RecordingExpectation expectation_of(store::Media const& media)
{
    RecordingExpectation expected;
    expected.kind = media.kind == store::MediaKind::Video ? RecordingExpectation::Kind::Video
                                                          : RecordingExpectation::Kind::Audio;
    // In any other status the length is left out, and `check_now` then skips the length
    // comparison.
    bool const recorded = media.status.is<store::MediaStatus::Ready>() || media.status.is<store::MediaStatus::Error>();
    if (recorded && media.duration && *media.duration > 0)
        expected.duration = media.duration;
    return expected;
}

Result<platform::OwnedHandle> open_media_file(std::filesystem::path const& path)
{
    return platform::open_regular_file(path, not_regular_text(path));
}

std::optional<std::string> recording_identity(std::filesystem::path const& path)
{
    auto identity = platform::file_identity(path);
    // The suffix becomes part of the identity, so a file that stops or starts being openable no
    // longer compares equal to its earlier self.
    if (identity && open_media_file(path).is_error())
        *identity += " unopened";
    return identity;
}

Result<CheckedRecording> check_recording(std::filesystem::path const& path, RecordingExpectation const& expected)
{
    auto before = recording_identity(path);
    // One that does not open says why in its own words, each time.
    if (!before || before->ends_with(" unopened"))
        return check_now(path, expected);
    // The expectation belongs to the key because one file can pass as `Video` and fail as `Audio`;
    // -1.0 stands for no expected length.
    Memo::Key key { path.string(), *before, static_cast<int>(expected.kind), expected.duration.value_or(-1.0) };
    {
        std::lock_guard lock(memo().mutex);
        if (auto found = memo().answers.find(key); found != memo().answers.end())
            return found->second;
    }
    // Runs without the lock, so a long read does not hold up checks of other files. Two threads
    // may check the same file at once; the later answer then replaces the earlier.
    auto answer = check_now(path, expected);
    // Kept only for a file that did not change while it was read.
    if (recording_identity(path) == before) {
        std::lock_guard lock(memo().mutex);
        if (memo().answers.size() >= memo_limit)
            memo().answers.clear();
        memo().answers.insert_or_assign(std::move(key), answer);
    }
    return answer;
}

Result<std::vector<CheckedRecording>> check_media_recordings(std::vector<store::Media const*> const& medias)
{
    std::vector<CheckedRecording> checked;
    std::vector<std::string> ids;
    std::string failures;
    auto fail = [&](std::string reason) { failures += (failures.empty() ? "" : "; ") + std::move(reason); };
    for (auto const* media : medias) {
        // Null entries are skipped, and a media listed twice is checked and reported once.
        if (!media || std::find(ids.begin(), ids.end(), media->id) != ids.end())
            continue;
        ids.push_back(media->id);
        if (!media->location) {
            auto const* failed = media->status.get_if<store::MediaStatus::Error>();
            fail(fmt::format("Recording of media '{}' has no file{}", media->id, failed ? ": " + failed->error : ""));
            continue;
        }
        std::filesystem::path const path(path_text_to_bytes(*media->location));
        auto recording = check_recording(path, expectation_of(*media));
        if (recording.is_error())
            fail(recording.error().to_string());
        else
            checked.push_back(std::move(recording).value());
    }
    // One failure withholds the whole list, even the recordings that passed; an empty input gives
    // an empty list.
    if (!failures.empty())
        return Error("Recordings cannot be read: " + failures);
    return checked;
}

Result<void> check_still_whole(CheckedRecording const& recording)
{
    auto now = size_of(recording.path);
    if (now.is_error())
        return Error(fmt::format(
            "Recording {} went away while it was exported: {}", recording.path.string(), now.error().to_string()));
    // A file that grew passes: checked at 1000 bytes, 1200 is accepted and 999 is refused.
    if (now.value() < recording.size)
        return Error(fmt::format("Recording {} was cut while it was exported: it held {} bytes and now holds {}",
            recording.path.string(), recording.size, now.value()));
    return {};
}

}
