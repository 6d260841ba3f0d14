/*
 * Plays one beep per request on the default output device. `spawn` makes the queue and starts
 * `run`, which opens the stream on the blocking pool, then decodes the asset for each request and
 * adds it to the mixer, from which the stream's callback pulls its samples. When the queue ends,
 * `close` lets the last beep finish and destroys the stream.
 */
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"

#include "process/main/runtime/actors/sound_effect/beep.hpp"
#include "process/main/runtime/actors/sound_effect/mixer.hpp"
#include "process/main/runtime/actors/sound_effect/wav.hpp"

#include <zevrat/audio_sink/config.hpp>
#include <zevrat/audio_sink/output.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>

namespace zevrat::process::main::runtime::actors::sound_effect {

namespace {

    // The stream and what it reads. Members go in reverse order: the stream
    // stops (no callback runs any more) before the mixer goes.
    struct Output {
        std::shared_ptr<audio_sink::OutputDevice> device;
        std::shared_ptr<Mixer> mixer;
        std::unique_ptr<audio_sink::OutputStream> stream;
    };

    Result<std::unique_ptr<Output>> open_output(audio_sink::Host& host)
    {
        auto output = std::make_unique<Output>();
        output->device = host.default_output_device();
        if (!output->device)
            return Error("Default output device is not available");
        ZV_TRY(auto chosen, audio_sink::choose_output_config(*output->device));
        // Built from the very configuration the stream is opened with, so both agree on the
        // interleaving and the rate.
        output->mixer = std::make_shared<Mixer>(chosen.config.channels, chosen.config.rate);
        // The callback shares ownership of the mixer. It reports the whole span as written,
        // counted in samples and not frames, because `fill` writes silence where nothing sounds.
        auto filler = std::make_shared<audio_sink::OutputFiller>([mixer = output->mixer](std::span<float> destination) {
            mixer->fill(destination);
            return Result<std::size_t>(destination.size());
        });
        ZV_TRY(auto stream,
            output->device->build_output_stream(
                chosen.config, chosen.format, [filler](audio_sink::OutputBuffer const& buffer) { (*filler)(buffer); },
                [](std::string const& message) { ZV_ERROR(log_target, "Audio stream error: {}", message); }));
        output->stream = std::move(stream);
        ZV_TRY_VOID(output->stream->start());
        return output;
    }

    // Closes the stream on the blocking pool; with `drain`, once what the
    // mixer holds has been played.
    asio::awaitable<void> close(
        std::unique_ptr<Output> output, bool drain, std::chrono::milliseconds tail, std::chrono::milliseconds limit)
    {
        auto job = [output = std::move(output), drain, tail, limit]() mutable {
            // This may block for as long as `limit`, which is why the job must not run on the main
            // runtime.
            if (drain && !output->mixer->wait_drained(tail, limit))
                ZV_WARN(log_target, "The last sound effects did not finish playing in time");
            // Destroys the stream here, on the blocking thread, and not wherever the finished job
            // happens to be destroyed.
            output.reset();
        };
        co_await rt::spawn_blocking(std::move(job));
    }

}

asio::awaitable<Result<void>> SoundEffectActorHandle::send()
{
    // The result speaks for the queueing only; a beep that later fails to play shows up in the log
    // alone.
    co_return co_await m_sender.send(request::Beep {});
}

SoundEffectOptions SoundEffectOptions::application()
{
    // The host is passed as a function, so it is looked up inside `run`'s blocking job and not by
    // the caller.
    return { [] { return audio_sink::default_host(); }, beep_asset() };
}

SoundEffectActorHandle SoundEffectActor::spawn(rt::Executor const& executor, SoundEffectOptions options)
{
    auto [handle, requests] = unstarted();
    (void)rt::spawn(executor, "sound-effect-actor", run(std::move(requests), std::move(options)));
    return handle;
}

std::pair<SoundEffectActorHandle, rt::Receiver<request::Beep>> SoundEffectActor::unstarted()
{
    auto [sender, receiver] = rt::bounded<request::Beep>(request_capacity);
    return { SoundEffectActorHandle(std::move(sender)), std::move(receiver) };
}

asio::awaitable<void> SoundEffectActor::run(rt::Receiver<request::Beep> requests, SoundEffectOptions options)
{
    auto open = [host = options.host] {
        auto chosen = host();
        if (!chosen)
            return Result<std::unique_ptr<Output>>(Error("No audio host"));
        return open_output(*chosen);
    };
    auto opened = co_await rt::spawn_blocking(std::move(open));
    if (opened.is_error()) {
        ZV_ERROR(log_target, "Failed to create audio stream: {}", opened.error().to_string());
        // Closed so that senders get an error instead of filling a queue that nobody reads.
        requests.close();
        co_return;
    }
    auto output = std::move(opened).value();

    // The stream stays open for the actor's life but runs only while a beep
    // sounds: idle, it would pull silence from the mixer many times a second.
    // Once the mixer has handed the last beep over and `drain_tail` of silence
    // after it (so the device has played it), the stream pauses; the next
    // beep resumes it.
    bool played = false;
    // `open_output` has already started the stream, so the first pass through the loop pauses it.
    bool running = true;
    bool sounding = false;
    for (;;) {
        // After a failed pause `running` stays true: the next beep then needs no start, and the
        // pause is tried again on a later pass.
        if (running && (!sounding || output->mixer->drained(options.drain_tail))) {
            auto paused = output->stream->pause();
            if (paused.is_error())
                ZV_WARN(log_target, "Failed to pause the audio stream: {}", paused.error().to_string());
            else
                running = false;
            sounding = false;
        }
        std::optional<request::Beep> request;
        if (sounding) {
            // While a beep sounds, the wait is cut off after `idle_check` so that the loop gets
            // back to the drained check above. Index 1 is the timeout, index 0 the queue.
            auto event = co_await rt::select(requests, rt::Timeout::after(options.idle_check));
            if (event.index() == 1)
                continue;
            request = std::move(std::get<0>(event));
        } else {
            request = co_await requests.recv();
        }
        // An empty request means the queue has ended, which is the normal way out of the loop.
        if (!request)
            break;
        auto beep = decode_wav(options.asset);
        if (beep.is_error()) {
            ZV_ERROR(log_target, "Failed to decode beep sound effect: {}", beep.error().to_string());
            // The asset is the same for every request, so a decoding failure would only repeat.
            // The actor ends, without draining because no beep can have been added.
            requests.close();
            co_await close(std::move(output), false, options.drain_tail, options.drain_limit);
            co_return;
        }
        auto added = output->mixer->add(std::move(beep).value());
        if (added.is_error()) {
            ZV_ERROR(log_target, "Failed to play countdown beep sound effect: {}", added.error().to_string());
            // A refused beep leaves `sounding` as it was, so earlier beeps are still followed to
            // their end.
            continue;
        }
        played = true;
        sounding = true;
        // Started only after the beep is in the mixer, so the resumed stream finds it there at its
        // first pull.
        if (!running) {
            auto resumed = output->stream->start();
            if (resumed.is_error())
                ZV_ERROR(log_target, "Failed to play countdown beep sound effect: {}", resumed.error().to_string());
            else
                running = true;
        }
    }
    // If no beep was ever added there is nothing to wait for, and the stream is closed at once.
    co_await close(std::move(output), played, options.drain_tail, options.drain_limit);
}

}
