#pragma once

// The countdown beep. The actor opens one output stream on the default audio
// device (PulseAudio, or the null device when no server answers) with a mixer
// of its own, and for each request decodes the built-in beep afresh and adds
// it to the mixer: the call returns at once and the beep plays in the
// background, overlapping any beep still sounding. The stream runs only while
// a beep sounds and is paused (kept open) in between.
//
// One task on the main runtime with a request queue of 8 (no data, no
// reply: a sender learns only whether the queue took the request) and no
// broadcast. Opening and closing the stream run on the blocking pool; a
// request takes the task only as long as decoding 19 KB from memory. The
// stream and the mixer belong to the task; the device's audio thread reads
// the mixer under its own lock.
//
// Ends:
// - the stream cannot be opened: "Failed to create audio stream: " and the
//   error at error level; the queue closes, so every later send fails with
//   "channel closed";
// - the beep cannot be decoded: "Failed to decode beep sound effect: " and
//   the error; the stream and the queue close;
// - every handle is gone: the beeps already queued are played to their end,
//   then the stream closes.
// A beep the mixer refuses is logged ("Failed to play countdown beep sound
// effect: ") and the actor goes on.

#include <zevrat/audio_sink/device.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace zevrat::process::main::runtime::actors::sound_effect {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::sound_effect";
inline constexpr std::size_t request_capacity = 8;

namespace request {
    // One countdown beep.
    struct Beep { };
}

// The sending side; cheap to copy. It only sends.
class SoundEffectActorHandle {
public:
    SoundEffectActorHandle() = default;
    explicit SoundEffectActorHandle(rt::Sender<request::Beep> sender)
        : m_sender(std::move(sender))
    {
    }

    // Asks for one beep, waiting for room; "channel closed" once the actor
    // has ended (or for a handle that names no actor).
    asio::awaitable<Result<void>> send();

private:
    rt::Sender<request::Beep> m_sender;
};

struct SoundEffectOptions {
    // The audio host, asked once on the blocking pool.
    std::function<std::shared_ptr<audio_sink::Host>()> host;
    // The WAV file decoded for each beep.
    std::span<std::byte const> asset;
    // At the end, how long the device may still hold the last beep after the
    // mixer has handed it over, and how long the end waits at most.
    std::chrono::milliseconds drain_tail { 200 };
    std::chrono::milliseconds drain_limit { 2000 };
    // While a beep sounds, how often the actor looks whether the mixer has
    // drained, to pause the stream.
    std::chrono::milliseconds idle_check { 100 };

    // The default host and the built-in beep.
    static SoundEffectOptions application();
};

class SoundEffectActor {
public:
    // Starts the detached task on `executor` and returns its handle. Never
    // fails: a failure to open the stream ends the task instead.
    static SoundEffectActorHandle spawn(
        rt::Executor const& executor, SoundEffectOptions options = SoundEffectOptions::application());

    // A queue of the actor's capacity with nobody reading it yet: the handle
    // and the receiving side, for tests (of the actor or of its senders).
    static std::pair<SoundEffectActorHandle, rt::Receiver<request::Beep>> unstarted();

    // The loop itself.
    static asio::awaitable<void> run(rt::Receiver<request::Beep> requests, SoundEffectOptions options);
};

}
