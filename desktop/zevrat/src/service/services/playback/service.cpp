#include "service/services/playback/service.hpp"

#include "service/services/services.hpp"
#include "shared/timeline/render/mod.hpp"
#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/playback/session.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace zevrat::service::services::playback {

namespace {

    using namespace zevrat::service::playback_main;
    using zevrat::playback::PlaybackEvent;
    using zevrat::playback::PlaybackSession;
    using zevrat::shared::timeline::render::clips_asking_for_noise_cancelling;
    using zevrat::shared::timeline::render::ProjectProviderError;
    using zevrat::shared::timeline::render::StoreProjectProvider;
    using zevrat::shared::timeline::render::TimelineAdapter;
    using UpdatePlayback = zevrat::service::playback_service::UpdatePlayback;
    using PlaybackStopped = zevrat::service::playback_service::PlaybackStopped;
    using VideoPacket = zevrat::service::playback_service::VideoPacket;

    // A paused position at or past a shortened end moves this far before it.
    constexpr double end_margin = 0.1;

    class SinkOutput final : public PlaybackAudioOutput {
    public:
        explicit SinkOutput(audio_sink::AudioSink sink)
            : m_sink(std::move(sink))
        {
        }
        asio::awaitable<Result<void>> push_sample(sample::AudioSamplePtr sample) override
        {
            return m_sink.push_sample(std::move(sample));
        }
        std::optional<std::chrono::steady_clock::time_point> heard_at() override { return m_sink.heard_at(); }
        audio_sink::StoodStill stood_still() override { return m_sink.stood_still(); }

    private:
        audio_sink::AudioSink m_sink;
    };

    float quality_factor(store::PlaybackQuality quality)
    {
        switch (quality) {
        case store::PlaybackQuality::Best:
            return 1.0f;
        case store::PlaybackQuality::Balanced:
            return 1.5f;
        case store::PlaybackQuality::Fast:
            return 2.0f;
        case store::PlaybackQuality::Fastest:
            return 3.0f;
        }
        return 1.0f;
    }

    bool is_timeline_patch(store::GenericPatchRecord const& record)
    {
        if (!record.patch)
            return false;
        auto const& kind = record.patch->kind.value;
        return std::holds_alternative<store::SceneTimelinePatch>(kind)
            || std::holds_alternative<store::SceneTimelineSegmentPatch>(kind);
    }

    std::vector<store::TimelineSelection> selection_of(store::Store const& replica, std::string const& project_id)
    {
        if (auto const* project = store::find_project(replica.root, project_id))
            return project->timeline_selection;
        return {};
    }

    // Everything the handler owns once it runs. The members go in the
    // reverse of their order here: the loop's token, the event receiver, the
    // last metadata, the workers, the session, the output, the adapter, the
    // provider, and last the pool.
    struct Service {
        PlaybackArgs args;
        PlaybackSend send;
        std::optional<shared_pool::ProducerPool> pool;
        std::shared_ptr<StoreProjectProvider> provider;
        std::optional<TimelineAdapter> adapter;
        std::unique_ptr<PlaybackAudioOutput> output;
        std::optional<PlaybackSession> session;
        std::shared_ptr<RendererWorkers> workers;
        std::optional<std::shared_ptr<capture::VideoMetadata const>> metadata;
        std::optional<rt::Receiver<PlaybackEvent>> events;
        std::optional<rt::CancellationToken> terminate;
        // The workers' failed renders; the handler keeps a sender, so that
        // the queue stays open whatever the workers do.
        std::pair<WorkerFailures, rt::UnboundedReceiver<std::string>> failures = rt::unbounded<std::string>();
        SharedMemoryStop stop;

        PictureRoad road { picture_age };
        double logged_lead = picture_lead;
        // When the last frame was sent while the clock ran; the frames passed
        // over on the window's way, in all and when last told.
        std::optional<std::chrono::steady_clock::time_point> last_sent;
        std::uint64_t held_back = 0;
        std::uint64_t held_back_told = 0;
        std::optional<std::chrono::steady_clock::time_point> held_back_told_at;
        double time = 0;
        double duration = 0;
        store::PlaybackStatus status = store::PlaybackStatus::Paused;
        // Without the noise models every clip plays unfiltered: each clip
        // that asks for noise cancelling is named once.
        bool unfiltered = false;
        std::set<std::string> warned_clips;

        void warn_unfiltered(store::Store const& replica)
        {
            if (!unfiltered)
                return;
            auto const* project = store::find_project(replica.root, args.project_id);
            if (!project)
                return;
            for (auto& clip : clips_asking_for_noise_cancelling(*project))
                if (warned_clips.insert(clip).second)
                    ZV_WARN(log_target, "Clip {} asks for noise cancelling; it plays unfiltered", clip);
        }

        asio::awaitable<Result<void>> send_update()
        {
            PlaybackServiceMessage update { UpdatePlayback { status, time, duration, metadata } };
            co_return co_await send(std::move(update));
        }

        asio::awaitable<Result<void>> push_timeline()
        {
            ZV_CO_TRY_VOID(co_await workers->set_timeline(adapter->timeline()));
            duration = adapter->duration();
            co_return co_await send_update();
        }

        // Regenerates the timeline from the replica and, when asked to and
        // the project is there, hands it to the workers; a paused session
        // then asks for the frame at its (possibly shortened) time afresh.
        // That is the session's own time once the requests put down before
        // have taken effect, never the last one reported here: a seek still
        // on its way would be undone by the time before it.
        asio::awaitable<Result<void>> refresh(bool push)
        {
            auto refreshed = co_await adapter->refresh();
            if (refreshed) {
                if (refreshed->kind() == ProjectProviderError::Kind::ProjectNotFound) {
                    ZV_WARN(log_target, "Project not found, skipping timeline update");
                    co_return Result<void> {};
                }
                ZV_ERROR(log_target, "Failed to update timeline: {}", refreshed->debug());
                co_return Error(refreshed->to_string());
            }
            if (!push)
                co_return Result<void> {};
            ZV_CO_TRY_VOID(co_await push_timeline());
            session->refresh(duration - end_margin);
            co_return Result<void> {};
        }

        asio::awaitable<Result<void>> apply_patch(std::vector<store::GenericPatchRecord> records)
        {
            bool timeline_patched = std::any_of(records.begin(), records.end(), is_timeline_patch);
            bool selection_changed = false;
            {
                auto replica = co_await provider->store().lock();
                auto before = selection_of(*replica, args.project_id);
                auto applied = replica->apply_records(records);
                if (!applied)
                    co_return std::move(applied).error();
                selection_changed = selection_of(*replica, args.project_id) != before;
                // The clips' noise cancelling lies in what the render
                // timeline is refreshed for.
                if (timeline_patched || selection_changed)
                    warn_unfiltered(*replica);
            }
            co_return co_await refresh(timeline_patched || selection_changed);
        }

        asio::awaitable<Result<void>> handle_message(PlaybackMainMessage message)
        {
            if (std::holds_alternative<Play>(message)) {
                stop.before_play(*session, time);
                session->play();
            } else if (std::holds_alternative<Pause>(message)) {
                session->pause();
            } else if (auto* seek = std::get_if<Seek>(&message)) {
                stop.seeking();
                session->seek(seek->time);
            } else if (auto* parameter = std::get_if<SetParameter>(&message)) {
                ZV_CO_TRY_VOID(co_await workers->set_parameter(parameter->key, parameter->value));
                session->refresh();
            } else if (auto* snapshot = std::get_if<StoreSnapshot>(&message)) {
                ZV_INFO(log_target, "Received store snapshot, applying it...");
                {
                    auto replica = co_await provider->store().lock();
                    *replica = std::move(snapshot->snapshot);
                    warn_unfiltered(*replica);
                }
                // A snapshot answers a lag: the patches it stands for may
                // have changed the timeline the workers render.
                co_return co_await refresh(true);
            } else if (auto* patch = std::get_if<StorePatch>(&message)) {
                co_return co_await apply_patch(std::move(patch->records));
            } else if (auto* shown = std::get_if<FrameShown>(&message)) {
                auto const at = PictureRoad::Instant(std::chrono::nanoseconds(shown->shown_at));
                follow_lead(*session, road, road.shown(shown->time, at), logged_lead, log_target);
            }
            co_return Result<void> {};
        }

        asio::awaitable<Result<void>> handle_event(PlaybackEvent event)
        {
            auto& value = event.value;
            if (std::holds_alternative<PlaybackEvent::Playing>(value)) {
                status = store::PlaybackStatus::Playing;
            } else if (std::holds_alternative<PlaybackEvent::Paused>(value)) {
                status = store::PlaybackStatus::Paused;
            } else if (std::holds_alternative<PlaybackEvent::Ended>(value)) {
                // The failures the workers sent before their ends go first:
                // ends that follow a failure of the shared memory leave the
                // play paused where it stands, not at its end.
                while (!stop.stopped()) {
                    auto failure = failures.second.try_recv();
                    if (!failure)
                        break;
                    ZV_CO_TRY_VOID(co_await handle_failure(std::move(*failure)));
                }
                status = stop.stopped() ? store::PlaybackStatus::Paused : store::PlaybackStatus::End;
            } else if (auto* at = std::get_if<PlaybackEvent::Time>(&value)) {
                time = at->time;
            } else if (auto* audio = std::get_if<PlaybackEvent::AudioSample>(&value)) {
                // The sound's way as the sink places it, so that the picture
                // meets it however long the sink holds it.
                if (audio->due) {
                    if (auto heard = output->heard_at()) {
                        // Sound the device would play well behind its run
                        // is passed over until the run is back in step.
                        if (road.pass_over(*audio->sample, *audio->due, *heard, output->stood_still()))
                            co_return Result<void> {};
                        if (auto passed = road.passed_over())
                            ZV_INFO(log_target, "Passed over sound {:.0f} ms long, heard {:.0f} ms late", passed->length * 1000,
                                passed->late * 1000);
                        // A run of sound starts behind the silence it would
                        // otherwise meet within its first third of a second.
                        if (auto silence = road.silence_before(*audio->sample, *audio->due, *heard))
                            ZV_CO_TRY_VOID(co_await output->push_sample(std::move(silence)));
                        follow_lead(
                            *session, road, road.sound(*audio->sample, *audio->due, *heard), logged_lead, log_target);
                    }
                }
                co_return co_await output->push_sample(std::move(audio->sample));
            } else if (auto* video = std::get_if<PlaybackEvent::VideoSample>(&value)) {
                // A played frame's way starts at the instant it was due at: the
                // time it spent late before it went out counts, as on the
                // screen. A frame shown while the clock stands takes a way
                // of an idle machine and is not counted.
                // While four frames sent before wait for the window, this one
                // is passed over: the window paints only the latest it holds.
                if (video->due) {
                    auto const now = std::chrono::steady_clock::now();
                    if (road.in_flight() >= frames_in_flight && last_sent
                        && now - *last_sent < frame_sent_at_least_every) {
                        ++held_back;
                        co_return co_await send_update();
                    }
                    last_sent = now;
                    tell_held_back(now);
                    road.handed(time::to_seconds(video->sample->time()), std::min(*video->due, now));
                }
                PlaybackServiceMessage packet { VideoPacket { sample::video::to_packet(*video->sample) } };
                ZV_CO_TRY_VOID(co_await send(std::move(packet)));
                metadata.reset();
                if (video->attachment) {
                    if (auto const* layers = std::any_cast<capture::VideoMetadata>(video->attachment.get()))
                        metadata = std::shared_ptr<capture::VideoMetadata const>(video->attachment, layers);
                }
            } else {
                auto const& error = std::get<PlaybackEvent::Error>(value).error;
                ZV_ERROR(log_target, "Playback error: {}", error_report(error));
                co_return error;
            }
            co_return co_await send_update();
        }

        // The frames passed over since last told, at most once a second.
        void tell_held_back(std::chrono::steady_clock::time_point now)
        {
            if (held_back == held_back_told || (held_back_told_at && now - *held_back_told_at < std::chrono::seconds(1)))
                return;
            ZV_INFO(log_target, "Passed over {} frames the window could not show in time ({} in all)",
                held_back - held_back_told, held_back);
            held_back_told = held_back;
            held_back_told_at = now;
        }

        // A failed render that stops the play is told once, in words.
        asio::awaitable<Result<void>> handle_failure(std::string failure)
        {
            auto words = stop.failed(failure, *session);
            if (!words)
                co_return Result<void> {};
            ZV_WARN(log_target, "Playback paused: {}", *words);
            PlaybackServiceMessage stopped { PlaybackStopped { std::move(*words) } };
            co_return co_await send(std::move(stopped));
        }

        asio::awaitable<Result<void>> loop(rt::Receiver<PlaybackMainMessage>& incoming)
        {
            for (;;) {
                auto event = co_await rt::select(*terminate, incoming, *events, failures.second);
                if (event.index() == 3) {
                    // Never empty: the handler holds a sender.
                    if (auto& failure = std::get<3>(event))
                        ZV_CO_TRY_VOID(co_await handle_failure(std::move(*failure)));
                    continue;
                }
                if (event.index() == 0) {
                    ZV_DEBUG(log_target, "Playback handler cancelled");
                    co_return Result<void> {};
                }
                if (event.index() == 1) {
                    auto& message = std::get<1>(event);
                    if (!message) {
                        ZV_DEBUG(log_target, "Playback handler terminated");
                        co_return Result<void> {};
                    }
                    ZV_CO_TRY_VOID(co_await handle_message(std::move(*message)));
                    continue;
                }
                auto& session_event = std::get<2>(event);
                if (!session_event) {
                    ZV_DEBUG(log_target, "Playback session terminated");
                    co_return Result<void> {};
                }
                ZV_CO_TRY_VOID(co_await handle_event(std::move(*session_event)));
            }
        }
    };

    // The longest side a played frame has; a larger render target plays
    // scaled down to it.
    constexpr std::uint32_t max_played_side = 8192;

    // The frame size the renderer is asked for. The service is started with
    // whatever render target the store holds, and the store takes it from a
    // page: a side that would give the surface (the size over `scale`) no
    // pixel is raised until it gives one, and a frame with a side above
    // `max_played_side` is scaled down to it keeping its shape, so that no
    // size ends the service.
    std::pair<std::uint32_t, std::uint32_t> played_size(std::pair<std::uint32_t, std::uint32_t> size, float scale)
    {
        auto const least = static_cast<std::uint32_t>(std::ceil(std::max(scale, 1.0f)));
        double const longest = std::max(size.first, size.second);
        double const shrink = longest > max_played_side ? max_played_side / longest : 1.0;
        auto side = [&](std::uint32_t value) {
            auto const scaled = static_cast<std::uint32_t>(std::floor(value * shrink));
            return std::clamp(scaled, least, max_played_side);
        };
        return { side(size.first), side(size.second) };
    }

    ::zevrat::render::RendererConfig video_config(PlaybackArgs const& args, shared_pool::ProducerPool const& pool)
    {
        ::zevrat::render::RendererConfig config;
        config.mode = ::zevrat::render::RendererMode::VideoOnly;
        config.fps = playback_fps;
        config.scale = quality_factor(args.quality);
        auto const size = played_size(args.resolution, config.scale);
        if (size != args.resolution)
            ZV_WARN(log_target, "Render target of {}x{} cannot be played as it is, playing it at {}x{}",
                args.resolution.first, args.resolution.second, size.first, size.second);
        config.width = size.first;
        config.height = size.second;
        config.sample_rate = 44100;
        config.pool = std::make_shared<shared_pool::ProducerPool const>(pool);
        return config;
    }

    ::zevrat::render::RendererConfig audio_config(
        shared_pool::ProducerPool const& pool, std::optional<NoiseCancellingModelPaths> models)
    {
        ::zevrat::render::RendererConfig config;
        config.mode = ::zevrat::render::RendererMode::AudioOnly;
        config.fps = 60;
        config.width = 1920;
        config.height = 1080;
        config.sample_rate = 48000;
        config.scale = 1.0f;
        config.pool = std::make_shared<shared_pool::ProducerPool const>(pool);
        if (models) {
            config.deep_filter_model_path = std::move(models->deep_filter);
            config.recurrent_model_path = std::move(models->recurrent);
        }
        config.auto_prefers_speed = true;
        return config;
    }

}

Result<NoiseCancellingModelPaths> noise_cancelling_model_paths()
{
    ZV_TRY(auto paths, NoiseCancellingModel::file_name());
    return NoiseCancellingModelPaths { std::move(paths.first), std::move(paths.second) };
}

PlaybackEnvironment PlaybackEnvironment::application()
{
    PlaybackEnvironment environment;
    environment.make_pool = [](shared_pool::ProducerPoolOptions options) {
        return shared_pool::ProducerPool::create(std::move(options));
    };
    environment.model_paths = noise_cancelling_model_paths;
    environment.renderer = compositing_renderer();
    environment.make_output = []() -> Result<std::unique_ptr<PlaybackAudioOutput>> {
        ZV_TRY(auto sink, audio_sink::AudioSink::create());
        return std::unique_ptr<PlaybackAudioOutput>(std::make_unique<SinkOutput>(std::move(sink)));
    };
    environment.scope_name = std::string(execution_scope::to_string(execution_scope::execution_scope()));
    return environment;
}

asio::awaitable<Result<void>> run_playback(PlaybackArgs args, PlaybackSend send,
    rt::Receiver<PlaybackMainMessage> incoming, rt::CancellationToken terminate, PlaybackEnvironment environment)
{
    auto executor = co_await asio::this_coro::executor;
    Service s { std::move(args), std::move(send) };

    shared_pool::ProducerPoolOptions pool_options;
    pool_options.scope = "playback-" + environment.scope_name;
    auto pool = environment.make_pool(std::move(pool_options));
    if (!pool)
        co_return std::move(pool).error().context("Failed to create shared pool for playback service");
    s.pool = std::move(pool).value();

    ZV_DEBUG(log_target, "Waiting for store snapshot...");
    auto first = co_await incoming.recv();
    if (!first)
        co_return Error("Playback service terminated before sending StoreSnapshot message")
            .context("Failed to wait for store snapshot in playback service");
    auto* snapshot = std::get_if<StoreSnapshot>(&*first);
    if (!snapshot)
        co_return Error("Expected StoreSnapshot message")
            .context("Failed to wait for store snapshot in playback service");

    ZV_INFO(log_target, "Initializing renderer for project {}", s.args.project_id);
    std::optional<NoiseCancellingModelPaths> models;
    auto found = environment.model_paths();
    if (found) {
        models = std::move(found).value();
    } else {
        ZV_WARN(log_target, "Noise-cancelling model files are not available, audio plays without them: {}",
            found.error().to_string());
        s.unfiltered = true;
        s.warn_unfiltered(snapshot->snapshot);
    }
    auto video = video_config(s.args, *s.pool);
    auto audio = audio_config(*s.pool, std::move(models));
    ZV_CO_TRY(s.workers,
        RendererWorkers::spawn(executor, std::move(video), std::move(audio), environment.renderer, default_fill_budget,
            s.failures.first));

    ZV_INFO(log_target, "Creating project provider...");
    s.provider = std::make_shared<StoreProjectProvider>(s.args.project_id, std::move(snapshot->snapshot));
    first.reset();

    ZV_INFO(log_target, "Creating timeline adapter...");
    auto adapter = co_await TimelineAdapter::render_timeline(s.provider, true);
    if (!adapter)
        co_return std::move(adapter).error().context("Failed to create timeline adapter for playback service");
    s.adapter = std::move(adapter).value();
    // The workers have their first timeline before the session's first tick
    // asks them for samples: without one they would end at once.
    ZV_CO_TRY_VOID(co_await s.workers->set_timeline(s.adapter->timeline()));

    ZV_INFO(log_target, "Creating playback session...");
    std::vector<std::shared_ptr<zevrat::playback::VideoPlaybackSource>> video_sources { s.workers };
    std::vector<std::shared_ptr<zevrat::playback::AudioPlaybackSource>> audio_sources { s.workers };
    ZV_CO_TRY(auto session,
        co_await PlaybackSession::create(executor, video_sources, audio_sources, playback_fps, picture_lead));
    s.session.emplace(std::move(session));

    ZV_INFO(log_target, "Creating audio sink...");
    ZV_CO_TRY(s.output, environment.make_output());

    ZV_CO_TRY(auto events, s.session->take_events());
    s.events.emplace(std::move(events));
    s.duration = s.adapter->duration();
    ZV_CO_TRY_VOID(co_await s.send_update());

    s.terminate = terminate;
    ZV_INFO(log_target, "Starting playback loop...");
    co_return co_await s.loop(incoming);
}

asio::awaitable<Result<void>> run(PlaybackArgs args, ServiceChannel<PlaybackServiceMessage> channel,
    rt::Receiver<PlaybackMainMessage> incoming, rt::CancellationToken terminate)
{
    PlaybackSend send = [channel](PlaybackServiceMessage message) mutable -> asio::awaitable<Result<void>> {
        return channel.send(std::move(message));
    };
    co_return co_await run_playback(std::move(args), std::move(send), std::move(incoming), std::move(terminate),
        PlaybackEnvironment::application());
}

}
