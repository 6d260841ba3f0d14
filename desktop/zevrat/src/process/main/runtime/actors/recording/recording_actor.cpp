#include "process/main/runtime/actors/recording/recording_actor.hpp"

#include "process/main/runtime/actors/local_capture/session.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "util/wait.hpp"

#include <zevrat/analytics/analytics.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/shared_pool/failure_words.hpp>
#include <zevrat/shared_pool/shared_memory.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/tasks/media_file.hpp>
#include <zevrat/store_handlers/handlers.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <map>
#include <set>

namespace zevrat::process::main::runtime::actors::recording {

asio::awaitable<std::string> not_ready_reason(store_manager::StoreManager store, std::chrono::seconds limit)
{
    store::RecorderStatus status = store::RecorderStatus::Initializing {};
    {
        auto state = store.state();
        auto guard = co_await state->read();
        status = guard->store.root.recorder.status;
    }
    if (status.is<store::RecorderStatus::Recording>() || status.is<store::RecorderStatus::Paused>())
        co_return fmt::format("The recorder was not ready within {} s: a recording is still running.", limit.count());
    co_return fmt::format("The recorder was not ready within {} s: the capture of its sources did not start.", limit.count());
}

// Named, not anonymous: unity builds put this file beside others.
namespace recording_loop {

    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    using local_capture::LocalCaptureEvent;
    using local_capture::SourceSpecs;

    char const* const error_title = "Zevrat recording error";

    local_capture::LocalCaptureSourceSpecRequest to_request(store::SourceSpec const& spec)
    {
        local_capture::LocalCaptureSourceSpecRequest request { spec.source, std::nullopt };
        if (!spec.configuration)
            return request;
        if (auto const* camera = std::get_if<store::SourceConfiguration::Camera>(&spec.configuration->value)) {
            request.configuration = service::LocalCaptureSourceConfiguration(service::source_configuration::Camera {
                { camera->width, camera->height }, static_cast<float>(camera->framerate) });
        } else if (auto const* screen = std::get_if<store::SourceConfiguration::Screen>(&spec.configuration->value)) {
            std::optional<capture::ScreenCaptureRegion> region;
            if (screen->region)
                region = capture::ScreenCaptureRegion { screen->region->x, screen->region->y, screen->region->width,
                    screen->region->height };
            request.configuration
                = service::LocalCaptureSourceConfiguration(service::source_configuration::Screen { region });
        }
        return request;
    }

    SourceSpecs to_requests(std::vector<store::SourceSpec> const& specs)
    {
        SourceSpecs out;
        out.reserve(specs.size());
        for (auto const& spec : specs)
            out.push_back(to_request(spec));
        return out;
    }

    store::RecorderStatus recorder_status(std::optional<local_capture::LocalCaptureStatus> const& status)
    {
        using store::RecorderStatus;
        if (!status)
            return RecorderStatus(RecorderStatus::Initializing {});
        return std::visit(
            [](auto const& s) -> RecorderStatus {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, service::capture_status::Initializing>)
                    return RecorderStatus(RecorderStatus::Initializing {});
                else if constexpr (std::is_same_v<S, service::capture_status::Ready>)
                    return RecorderStatus(RecorderStatus::Ready {});
                else if constexpr (std::is_same_v<S, service::capture_status::Recording>)
                    return RecorderStatus(RecorderStatus::Recording { s.time });
                else
                    return RecorderStatus(RecorderStatus::Paused { s.time });
            },
            static_cast<local_capture::LocalCaptureStatus::variant const&>(*status));
    }

    GenericCommand countdown_update(std::optional<int> number)
    {
        return GenericCommand { CommandKind(CommandKind::RecorderCountdownUpdate { number }) };
    }

    GenericCommand start_recording_command() { return GenericCommand { CommandKind(CommandKind::RequestRecorderStartRecording {}) }; }

    GenericCommand stop_recording_command()
    {
        return GenericCommand { CommandKind(CommandKind::RequestRecorderStopRecording { true, true }) };
    }

    void log_send_failure(std::string_view what, Result<void> const& sent)
    {
        if (sent.is_error())
            ZV_ERROR(log_target, "Failed to send {} command: {}", what, sent.error().to_string());
    }

    asio::awaitable<bool> is_recording(store_manager::StoreManager const& store)
    {
        auto state = store.state();
        auto guard = co_await state->read();
        co_return guard->store.root.recorder.status.is<store::RecorderStatus::Recording>();
    }

    asio::awaitable<void> notify(std::string title, std::string description, store::NotificationKind kind,
        command::CommandSender& commands);

    // The countdown task: it holds the slot from its start to its end.
    asio::awaitable<void> countdown(CountdownSlot::Held held, store_manager::StoreManager store,
        rt::CancellationToken cancellation, sound_effect::SoundEffectActorHandle sound_effects, command::CommandSender commands)
    {
        (void)held;
        ZV_INFO(log_target, "Waiting for recorder to be ready...");
        std::function<std::optional<bool>(store::Store const&)> ready = [](store::Store const& s) -> std::optional<bool> {
            if (s.root.recorder.status.is<store::RecorderStatus::Ready>())
                return true;
            return std::nullopt;
        };
        auto waited = co_await util::wait::wait_for_condition<bool>(store, recorder_ready_limit, std::move(ready));
        if (waited.is_error()) {
            ZV_ERROR(log_target, "Recorder not ready, cannot start countdown");
            co_await notify(not_started_title, co_await not_ready_reason(store, recorder_ready_limit),
                store::NotificationKind::Failure, commands);
            co_return;
        }
        for (int step = 0; step < countdown_steps; ++step) {
            if (cancellation.is_cancelled())
                break;
            int const number = countdown_steps - step;
            ZV_INFO(log_target, "Recording starting in {} seconds...", number);
            auto beep = co_await sound_effects.send();
            if (beep.is_error())
                ZV_ERROR(log_target, "Failed to play countdown tick sound effect: {}", beep.error().to_string());
            log_send_failure("countdown update", co_await commands.send(countdown_update(number)));
            co_await rt::sleep(countdown_step);
        }
        bool const cancelled = cancellation.is_cancelled();
        log_send_failure("countdown update", co_await commands.send(countdown_update(std::nullopt)));
        if (cancelled) {
            ZV_INFO(log_target, "Countdown cancelled, skipping");
            co_return;
        }
        log_send_failure("start recording", co_await commands.send(start_recording_command()));
    }

    // The name the user knows a source by, when the store has it.
    asio::awaitable<std::optional<std::string>> source_name(
        std::optional<std::string> const& source_id, store_manager::StoreManager& store)
    {
        if (!source_id)
            co_return std::nullopt;
        auto state = store.state();
        auto guard = co_await state->read();
        auto const& sources = guard->store.root.app.sources;
        if (auto found = sources.find(*source_id); found != sources.end())
            co_return found->second.name;
        co_return std::nullopt;
    }

    asio::awaitable<void> show_error_dialog(std::optional<std::string> source_id, store_manager::StoreManager store,
        std::shared_ptr<dialog::DialogBackend> dialogs, command::CommandSender commands)
    {
        auto const name = co_await source_name(source_id, store);
        std::string text = name ? fmt::format("An error occurred while recording '{}'. We recommend stopping the "
                                              "recording to avoid data loss. Do you want to stop the recording?",
                                      *name)
                                : std::string("An error occurred while recording. We recommend stopping the "
                                              "recording to avoid data loss. Do you want to stop the recording?");
        auto answer = co_await dialog::show_message(
            *dialogs, error_title, std::move(text), true, dialog::DialogLevel::Error, dialog::DialogButtons::YesNo);
        if (answer.is_error()) {
            ZV_ERROR(log_target, "Failed to show message dialog: {}", answer.error().to_string());
            co_return;
        }
        if (answer.value().kind != dialog::DialogAnswer::Kind::Yes)
            co_return;
        log_send_failure("stop recording", co_await commands.send(stop_recording_command()));
    }

    // What failed when a notification is shown: a take, or the capture of a
    // source that is only previewed.
    enum class Failed { Recording, Capture };

    asio::awaitable<void> notify(std::string title, std::string description, store::NotificationKind kind,
        command::CommandSender& commands)
    {
        co_await notification::tell(log_target, commands, kind, std::move(title), std::move(description));
    }

    // A failure notification: "Recording '<name>' failed" (or "Capture of
    // '<name>' failed") and why.
    asio::awaitable<void> tell(
        std::optional<std::string> name, Failed failed, std::string reason, command::CommandSender& commands)
    {
        std::string title;
        if (failed == Failed::Capture)
            title = name ? fmt::format("Capture of '{}' failed", *name) : std::string("Capture failed");
        else
            title = name ? fmt::format("Recording '{}' failed", *name) : std::string("Recording failed");
        co_await notify(std::move(title), std::move(reason), store::NotificationKind::Failure, commands);
    }

    // A failure told with its own title.
    asio::awaitable<void> tell_in_words(std::string title, std::string description, command::CommandSender commands)
    {
        co_await notify(std::move(title), std::move(description), store::NotificationKind::Failure, commands);
    }

    // Tells the user that the take paused for `seconds` and goes on.
    asio::awaitable<void> tell_stall(double seconds, command::CommandSender commands)
    {
        co_await notify(fmt::format("Recording paused for {:.0f} s", seconds), local_capture::stall_text(seconds),
            store::NotificationKind::Warning, commands);
    }

    // Tells the user that the take lost some of a source's sound and goes on.
    asio::awaitable<void> tell_sound_loss(std::optional<std::string> source_id, std::string reason,
        store_manager::StoreManager store, command::CommandSender commands)
    {
        auto name = co_await source_name(source_id, store);
        co_await notify(name ? fmt::format("Sound of '{}' lost", *name) : std::string("Sound lost"), std::move(reason),
            store::NotificationKind::Warning, commands);
    }

    // Tells the user that a screen's cursor track failed while the screen
    // records on.
    asio::awaitable<void> tell_cursor_track_failure(std::optional<std::string> source_id, std::string reason,
        store_manager::StoreManager store, command::CommandSender commands)
    {
        auto name = co_await source_name(source_id, store);
        co_await notify(name ? fmt::format("Cursor track of '{}' failed", *name) : std::string("Cursor track failed"),
            std::move(reason), store::NotificationKind::Failure, commands);
    }

    // Tells the user which source failed and why, in a failure notification
    // that stays after the dialog's question is answered.
    asio::awaitable<void> tell_capture_error(std::optional<std::string> source_id, Failed failed, std::string reason,
        store_manager::StoreManager store, command::CommandSender commands)
    {
        auto name = co_await source_name(source_id, store);
        co_await tell(std::move(name), failed, std::move(reason), commands);
    }

    // The name the user knows a project by, when it is open.
    asio::awaitable<std::optional<std::string>> project_name(std::string const& project_id, store_manager::StoreManager& store)
    {
        auto state = store.state();
        auto guard = co_await state->read();
        auto const& projects = guard->store.root.projects;
        if (auto found = projects.find(project_id); found != projects.end())
            co_return found->second.name;
        co_return std::nullopt;
    }

    // Tells the user that the take of the project `project_id` failed, and
    // why.
    asio::awaitable<void> tell_take_failure(std::optional<std::string> project_id, std::string reason,
        store_manager::StoreManager store, command::CommandSender commands)
    {
        std::optional<std::string> name;
        if (project_id)
            name = co_await project_name(*project_id, store);
        co_await tell(std::move(name), Failed::Recording, std::move(reason), commands);
    }

    // Recovers each of `medias`; those of `told` failed in a way the user
    // was told already, and a failed recovery of theirs is not told again.
    asio::awaitable<void> start_recovery(std::optional<std::string> project_id,
        std::optional<std::vector<std::string>> medias, recovery::RecoveryActorHandle recovery,
        std::set<std::string> told = {})
    {
        if (!project_id || !medias) {
            ZV_ERROR(log_target, "Unable to start recovery process, no active target found");
            co_return;
        }
        for (auto const& media_id : *medias) {
            auto queued = co_await recovery.recover(*project_id, media_id, told.contains(media_id));
            if (queued.is_error())
                ZV_ERROR(log_target, "Failed to start recovery for media {}: {}", media_id, queued.error().to_string());
        }
    }

    asio::awaitable<void> stop(command::CommandSender commands)
    {
        log_send_failure("stop recording", co_await commands.send(stop_recording_command()));
    }

    // Medias of a take that will never have a file, with why.
    asio::awaitable<void> fail_medias(
        std::string project_id, std::vector<std::string> medias, std::string cause, command::CommandSender& commands)
    {
        for (auto const& media_id : medias) {
            GenericCommand failed { CommandKind(CommandKind::MediaStatusUpdate {
                                        store::MediaStatus(store::MediaStatus::Error { cause }) }),
                store::Scope(store::MediaScope { media_id, project_id }) };
            log_send_failure("media status update", co_await commands.send(std::move(failed)));
        }
    }

    constexpr char const* ended_title = "Recording stopped";
    constexpr char const* ended_for_shared_memory
        = " The take was stopped there; what it recorded until then is kept.";

    // What a started take's failure tells and leaves in its medias.
    constexpr char const* crashed_before_recording
        = "The capture service stopped unexpectedly before the recording started; nothing was recorded.";
    constexpr char const* crashed_while_recording
        = "The capture service stopped unexpectedly during the recording; what it recorded is being recovered.";
    constexpr char const* not_started_cause = "The recording never started: ";
    constexpr char const* stopped_before_start_cause = "The recording was stopped before it started: nothing was recorded.";

    // The project and the medias of every clip of the take being recorded,
    // or nothing when any link of that path is missing.
    struct TakeMedias {
        std::string project_id;
        std::vector<std::string> medias;
    };
    std::optional<TakeMedias> active_take_medias(store::Root const& root)
    {
        auto const& recorder = root.recorder;
        if (!recorder.active_target || !recorder.active_take)
            return std::nullopt;
        auto project = root.projects.find(recorder.active_target->project_id);
        if (project == root.projects.end())
            return std::nullopt;
        auto scene = project->second.scenes.find(recorder.active_target->scene_id);
        if (scene == project->second.scenes.end())
            return std::nullopt;
        auto take = scene->second.takes.find(*recorder.active_take);
        if (take == scene->second.takes.end())
            return std::nullopt;
        TakeMedias out { project->first, {} };
        for (auto const& [clip_id, clip] : take->second.clips)
            out.medias.push_back(clip.media);
        return out;
    }

    // How long a take's finished files wait for its stop's stamp, which
    // follows the stop's request at once.
    constexpr std::chrono::seconds stop_stamp_limit { 1 };

    // The take this actor asked the capture to record, from the start
    // request until its medias are reported finished or it failed.
    struct RunningTake {
        std::string project_id;
        std::string scene_id;
        std::string take_id;
        std::vector<std::string> medias;
        // Whether the capture reported it recording (or paused) once.
        bool recorded = false;
        // Whether its stop was asked; a take whose files are finished
        // without it ended with its capture (a signalled service).
        bool stop_asked = false;
        // The media each source records into.
        std::map<std::string, std::string> media_of;
        // The medias whose source's own failure the user was told in this
        // take: a failed recovery of theirs is not told again. (The capture
        // tells each source's failure, and its cursor track's, once a take.)
        std::set<std::string> failures_told;

        std::optional<std::string> media_of_source(std::optional<std::string> const& source) const
        {
            if (!source)
                return std::nullopt;
            auto found = media_of.find(*source);
            if (found == media_of.end())
                return std::nullopt;
            return found->second;
        }
    };

    // What a media of a take that never started is set `Error` with when
    // another of the take's sources, not its own, refused the start.
    constexpr char const* other_source_refused = "another source of the take could not start.";

    // Ends a take that never recorded, in this order on the command queue:
    // the take ends, and stops being the recorder's active take unless
    // another took its place; then its medias fail with `cause`, and
    // `telling`, when given, tells the user. Whoever sees the failure and
    // starts the next take finds this one's end behind it, never after the
    // next one's start. The capture holds nothing of the take, so no stop
    // goes to it: a stop arriving after the next take's start would end that
    // one.
    // `failed_media`, when given, is the one media whose source refused the
    // start: `cause` is its own (naming its file), and the take's other
    // medias say that another source could not start.
    asio::awaitable<void> end_unrecorded_take(RunningTake take, std::string cause,
        std::optional<asio::awaitable<void>> telling, store_manager::StoreManager store, command::CommandSender commands,
        std::optional<std::string> failed_media = std::nullopt)
    {
        bool active = false;
        {
            auto state = store.state();
            auto guard = co_await state->read();
            active = guard->store.root.recorder.active_take == take.take_id;
        }
        if (active) {
            GenericCommand cleared { CommandKind(CommandKind::RecorderActiveTakeUpdate { std::nullopt }) };
            log_send_failure("active take update", co_await commands.send(std::move(cleared)));
        }
        if (auto ended_at = store_handlers::system_wall_clock()->unix_now(); ended_at.is_error()) {
            ZV_ERROR(log_target, "Failed to end take {}: {}", take.take_id, ended_at.error().to_string());
        } else {
            GenericCommand ended { CommandKind(CommandKind::TakeEndedAtUpdate { ended_at.value() }),
                store::Scope(store::TakeScope {
                    .scene_id = take.scene_id, .take_id = take.take_id, .project_id = take.project_id }) };
            log_send_failure("take ended at update", co_await commands.send(std::move(ended)));
        }
        if (!failed_media) {
            co_await fail_medias(take.project_id, std::move(take.medias), cause, commands);
        } else {
            std::vector<std::string> others;
            for (auto const& media : take.medias)
                if (media != *failed_media)
                    others.push_back(media);
            co_await fail_medias(take.project_id, { *failed_media }, cause, commands);
            co_await fail_medias(take.project_id, std::move(others),
                std::string(not_started_cause) + other_source_refused, commands);
        }
        if (telling)
            co_await std::move(*telling);
    }

    // Removes a take stopped before its start could begin: nothing of it was
    // captured and no file made. Its bookkeeping ends as a take that never
    // recorded does, its medias say why they hold nothing, and the take
    // leaves its scene, untold: the user stopped it.
    asio::awaitable<void> remove_unrecorded_take(
        RunningTake take, store_manager::StoreManager store, command::CommandSender commands)
    {
        store::Scope scope = store::TakeScope { .scene_id = take.scene_id, .take_id = take.take_id,
            .project_id = take.project_id };
        co_await end_unrecorded_take(take, std::string(stopped_before_start_cause), std::nullopt, store, commands);
        GenericCommand removed { CommandKind(CommandKind::TakeDelete {}), std::move(scope) };
        log_send_failure("take delete", co_await commands.send(std::move(removed)));
    }

    // Sets the media of a refused take's other source `Error` with its own
    // cause, once its take's end has set it `Error` (that it could not
    // start because of another source): the later word is its own.
    asio::awaitable<void> fail_refused_media(std::string project_id, std::string media_id, std::string cause,
        store_manager::StoreManager store, command::CommandSender commands)
    {
        std::function<std::optional<bool>(store::Store const&)> failed
            = [project_id, media_id](store::Store const& state) -> std::optional<bool> {
            auto const* media = store::find_media(state.root, project_id, media_id);
            if (!media || media->status.is<store::MediaStatus::Error>())
                return true;
            return std::nullopt;
        };
        (void)co_await util::wait::wait_for_condition<bool>(store, std::chrono::seconds(5), std::move(failed));
        co_await fail_medias(std::move(project_id), { std::move(media_id) }, std::move(cause), commands);
    }

    class Actor {
    public:
        explicit Actor(RecordingActorContext context)
            : m_context(std::move(context))
        {
        }

        asio::awaitable<void> run(rt::Receiver<RecordingActorRequest> requests,
            rt::BroadcastReceiver<LocalCaptureEvent> events)
        {
            auto shutdown = m_context.shutdown;
            for (;;) {
                auto next = co_await rt::select(requests, events, shutdown);
                if (next.index() == 2)
                    co_return;
                if (next.index() == 0) {
                    auto& request = std::get<0>(next);
                    if (!request) {
                        ZV_DEBUG(log_target, "Recording actor request channel closed");
                        co_return;
                    }
                    auto handled = co_await handle(std::move(*request));
                    if (handled.is_error())
                        ZV_ERROR(log_target, "Failed to handle Recording actor request: {}", handled.error().to_string());
                    continue;
                }
                auto& item = std::get<1>(next);
                if (auto* lagged = std::get_if<rt::Lagged>(&item)) {
                    ZV_WARN(log_target, "Local capture actor packet channel lagged by {} packets", lagged->missed);
                    continue;
                }
                if (std::holds_alternative<rt::Closed>(item)) {
                    ZV_WARN(log_target, "Local capture actor packet channel closed");
                    // Nothing more can come from it; keep serving requests.
                    events = m_context.local_capture.subscribe_session_events();
                    continue;
                }
                auto handled = co_await handle_event(std::get<0>(std::move(item)));
                if (handled.is_error())
                    ZV_ERROR(log_target, "Failed to handle local capture actor event: {}", handled.error().to_string());
            }
        }

    private:
        asio::awaitable<Result<void>> handle(RecordingActorRequest request)
        {
            auto& capture = m_context.local_capture;
            if (auto* prepare = std::get_if<request::PrepareSources>(&request))
                co_return co_await capture.prepare_sources(to_requests(prepare->sources));
            if (auto* start = std::get_if<request::StartRecording>(&request)) {
                auto take = running_take(start->options);
                for (auto const& [media, path] : start->options.destination_paths)
                    m_made_at.insert_or_assign(media, path_bytes_to_text(path.native()));
                // The take before may still wait for the capture's last report
                // of its files: it is kept until that report comes.
                if (m_take)
                    m_finishing.insert_or_assign(m_take->take_id, std::move(*m_take));
                m_take.reset();
                m_error_dialog_shown = false;
                m_failure_told = false;
                m_stopped_for_shared_memory = false;
                auto started = co_await capture.start_recording(to_requests(start->sources), std::move(start->options));
                if (started.is_error()) {
                    m_take.reset();
                    auto reason = started.error().to_string();
                    fail_unrecorded_take(std::move(take), not_started_cause + reason, reason);
                    co_return started;
                }
                m_take = std::move(take);
                m_countdown_cancellation.reset();
                analytics::track("recording.started");
                co_return Result<void> {};
            }
            if (auto const* stop = std::get_if<request::StopRecording>(&request)) {
                if (m_take)
                    m_take->stop_asked = true;
                ZV_CO_TRY_VOID(co_await capture.stop_recording(stop->asked));
                analytics::track("recording.stopped");
                co_return Result<void> {};
            }
            if (std::holds_alternative<request::PauseRecording>(request)) {
                ZV_CO_TRY_VOID(co_await capture.pause_recording());
                analytics::track("recording.paused");
                co_return Result<void> {};
            }
            if (std::holds_alternative<request::ResumeRecording>(request)) {
                ZV_CO_TRY_VOID(co_await capture.resume_recording());
                analytics::track("recording.resumed");
                co_return Result<void> {};
            }
            if (std::holds_alternative<request::StartCountdown>(request)) {
                start_countdown();
                co_return Result<void> {};
            }
            bool const skip = std::holds_alternative<request::SkipCountdown>(request);
            auto token = std::exchange(m_countdown_cancellation, std::nullopt);
            if (!token) {
                if (skip)
                    ZV_WARN(log_target, "Skip countdown requested but no cancellation token found");
                else
                    ZV_WARN(log_target, "Countdown cancellation requested but no cancellation token found");
                co_return Result<void> {};
            }
            token->cancel();
            log_send_failure("countdown update", co_await m_context.commands.send(countdown_update(std::nullopt)));
            if (skip)
                co_return co_await m_context.commands.send(start_recording_command());
            co_return Result<void> {};
        }

        void start_countdown()
        {
            auto held = m_countdown_slot.try_take();
            if (!held) {
                ZV_WARN(log_target, "Countdown already in progress, skipping");
                return;
            }
            rt::CancellationToken token;
            m_countdown_cancellation = token;
            rt::spawn(m_context.executor, "recording-countdown",
                countdown(std::move(*held), m_context.store_manager, token, m_context.sound_effects,
                    m_context.commands));
        }

        asio::awaitable<Result<void>> handle_event(LocalCaptureEvent event)
        {
            if (auto* status = std::get_if<local_capture::event::StatusUpdate>(&event)) {
                // The session ended: the next one captures every source anew.
                if (!status->status)
                    m_ended_captures_told.clear();
                if (m_take && status->status
                    && (std::holds_alternative<service::capture_status::Recording>(*status->status)
                        || std::holds_alternative<service::capture_status::Paused>(*status->status)))
                    m_take->recorded = true;
                GenericCommand update { CommandKind(CommandKind::RecorderStatusUpdate { recorder_status(status->status) }) };
                co_return co_await m_context.commands.send(std::move(update));
            }
            if (auto* finalized = std::get_if<local_capture::event::MediasFinalized>(&event))
                co_return co_await medias_finalized(std::move(*finalized));
            if (auto* error = std::get_if<local_capture::event::ErrorPacket>(&event)) {
                co_await error_packet(std::move(*error));
                co_return Result<void> {};
            }
            if (std::holds_alternative<local_capture::event::ServiceCrashed>(event)) {
                m_ended_captures_told.clear();
                co_await service_crashed();
            }
            // Preview samples are not this actor's.
            co_return Result<void> {};
        }

        // The capture's last report of the running take names the durations
        // of the files it finished (and no offsets): a media it leaves out
        // was cut short (its failure was reported as an error) and goes to
        // recovery, which keeps what it holds or says why it cannot.
        // Returns the take to end where its files end: every take whose
        // files were all finished, and one its capture ended (its stop never
        // asked) whatever recovery finds of the others.
        std::optional<RunningTake> take_finished(local_capture::event::MediasFinalized const& finalized)
        {
            bool const last = std::none_of(finalized.updates.begin(), finalized.updates.end(),
                [](auto const& update) { return update.offset.has_value(); });
            if (!last)
                return std::nullopt;
            RunningTake take;
            if (m_take && finalized.context.take_id == m_take->take_id) {
                take = std::move(*m_take);
                m_take.reset();
            } else if (auto kept = m_finishing.find(finalized.context.take_id); kept != m_finishing.end()) {
                take = std::move(kept->second);
                m_finishing.erase(kept);
            } else {
                return std::nullopt;
            }
            std::vector<std::string> unfinished;
            for (auto const& media : take.medias) {
                bool const finished = std::any_of(finalized.updates.begin(), finalized.updates.end(),
                    [&](auto const& update) { return update.media_id == media && update.duration; });
                if (!finished)
                    unfinished.push_back(media);
            }
            if (unfinished.empty())
                return take;
            ZV_WARN(log_target, "{} medias of take {} were not finished by the capture", unfinished.size(), take.take_id);
            rt::spawn(m_context.executor, "recording-recovery",
                start_recovery(take.project_id, std::move(unfinished), m_context.recovery, take.failures_told));
            if (take.stop_asked)
                return std::nullopt;
            return take;
        }

        // A take ends where its files end: its start plus the longest of
        // what its clips keep of their files (each file past its clip's
        // start offset), never later than its stop's stamp. The start is
        // stamped when the take is asked and the clips begin at its last
        // source's first sample, up to a frame or more later (a busy
        // capture: a tenth of a second), so a take ended at its stop's
        // stamp alone is that much longer than every file it holds. A take
        // whose capture ended it (the service signalled and finishing its
        // files) has no stop's stamp yet: it ends there too, not when the
        // stop that follows the service's end comes, which keeps the end
        // found here. The stop's stamp follows its request at once; this
        // waits for it briefly, before the files are told `Ready`, so that
        // an exit that waits for them saves the take with its end.
        asio::awaitable<Result<void>> end_where_files_end(
            RunningTake const& take, local_capture::event::MediasFinalized const& finalized)
        {
            auto const found = [&](store::Store const& store) {
                return store::find_take(store.root, take.project_id, take.scene_id, take.take_id);
            };
            if (take.stop_asked) {
                std::function<std::optional<bool>(store::Store const&)> stamped
                    = [&](store::Store const& store) -> std::optional<bool> {
                    auto const* running = found(store);
                    if (!running || running->ended_at)
                        return true;
                    return std::nullopt;
                };
                if (auto waited = co_await util::wait::wait_for_condition<bool>(
                        m_context.store_manager, stop_stamp_limit, std::move(stamped));
                    waited.is_error())
                    ZV_WARN(log_target, "The stop of take {} left no end: {}", take.take_id,
                        waited.error().to_string());
            }
            double longest = 0;
            std::optional<double> started_at;
            std::optional<double> stamped_end;
            {
                auto state = m_context.store_manager.state();
                auto guard = co_await state->read();
                auto const* running = found(guard->store);
                if (!running)
                    co_return Result<void> {};
                started_at = running->started_at;
                stamped_end = running->ended_at;
                for (auto const& update : finalized.updates) {
                    if (!update.duration)
                        continue;
                    double offset = 0;
                    for (auto const& [id, clip] : running->clips)
                        if (clip.media == update.media_id)
                            offset = clip.start_offset;
                    longest = std::max(longest, *update.duration - offset);
                }
            }
            if (longest <= 0)
                co_return Result<void> {};
            double bound = 0;
            if (stamped_end) {
                bound = *stamped_end;
            } else {
                ZV_CO_TRY(auto now, store_handlers::system_wall_clock()->unix_now());
                bound = now;
            }
            auto const ended_at = std::min(bound, *started_at + longest);
            if (stamped_end && ended_at >= *stamped_end)
                co_return Result<void> {};
            ZV_INFO(log_target, "Take {} ends where its files end, {:.3f} s after its start ({:.3f} s before {})",
                take.take_id, ended_at - *started_at, bound - ended_at, stamped_end ? "its stop" : "now");
            GenericCommand ended { CommandKind(CommandKind::TakeEndedAtUpdate { ended_at }),
                store::Scope(store::TakeScope {
                    .scene_id = take.scene_id, .take_id = take.take_id, .project_id = take.project_id }) };
            co_return co_await m_context.commands.send(std::move(ended));
        }

        // The status a finished file gives its media: `Ready` where its file
        // is, the store told first where the capture found it moved to (its
        // folder renamed or moved under the take); `Error` when the capture
        // found it cut under the take, or when no file is where the store
        // names it, which the user is told at the stop.
        asio::awaitable<Result<store::MediaStatus>> file_status(
            std::string const& project_id, zevrat::service::MediaUpdate const& update)
        {
            std::optional<std::string> location;
            std::optional<std::string> cursor;
            std::optional<store::MediaKind> kind;
            {
                auto state = co_await m_context.store_manager.state()->read();
                if (auto const* media = store::find_media(state->store.root, project_id, update.media_id)) {
                    location = media->location;
                    cursor = media->cursor_tracking_location;
                    kind = media->kind;
                }
            }
            // Where the take made it: the store may already follow the
            // renamed folder by the stop.
            auto made_at = m_made_at.extract(update.media_id);
            if (update.location) {
                auto const moved = path_bytes_to_text(update.location->native());
                auto const made = made_at ? made_at.mapped() : location.value_or("");
                ZV_WARN(log_target, "The file of media {} was moved during the take: {} is now {}", update.media_id,
                    quoted_text(made), quoted_text(moved));
                // The cursor track was written beside it, and went with it.
                if (cursor) {
                    auto track = update.location->parent_path() / std::filesystem::path(path_text_to_bytes(*cursor)).filename();
                    std::error_code code;
                    if (std::filesystem::is_regular_file(track, code))
                        cursor = path_bytes_to_text(track.native());
                }
                GenericCommand relocated { CommandKind(CommandKind::MediaLocationUpdate { moved, cursor }),
                    store::Scope(store::MediaScope { update.media_id, project_id }) };
                ZV_CO_TRY_VOID(co_await m_context.commands.send(std::move(relocated)));
                // Whether `medias` or the whole project folder was renamed
                // or moved, the recording is no longer where the take made
                // it, and the user hears of it at the stop.
                rt::spawn(m_context.executor, "recording-moved-notification",
                    notification::tell(log_target, m_context.commands, store::NotificationKind::Warning,
                        "Recording moved during the take",
                        "The take's recording was made at " + quoted_text(made) + " and is now at "
                            + quoted_text(moved) + ": its folder was renamed or moved during the take."));
                location = moved;
            }
            std::error_code code;
            if (update.damage) {
                ZV_ERROR(log_target, "The file of media {} was damaged during the take: {}", update.media_id,
                    *update.damage);
                rt::spawn(m_context.executor, "recording-damaged-notification",
                    notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                        "Recording damaged during the take", *update.damage + "."));
                co_return store::MediaStatus(store::MediaStatus::Error { *update.damage });
            }
            if (!location)
                co_return store::MediaStatus(store::MediaStatus::Ready {});
            if (std::filesystem::is_regular_file(path_text_to_bytes(*location), code) && !m_context.check_recording)
                co_return store::MediaStatus(store::MediaStatus::Ready {});
            if (std::filesystem::is_regular_file(path_text_to_bytes(*location), code)) {
                // The file at the take's place is checked as every reader
                // checks a recording, against the length the take recorded:
                // another file put in its place during the take (another
                // take's recording renamed over it) is never taken for it.
                tasks::RecordingExpectation expected;
                if (kind)
                    expected.kind = *kind == store::MediaKind::Video ? tasks::RecordingExpectation::Kind::Video
                                                                      : tasks::RecordingExpectation::Kind::Audio;
                expected.duration = update.duration;
                // A file the program may no longer open (its mode changed
                // under the take, which the capture writing into the file
                // it holds open never meets) is unreadable, not replaced.
                struct Checked {
                    Result<void> recording;
                    std::optional<std::string> unopened;
                };
                auto checked = co_await rt::spawn_blocking(
                    [check = m_context.check_recording, path = std::filesystem::path(path_text_to_bytes(*location)),
                        expected] {
                        auto recording = check(path, expected);
                        // Only a refused file is asked whether it opens.
                        if (recording.is_error())
                            if (auto opened = tasks::open_media_file(path); opened.is_error())
                                return Checked { Result<void> {}, opened.error().to_string() };
                        return Checked { std::move(recording), std::nullopt };
                    });
                if (checked.unopened) {
                    auto const& why = *checked.unopened;
                    ZV_ERROR(log_target, "The file of media {} cannot be read at the take's end: {}", update.media_id, why);
                    rt::spawn(m_context.executor, "recording-unreadable-notification",
                        notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                            "Recording cannot be read",
                            why + ": the take ended, but the program cannot open its recording; it does not play "
                                  "until the file can be read again."));
                    co_return store::MediaStatus(
                        store::MediaStatus::Error { std::string(recovery::damaged_file_text) + why });
                }
                if (!checked.recording.is_error())
                    co_return store::MediaStatus(store::MediaStatus::Ready {});
                auto why = checked.recording.error().to_string();
                ZV_ERROR(log_target, "The file of media {} is not the take's recording: {}", update.media_id, why);
                rt::spawn(m_context.executor, "recording-replaced-notification",
                    notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                        "Recording replaced during the take",
                        why + ": the file at the take's place is not what it recorded."));
                co_return store::MediaStatus(
                    store::MediaStatus::Error { std::string(recovery::damaged_file_text) + why });
            }
            auto error = recovery::file_not_found(*location);
            ZV_ERROR(log_target, "The file of media {} is not where the take made it: {}", update.media_id, error);
            rt::spawn(m_context.executor, "recording-file-not-found-notification",
                notification::tell(log_target, m_context.commands, store::NotificationKind::Failure,
                    "Recording not found",
                    "The take ended, but its recording was not found at " + quoted_text(*location)
                        + ": its folder was renamed or removed during the take."));
            co_return store::MediaStatus(store::MediaStatus::Error { std::move(error) });
        }

        asio::awaitable<Result<void>> medias_finalized(local_capture::event::MediasFinalized finalized)
        {
            if (auto const finished = take_finished(finalized))
                ZV_CO_TRY_VOID(co_await end_where_files_end(*finished, finalized));
            bool synchronize = false;
            {
                auto state = m_context.store_manager.state();
                auto guard = co_await state->read();
                synchronize = guard->store.root.settings.use_source_timestamps_synchronization;
            }
            auto const& project_id = finalized.context.project_id;
            for (auto const& update : finalized.updates) {
                if (update.offset) {
                    ZV_INFO(log_target, "Received media offset {} for media {}", *update.offset, update.media_id);
                    if (synchronize) {
                        GenericCommand offsets { CommandKind(CommandKind::ClipStartOffsetUpdateAllForMedia {
                                                     *update.offset, update.media_id }),
                            store::Scope(store::ProjectScope { project_id }) };
                        ZV_CO_TRY_VOID(co_await m_context.commands.send(std::move(offsets)));
                    } else {
                        ZV_INFO(log_target, "Not using source timestamp offset for sync as it's disabled in settings");
                    }
                }
                if (update.duration) {
                    ZV_INFO(log_target, "Received media duration {} for media {}", *update.duration, update.media_id);
                    // The length first: whoever sees the media `Ready` sees
                    // it with its length.
                    store::Scope scope(store::MediaScope { update.media_id, project_id });
                    GenericCommand duration { CommandKind(CommandKind::MediaDurationUpdate { *update.duration }), scope };
                    ZV_CO_TRY_VOID(co_await m_context.commands.send(std::move(duration)));
                    // Never `Ready` at a location without its file.
                    ZV_CO_TRY(auto status, co_await file_status(project_id, update));
                    GenericCommand ready { CommandKind(CommandKind::MediaStatusUpdate { std::move(status) }), scope };
                    ZV_CO_TRY_VOID(co_await m_context.commands.send(std::move(ready)));
                }
            }
            co_return Result<void> {};
        }

        // An error during a take, from its start request on, is told once;
        // while it records, the user is also asked once whether to stop.
        // Outside a take only a capture that ended is told (`preview_error`).
        asio::awaitable<void> error_packet(local_capture::event::ErrorPacket error)
        {
            bool const recording = co_await is_recording(m_context.store_manager);
            if (auto const* stalled = std::get_if<service::capture_error::Stalled>(&*error.error)) {
                // Not a failure: the take records on, with a hole.
                ZV_WARN(log_target, "Local capture stood still for {:.1f} s", stalled->seconds);
                if (recording)
                    rt::spawn(m_context.executor, "recording-stall-notification",
                        tell_stall(stalled->seconds, m_context.commands));
                co_return;
            }
            if (local_capture::loses_sound(*error.error)) {
                // Not a failure either: the file holds silence where the
                // sound was lost.
                ZV_WARN(log_target, "Sound lost in the recording (source: {}): {}", error.source.value_or("none"),
                    local_capture::diagnostics_text(*error.error));
                if (recording)
                    rt::spawn(m_context.executor, "recording-sound-loss-notification",
                        tell_sound_loss(error.source, local_capture::user_text(*error.error),
                            m_context.store_manager, m_context.commands));
                co_return;
            }
            if (local_capture::fails_cursor_track(*error.error)) {
                cursor_track_error(error);
                co_return;
            }
            // A refusal names its take: one of a take already failed (the
            // refusal of its second source) or of one stopped before it
            // began, coming after the next take was asked for, is not this
            // take's.
            auto const refused = local_capture::refused_take(*error.error);
            if (refused && local_capture::stopped_before_start(*error.error)) {
                // The user stopped it as it started: no failure. Nothing of
                // it was captured, and the take goes, whatever the recorder
                // shows meanwhile (the take stopped before it may still be
                // finishing) and whether or not the next take was asked for.
                std::optional<RunningTake> take;
                if (m_take && m_take->take_id == *refused) {
                    take = std::move(*m_take);
                    m_take.reset();
                } else if (auto kept = m_finishing.find(*refused); kept != m_finishing.end()) {
                    take = std::move(kept->second);
                    m_finishing.erase(kept);
                }
                if (!take)
                    co_return;
                ZV_INFO(log_target, "Take {} was stopped before it started, removing it", take->take_id);
                rt::spawn(m_context.executor, "recording-stopped-take",
                    remove_unrecorded_take(std::move(*take), m_context.store_manager, m_context.commands));
                co_return;
            }
            if (refused && (!m_take || *refused != m_take->take_id)) {
                // The refusal of another source of the take refused last:
                // its media says why with its own file.
                if (m_refused && m_refused->take_id == *refused)
                    if (auto media = m_refused->media_of_source(error.source)) {
                        rt::spawn(m_context.executor, "recording-refused-media",
                            fail_refused_media(m_refused->project_id, *media,
                                not_started_cause + local_capture::user_text(*error.error), m_context.store_manager,
                                m_context.commands));
                        co_return;
                    }
                ZV_WARN(log_target, "Start of take {} refused after its failure was handled: {}", *refused,
                    local_capture::diagnostics_text(*error.error));
                co_return;
            }
            if (!recording && !m_take) {
                preview_error(error);
                co_return;
            }
            // A shared memory that cannot hold the sources' buffers (full,
            // read-only, missing): a take that cannot start is told so; one
            // that records is ended when it is full (every source would fail
            // in turn) with its files whole up to then.
            bool const before_recording = !recording && m_take && !m_take->recorded;
            bool const unstarted = refused && before_recording;

            auto const user_text = local_capture::user_text(*error.error);
            auto const memory = shared_pool::shared_memory_words(user_text);
            auto const full = user_text.find(shared_pool::shared_memory_full) != std::string::npos ? memory : std::nullopt;
            std::optional<asio::awaitable<void>> telling;
            if (!std::exchange(m_failure_told, true)) {
                ZV_ERROR(log_target, "Recording error occurred (source: {}): {}",
                    error.source ? fmt::format("Some(\"{}\")", *error.source) : std::string("None"),
                    local_capture::diagnostics_text(*error.error));
                analytics::track("recording.local_capture.error");
                if (error.source && local_capture::ends_capture(*error.error))
                    m_ended_captures_told.insert(*error.source);
                if (memory && before_recording)
                    telling = tell_in_words(not_started_title, *memory, m_context.commands);
                else if (full && recording)
                    telling = tell_in_words(ended_title, *full + ended_for_shared_memory, m_context.commands);
                else
                    telling = tell_capture_error(error.source, Failed::Recording,
                        local_capture::user_text(*error.error), m_context.store_manager, m_context.commands);
                if (m_take)
                    if (auto media = m_take->media_of_source(error.source))
                        m_take->failures_told.insert(*media);
            }
            // A start the capture refused (a source that cannot make its
            // shared buffers, a file that cannot be opened) never records.
            if (unstarted) {
                auto take = std::move(*m_take);
                m_take.reset();
                m_refused
                    = RunningTake { take.project_id, take.scene_id, take.take_id, {}, false, false, take.media_of };
                auto failed_media = take.media_of_source(error.source);
                end_unrecorded(std::move(take), not_started_cause + local_capture::user_text(*error.error),
                    std::move(telling), std::move(failed_media));
                co_return;
            }
            if (telling)
                rt::spawn(m_context.executor, "recording-error-notification", std::move(*telling));
            if (full && recording && !std::exchange(m_stopped_for_shared_memory, true)) {
                ZV_WARN(log_target, "Stopping the take: {}", *full);
                rt::spawn(m_context.executor, "recording-stop-for-shared-memory", stop(m_context.commands));
                co_return;
            }
            if (full || !recording || std::exchange(m_error_dialog_shown, true))
                co_return;
            rt::spawn(m_context.executor, "recording-error-dialog",
                show_error_dialog(std::move(error.source), m_context.store_manager, m_context.dialogs,
                    m_context.commands));
        }

        // A screen's cursor track that failed (its file removed under the
        // take, its worker ended): the screen records on and keeps its file,
        // so it is told as the cursor track's, never as the screen's
        // failure, and asks nothing. The capture tells it only while the
        // screen's own file is whole.
        void cursor_track_error(local_capture::event::ErrorPacket const& error)
        {
            ZV_ERROR(log_target, "The cursor track of source {} failed: {}", error.source.value_or("none"),
                local_capture::diagnostics_text(*error.error));
            if (!m_take || !m_take->media_of_source(error.source))
                return;
            rt::spawn(m_context.executor, "recording-cursor-track-notification",
                tell_cursor_track_failure(error.source, local_capture::user_text(*error.error), m_context.store_manager,
                    m_context.commands));
        }

        // An error while the sources are only previewed. A source whose
        // capture ended on it sends nothing more, so its preview stays empty:
        // that is told once per source until a new session captures it again,
        // however often the same failure is reported. Any other error is
        // passed over: the source's diagnostics carry it.
        void preview_error(local_capture::event::ErrorPacket const& error)
        {
            if (!error.source || !local_capture::ends_capture(*error.error))
                return;
            if (!m_ended_captures_told.insert(*error.source).second)
                return;
            ZV_ERROR(log_target, "Capture of source {} ended while previewed: {}", *error.source,
                local_capture::diagnostics_text(*error.error));
            rt::spawn(m_context.executor, "recording-capture-notification",
                tell_capture_error(error.source, Failed::Capture, local_capture::user_text(*error.error),
                    m_context.store_manager, m_context.commands));
        }

        // A crash during a take, at any moment: one that never recorded
        // leaves medias without files, told as such; one that recorded
        // (paused too) has its files repaired and is stopped.
        asio::awaitable<void> service_crashed()
        {
            bool const recording = co_await is_recording(m_context.store_manager);
            auto running = std::exchange(m_take, std::nullopt);
            if (!recording && !running)
                co_return;
            if (!recording && !running->recorded) {
                ZV_ERROR(log_target, "Local capture service crashed before the recording started");
                analytics::track("recording.local_capture.crashed");
                fail_unrecorded_take(std::move(*running), crashed_before_recording, crashed_before_recording);
                co_return;
            }
            if (!std::exchange(m_failure_told, true))
                rt::spawn(m_context.executor, "recording-failure-notification",
                    tell_take_failure(running ? std::optional(running->project_id) : std::nullopt,
                        crashed_while_recording, m_context.store_manager, m_context.commands));
            ZV_ERROR(log_target,
                "Local capture service crashed while recording is in progress, stopping recording and attempting "
                "recovery");
            analytics::track("recording.local_capture.crashed");
            std::optional<TakeMedias> take;
            {
                auto state = m_context.store_manager.state();
                auto guard = co_await state->read();
                take = active_take_medias(guard->store.root);
            }
            std::optional<std::string> project_id;
            std::optional<std::vector<std::string>> medias;
            if (take) {
                project_id = std::move(take->project_id);
                medias = std::move(take->medias);
            }
            rt::spawn(m_context.executor, "recording-recovery",
                start_recovery(std::move(project_id), std::move(medias), m_context.recovery));
            rt::spawn(m_context.executor, "recording-stop", stop(m_context.commands));
        }

        static RunningTake running_take(local_capture::LocalCaptureRecordingOptions const& options)
        {
            RunningTake take { options.context.project_id, options.context.scene_id, options.context.take_id, {} };
            for (auto const& [source, media] : options.destination_ids) {
                take.medias.push_back(media);
                take.media_of.emplace(source, media);
            }
            return take;
        }

        // A take that never recorded: its bookkeeping ends, its medias end
        // `Error` with `cause` (only `failed_media`, when given, the others
        // saying another source refused), then `telling` tells the user,
        // when given.
        void end_unrecorded(RunningTake take, std::string cause, std::optional<asio::awaitable<void>> telling,
            std::optional<std::string> failed_media = std::nullopt)
        {
            rt::spawn(m_context.executor, "recording-failed-take",
                end_unrecorded_take(std::move(take), std::move(cause), std::move(telling), m_context.store_manager,
                    m_context.commands, std::move(failed_media)));
        }

        // As `end_unrecorded`, the user told `reason` of the take's project
        // once.
        void fail_unrecorded_take(RunningTake take, std::string const& cause, std::string reason)
        {
            std::optional<asio::awaitable<void>> telling;
            if (!std::exchange(m_failure_told, true))
                telling = tell_take_failure(take.project_id, std::move(reason), m_context.store_manager, m_context.commands);
            end_unrecorded(std::move(take), cause, std::move(telling));
        }

        RecordingActorContext m_context;
        CountdownSlot m_countdown_slot;
        std::optional<rt::CancellationToken> m_countdown_cancellation;
        bool m_error_dialog_shown = false;
        // Whether the running take's failure was told; once per take.
        bool m_failure_told = false;
        // Whether the running take was stopped for a full shared memory.
        bool m_stopped_for_shared_memory = false;
        std::optional<RunningTake> m_take;
        // The take refused last, whose other sources' refusals may follow.
        std::optional<RunningTake> m_refused;
        // Takes stopped before the next one started whose files the capture
        // has not reported finished yet, by take id.
        std::map<std::string, RunningTake> m_finishing;
        // By media of a take not yet finished, the path the take made its
        // file at.
        std::map<std::string, std::string> m_made_at;
        // The sources whose ended capture was told in this session.
        std::set<std::string> m_ended_captures_told;
    };

}

RecordingActorHandle RecordingActor::spawn(RecordingActorContext context)
{
    auto [sender, receiver] = rt::bounded<RecordingActorRequest>(request_capacity);
    auto events = context.local_capture.subscribe_session_events();
    auto executor = context.executor;
    auto loop = [](std::unique_ptr<recording_loop::Actor> actor, rt::Receiver<RecordingActorRequest> requests,
                    rt::BroadcastReceiver<local_capture::LocalCaptureEvent> events) -> asio::awaitable<void> {
        co_await actor->run(std::move(requests), std::move(events));
    };
    rt::spawn(executor, "recording-actor",
        loop(std::make_unique<recording_loop::Actor>(std::move(context)), std::move(receiver), std::move(events)));
    return RecordingActorHandle(std::move(sender));
}

}
