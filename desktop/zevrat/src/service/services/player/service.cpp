#include "service/services/player/service.hpp"

#include "service/services/picture_road.hpp"
#include "service/services/player/mixer.hpp"
#include "service/services/shared_memory_stop.hpp"
#include "service/services/services.hpp"

#include <zevrat/audio_sink/sink.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/playback/session.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/shared_pool/failure_words.hpp>
#include <zevrat/shared_pool/producer.hpp>
#include <zevrat/time/time.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

namespace zevrat::service::services::player {

namespace {

    Result<AudioOutput> default_output()
    {
        ZV_TRY(auto sink, audio_sink::AudioSink::create());
        auto shared = std::make_shared<audio_sink::AudioSink>(std::move(sink));
        return AudioOutput { [shared](sample::AudioSamplePtr block) { return shared->push_sample(std::move(block)); },
            [shared] { return shared->heard_at(); }, [shared] { return shared->stood_still(); } };
    }

    // The error with its causes, as one line.
    std::string detailed(Error const& error) { return error.to_string(); }

    // A take's frames are its recorded pictures, each shown from its own
    // time: a picture is no older than its frame.
    constexpr double picture_age = 0.0;

    // A read that ends this much or more before its media's length ended on
    // a file cut short: the last picture or sound block read starts up to a
    // frame or a block before the length.
    constexpr double short_end = 0.5;

    // Whether a read stop leaves the media's file unreadable from `stop.at`:
    // a failed read, or an end before the media's length. A read that failed
    // for the shared memory of its frames is the shared memory's stop.
    std::optional<std::string> unreadable_words(ReadStop const& stop, std::map<std::string, double> const& lengths)
    {
        if (stop.error && shared_pool::shared_memory_words(*stop.error))
            return std::nullopt;
        if (stop.error)
            return *stop.error;
        auto length = lengths.find(stop.media_id);
        if (length == lengths.end() || !(stop.at < length->second - short_end))
            return std::nullopt;
        return fmt::format("its file ends at {:.2f} s of its {:.2f} s", stop.at, length->second);
    }

}

asio::awaitable<Result<void>> serve(PlayerArgs args, MessageSink send, rt::Receiver<PlayerMainMessage> incoming,
    rt::CancellationToken cancel, PlayerEnvironment environment)
{
    auto executor = co_await asio::this_coro::executor;
    shared_pool::ProducerPoolOptions pool_options;
    pool_options.scope = fmt::format("player-{}", execution_scope::to_string(execution_scope::execution_scope()));
    auto created = shared_pool::ProducerPool::create(std::move(pool_options));
    if (created.is_error())
        co_return std::move(created).error().context("Failed to create shared pool for player service");
    auto pool = std::make_shared<shared_pool::ProducerPool const>(std::move(created).value());

    std::vector<std::shared_ptr<::zevrat::playback::VideoPlaybackSource>> video_sources;
    std::vector<std::shared_ptr<::zevrat::playback::AudioPlaybackSource>> audio_sources;
    std::map<std::string, std::shared_ptr<DecoderWorker>> decoders;
    // The workers' failed reads; the handler keeps a sender, so that the
    // queue stays open whatever the workers do.
    auto failures = rt::unbounded<std::string>();
    SharedMemoryStop stop;
    // Where each worker's read stopped; the handler keeps a sender too.
    auto read_stops = rt::unbounded<ReadStop>();
    for (auto const& media : args.medias) {
        // A media the player cannot serve (an offset no decoder can start
        // from) is refused on its own, with the reason: the others play.
        double const start_offset = media.start_offset.value_or(0.0);
        if (auto servable = DecoderWorker::check_start_offset(media.id, start_offset); servable.is_error()) {
            ZV_ERROR(log_target, "Player registration of media {} refused: {}", media.id, servable.error().to_string());
            continue;
        }
        ZV_CO_TRY(auto worker,
            DecoderWorker::spawn(
                executor, media.id, start_offset, pool, environment.decoders, failures.first, read_stops.first));
        if (media.kind == store::MediaKind::Video)
            video_sources.push_back(worker);
        else
            audio_sources.push_back(worker);
        // A repeated id: the later worker takes the entry, the earlier one
        // stays a source of the session.
        decoders[media.id] = std::move(worker);
    }
    bool const mix_audio = audio_sources.size() > 1;
    std::vector<std::string> audio_names;
    for (auto const& source : audio_sources)
        audio_names.push_back(source->name());
    // The session shows each frame ahead of its time by the frames' way to
    // the screen beyond the sound's, as the editor's playback does, learnt
    // from the window's paints.
    PictureRoad road { picture_age };
    double logged_lead = road.lead();
    ZV_CO_TRY(auto session,
        co_await ::zevrat::playback::PlaybackSession::create(
            executor, std::move(video_sources), std::move(audio_sources), player_fps, road.lead()));
    ZV_CO_TRY(auto output, environment.open_audio ? environment.open_audio() : default_output());
    ZV_CO_TRY(auto events, session.take_events());

    store::PlayerStatus status = store::PlayerStatus::Loading;
    // The medias opened so far, by id.
    std::set<std::string> announced;
    double time = 0;
    double duration = 0;
    TimelineAudioMixer mixer(std::move(audio_names));
    // The player's state as the main process is told it.
    auto update = [&]() -> PlayerServiceMessage { return player_service::UpdatePlayer { status, time, duration }; };
    // Each media's length on the timeline, as its update gave it.
    std::map<std::string, double> lengths;
    // A media whose file stopped being readable, and where: the preview
    // pauses once its clock reaches that point (at once while it does not
    // run), and the main process is told. The next play then asks every
    // source afresh from where it stands.
    struct Unreadable {
        std::string media_id;
        double at = 0;
        std::string words;
    };
    std::optional<Unreadable> unreadable;
    bool reread = false;
    auto stop_unreadable = [&]() -> asio::awaitable<Result<void>> {
        if (!unreadable || (status == store::PlayerStatus::Playing && time < unreadable->at))
            co_return Result<void> {};
        auto found = std::move(*unreadable);
        unreadable.reset();
        session.pause();
        reread = true;
        ZV_WARN(log_target, "Player paused at {:.3f} s: media {} cannot be read from {:.3f} s: {}", time,
            found.media_id, found.at, found.words);
        co_return co_await send(player_service::MediaUnreadable { std::move(found.media_id), std::move(found.words) });
    };

    // A failed read that stops the preview is told once a play, in words.
    auto take_failure = [&](std::string const& failure) -> asio::awaitable<Result<void>> {
        auto words = stop.failed(failure, session);
        if (!words)
            co_return Result<void> {};
        ZV_WARN(log_target, "Player paused: {}", *words);
        co_return co_await send(player_service::PlayerStopped { std::move(*words) });
    };

    Result<void> outcome;
    for (bool running = true; running;) {
        auto event = co_await rt::select(cancel, incoming, events, failures.second, read_stops.second);
        if (event.index() == 4) {
            // Never empty either. The first stop that leaves a file
            // unreadable waits for the clock to reach it; once paused so,
            // the preview waits for the next play or seek.
            auto& read = std::get<4>(event);
            auto words = read ? unreadable_words(*read, lengths) : std::nullopt;
            if (!words || unreadable || reread)
                continue;
            unreadable = Unreadable { read->media_id, read->at, std::move(*words) };
            if (auto sent = co_await stop_unreadable(); sent.is_error()) {
                outcome = std::move(sent).error();
                break;
            }
            continue;
        }
        if (event.index() == 3) {
            // Never empty: the handler holds a sender.
            auto& failure = std::get<3>(event);
            auto taken = failure ? co_await take_failure(*failure) : Result<void> {};
            if (taken.is_error()) {
                outcome = std::move(taken).error();
                break;
            }
            continue;
        }
        if (event.index() == 0) {
            ZV_DEBUG(log_target, "Player handler cancelled");
            break;
        }
        if (event.index() == 1) {
            auto& message = std::get<1>(event);
            if (!message) {
                ZV_DEBUG(log_target, "Player handler terminated");
                break;
            }
            if (auto* media = std::get_if<player_main::MediaUpdate>(&*message)) {
                // Grows only; a NaN difference changes nothing.
                auto length = media->duration - media->start_offset;
                if (length > duration)
                    duration = length;
                lengths[media->id] = length;
                auto worker = decoders.find(media->id);
                if (worker == decoders.end()) {
                    ZV_WARN(log_target, "Received media update for unknown media id {}", media->id);
                } else {
                    auto location = media->location;
                    auto opened = co_await worker->second->open(std::move(location));
                    if (opened.is_error()) {
                        outcome = std::move(opened).error();
                        break;
                    }
                    // A media announced again (its file back after it could
                    // not be read) is read from where the preview stands.
                    if (!announced.insert(media->id).second)
                        session.seek(time);
                }
                // Every media is open: a session nobody has played yet is
                // ready and paused at its start, not loading any more.
                if (status == store::PlayerStatus::Loading && announced.size() == decoders.size())
                    status = store::PlayerStatus::Paused;
                auto message = update();
                auto sent = co_await send(std::move(message));
                if (sent.is_error()) {
                    outcome = std::move(sent).error();
                    break;
                }
            } else if (std::holds_alternative<player_main::Play>(*message)) {
                stop.before_play(session, time);
                if (std::exchange(reread, false))
                    session.seek(time);
                session.play();
            } else if (std::holds_alternative<player_main::Pause>(*message)) {
                session.pause();
            } else if (auto* seek = std::get_if<player_main::Seek>(&*message)) {
                stop.seeking();
                reread = false;
                unreadable.reset();
                session.seek(seek->time);
            } else if (auto* shown = std::get_if<player_main::FrameShown>(&*message)) {
                auto const at = PictureRoad::Instant(std::chrono::nanoseconds(shown->shown_at));
                follow_lead(session, road, road.shown(shown->time, at), logged_lead, log_target);
            }
            continue;
        }
        auto& next = std::get<2>(event);
        if (!next) {
            ZV_DEBUG(log_target, "Player session terminated");
            break;
        }
        using Event = ::zevrat::playback::PlaybackEvent;
        Result<void> handled;
        auto& value = next->value;
        auto report = update();
        if (std::holds_alternative<Event::Playing>(value)) {
            status = store::PlayerStatus::Playing;
            report = update();
            handled = co_await send(std::move(report));
        } else if (std::holds_alternative<Event::Paused>(value)) {
            status = store::PlayerStatus::Paused;
            report = update();
            handled = co_await send(std::move(report));
        } else if (std::holds_alternative<Event::Ended>(value)) {
            // The failures the workers sent before their ends go first: ends
            // that follow a failure of the shared memory leave the preview
            // paused where it stands, not at its end.
            while (handled && !stop.stopped()) {
                auto failure = failures.second.try_recv();
                if (!failure)
                    break;
                handled = co_await take_failure(*failure);
            }
            status = stop.stopped() ? store::PlayerStatus::Paused : store::PlayerStatus::End;
            report = update();
            if (handled)
                handled = co_await send(std::move(report));
            if (handled)
                handled = co_await stop_unreadable();
        } else if (auto* tick = std::get_if<Event::Time>(&value)) {
            time = tick->time;
            report = update();
            handled = co_await send(std::move(report));
            if (handled)
                handled = co_await stop_unreadable();
        } else if (auto* audio = std::get_if<Event::AudioSample>(&value)) {
            // The sound's way as the sink places each block, so that the
            // picture meets it however long the sink holds it. A mixed block
            // is due as far from the chunk's instant as its time is from the
            // chunk's.
            double const chunk_time = time::to_seconds(audio->sample->time());
            auto const play = [&](sample::AudioSamplePtr block) -> asio::awaitable<Result<void>> {
                if (audio->due && output.heard_at) {
                    if (auto heard = output.heard_at()) {
                        auto const due = *audio->due
                            + std::chrono::round<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(time::to_seconds(block->time()) - chunk_time));
                        // Sound the device would play well behind its run
                        // is passed over until the run is back in step.
                        auto const stood = output.stood_still ? output.stood_still() : audio_sink::StoodStill {};
                        if (road.pass_over(*block, due, *heard, stood))
                            co_return Result<void> {};
                        if (auto passed = road.passed_over())
                            ZV_INFO(log_target, "Passed over sound {:.0f} ms long, heard {:.0f} ms late", passed->length * 1000,
                                passed->late * 1000);
                        // A run of sound starts behind the silence it would
                        // otherwise meet within its first third of a second.
                        if (auto silence = road.silence_before(*block, due, *heard)) {
                            auto pushed = co_await output.push(std::move(silence));
                            if (pushed.is_error())
                                co_return pushed;
                        }
                        follow_lead(session, road, road.sound(*block, due, *heard), logged_lead, log_target);
                    }
                }
                co_return co_await output.push(std::move(block));
            };
            if (!mix_audio) {
                handled = co_await play(std::move(audio->sample));
            } else {
                for (auto& block : mixer.add(audio->source, std::move(audio->sample))) {
                    handled = co_await play(std::move(block));
                    if (handled.is_error())
                        break;
                }
            }
        } else if (auto* frame = std::get_if<Event::VideoSample>(&value)) {
            // A played frame's way starts at the instant it was due at; a
            // frame shown while the clock stands is not counted.
            if (frame->due)
                road.handed(
                    time::to_seconds(frame->sample->time()), std::min(*frame->due, std::chrono::steady_clock::now()));
            PlayerServiceMessage packet
                = player_service::VideoPacket { frame->source, sample::video::to_packet(*frame->sample) };
            handled = co_await send(std::move(packet));
        } else if (auto* failure = std::get_if<Event::Error>(&value)) {
            ZV_ERROR(log_target, "Player error: {}", detailed(failure->error));
        }
        if (handled.is_error()) {
            outcome = std::move(handled).error();
            running = false;
        }
    }
    // Released in this order: the events, the workers, the session (which
    // ends its task), the output, the pool.
    { auto gone = std::move(events); }
    decoders.clear();
    { auto gone = std::move(session); }
    output = {};
    pool.reset();
    co_return outcome;
}

asio::awaitable<Result<void>> run(PlayerArgs args, ServiceChannel<PlayerServiceMessage> channel,
    rt::Receiver<PlayerMainMessage> incoming, rt::CancellationToken cancel)
{
    MessageSink send = [channel](PlayerServiceMessage message) mutable { return channel.send(std::move(message)); };
    co_return co_await serve(std::move(args), std::move(send), std::move(incoming), std::move(cancel), {});
}

}
