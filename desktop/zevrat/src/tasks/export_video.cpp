// Renders a project's timeline into one video file: H.264 at the project's
// render size and 60 frames per second with AAC sound at 48 kHz mono. The
// renderer runs on its own thread (export_video_renderer.cpp); this body
// hands what it sends to the encoder on the blocking pool through a queue of
// `encoder_queue_capacity`, reports progress once a second and, when
// cancelled, stops both. The file is written under a temporary name beside
// the chosen path and moved over it only once it is whole: an export that
// fails or is cancelled removes its own file and leaves whatever was at the
// chosen path as it was.
//
// The noise filter's model files may be missing from this build: the export
// then runs without them and a clip that asks for noise cancelling is
// exported unfiltered, with a warning naming it.

#include <zevrat/tasks/export_video.hpp>

#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/media_file.hpp>
#include <zevrat/tasks/replaced_file.hpp>

#include "shared/timeline/render/mod.hpp"
#include "tasks/blocking.hpp"
#include "util/directory.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/encode/encoder.hpp>
#include <zevrat/platform/written_file.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/bounds.hpp>
#include <zevrat/time/time.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::tasks::export_video {

namespace {

    using namespace std::chrono_literals;

    constexpr char const* nothing_to_export = "Nothing to export: the project's timeline has no clips";

    // The model paths when both files are there; otherwise none, with a
    // warning for each clip that asks for noise cancelling.
    void set_models(render::RendererConfig& config, store::Project const& project)
    {
        auto models = NoiseCancellingModel::file_name();
        if (models.has_value()) {
            config.deep_filter_model_path = models->first;
            config.recurrent_model_path = models->second;
            return;
        }
        ZV_WARN(log_target, "Exporting without noise cancelling: {}", models.error().to_string());
        for (auto const& clip : shared::timeline::render::clips_asking_for_noise_cancelling(project))
            ZV_WARN(log_target, "Clip {} asks for noise cancelling; it is exported unfiltered", clip);
    }

    // How often what the encoder wrote is forced to the disk: a disk that
    // refuses it (turned read-only, failed, full) ends the export then,
    // since the system takes writes into memory and tells of their failure
    // only when they reach the disk.
    constexpr auto written_check_period = 1s;

    // Encodes every output the body hands on, then writes the trailer; an
    // abandoned export stops at the next output and writes nothing more.
    // Runs on the blocking pool: the encoder takes pictures in bursts, and
    // meanwhile the body keeps taking outputs from the renderer. `file`, the
    // encoder's file watched through a handle of its own, is synced every
    // `written_check_period`: the first write that fails ends the export.
    Result<void> encode_outputs(std::unique_ptr<encode::Encoder> encoder, rt::Receiver<RendererOutput> outputs,
        rt::CancellationToken abandoned, platform::WrittenFile file)
    {
        auto next_check = std::chrono::steady_clock::now() + written_check_period;
        while (auto output = outputs.blocking_recv()) {
            if (abandoned.is_cancelled())
                return {};
            if (auto now = std::chrono::steady_clock::now(); now >= next_check) {
                next_check = now + written_check_period;
                if (auto synced = file.sync(); synced.is_error())
                    return Error("Failed to write the video to the disk: " + synced.error().to_string());
                if (!file.reachable())
                    return Error("The disk the video was written to went away: " + file.path().string());
            }
            if (auto* video = std::get_if<sample::VideoSamplePtr>(&*output)) {
                ZV_TRY_VOID(encoder->encode_video(std::move(*video)));
            } else {
                ZV_TRY_VOID(encoder->encode_audio(std::move(std::get<sample::AudioSamplePtr>(*output))));
            }
        }
        if (abandoned.is_cancelled())
            return {};
        return encoder->finalize();
    }

    asio::awaitable<void> run_encoder(std::unique_ptr<encode::Encoder> encoder, rt::Receiver<RendererOutput> outputs,
        rt::CancellationToken abandoned, platform::WrittenFile file, rt::OneshotSender<Result<void>> done)
    {
        auto job = [encoder = std::move(encoder), outputs = std::move(outputs), abandoned, file = std::move(file)]() mutable {
            return encode_outputs(std::move(encoder), std::move(outputs), std::move(abandoned), std::move(file));
        };
        co_await run_blocking_into(std::move(job), "Failed to run the encoder", std::move(done));
    }

    // The encoder's end: its outcome once it has let go of the file.
    asio::awaitable<Result<void>> encoder_end(rt::OneshotReceiver<Result<void>> done)
    {
        auto outcome = co_await done.recv();
        if (outcome.is_error())
            co_return Error("Failed to run the encoder");
        co_return std::move(outcome).value();
    }

    // `recordings` gets the recordings the timeline reads, as checked before
    // anything renders.
    asio::awaitable<Result<bool>> export_project(
        ExportVideoTask::Args const& args, task::SharedTaskContext context, std::vector<CheckedRecording>& recordings)
    {
        if (!context)
            co_return Error("Invalid context type");
        auto [frames, frames_receiver] = rt::bounded<RendererOutput>(frame_channel_capacity);
        auto [timeline_sender, timeline_receiver] = rt::bounded<render::Timeline>(timeline_channel_capacity);
        auto const& project = args.project;
        // A side of 0 or less has no frame, and frames of gigabytes would end
        // the worker on a failed allocation.
        ZV_CO_TRY_VOID(store::bounds::check_render_target(project.render_target.width, project.render_target.height));

        render::RendererConfig config;
        config.fps = 60;
        config.width = static_cast<std::uint32_t>(project.render_target.width);
        config.height = static_cast<std::uint32_t>(project.render_target.height);
        config.sample_rate = 48000;
        config.scale = 1.0f;
        config.decode_scale = 1.0f;
        config.channel_layout = sample::channel_layout::Mono {};
        config.mode = render::RendererMode::VideoAndAudio;
        // The encoder keeps every core busy: painting in bands beside it
        // would only wait for them.
        config.paint_in_bands = false;
        // Every frame is kept: each picture goes to the frame nearest its own
        // time, so a moving picture is not shown up to a frame late.
        config.pictures_at_nearest_frame = true;
        set_models(config, project);

        // A timeline without clips has no frame to encode: said in words
        // before a renderer starts or a file is made.
        auto provider = std::make_shared<shared::timeline::render::ProjectValueProvider>(project);
        ZV_CO_TRY(auto adapter, co_await shared::timeline::render::TimelineAdapter::render_timeline(provider, false));
        auto const& layers = adapter.timeline();
        if ((layers.video.empty() && layers.audio.empty()) || !(adapter.duration() > 0))
            co_return Error(std::string(nothing_to_export));
        // Every recording the timeline reads, each once, checked before
        // anything renders against what the store knows of it: one missing,
        // without a file, of another kind or length, or a FIFO, refuses the
        // export naming it instead of leaving the background where it was.
        auto const medias = shared::timeline::render::timeline_medias(project);
        ZV_CO_TRY(recordings, co_await rt::spawn_blocking([&medias] { return check_media_recordings(medias); }));

        rt::CancellationToken renderer_token;
        ZV_CO_TRY(auto thread,
            RendererThread::start(std::move(config), std::move(frames), std::move(timeline_receiver), renderer_token));

        auto timeline = adapter.timeline();
        if (auto sent = co_await timeline_sender.send(timeline); sent.is_error())
            co_return Error("Failed to send timeline to renderer: " + sent.error().to_string());

        // From here a file is this export's: one that does not end well
        // takes it away again, and the chosen path keeps what it held.
        ZV_CO_TRY(auto file, ReplacedFile::create(args.output_path));
        encode::EncoderOptions options;
        options.output_path = file.path();
        options.prefer_hardware = args.preferred_video_encoder == store::VideoEncoderKind::Hardware;
        options.has_video = true;
        options.fragmented = false;
        options.quality = 2;
        options.audio_format = encode::EncoderAudioFormat::Aac;
        ZV_CO_TRY(auto encoder, encode::create_encoder(std::move(options)));
        // Opened before anything is written, so that every failure to write
        // it from now on is told through this handle.
        ZV_CO_TRY(auto written, platform::WrittenFile::open(file.path()));
        auto [to_encoder, encoder_inbox] = rt::bounded<RendererOutput>(encoder_queue_capacity);
        auto [encoder_done, encoder_done_receiver] = rt::oneshot<Result<void>>();
        rt::CancellationToken abandon_encoder;
        rt::spawn(co_await asio::this_coro::executor, "export video encoder",
            run_encoder(std::move(encoder), std::move(encoder_inbox), abandon_encoder, std::move(written),
                std::move(encoder_done)));
        // A body that ends early leaves the file as the encoder had it.
        struct AbandonOnExit {
            rt::CancellationToken token;
            ~AbandonOnExit() { token.cancel(); }
        } const abandon_on_exit { abandon_encoder };
        // Hands an output on; the encoder's failure when it has stopped.
        auto hand_on = [&](RendererOutput output) -> asio::awaitable<Result<void>> {
            if ((co_await to_encoder.send(std::move(output))).is_error()) {
                auto ended = co_await encoder_end(std::move(encoder_done_receiver));
                co_return ended.is_error() ? std::move(ended).error() : Error("The encoder stopped early");
            }
            co_return Result<void> {};
        };

        auto const cancellation = context->cancellation();
        auto next_tick = co_await rt::now();
        double time = 0.0;
        double const total_time = adapter.duration();
        for (;;) {
            auto event = co_await rt::select(frames_receiver, cancellation, rt::Timeout::at(next_tick));
            if (event.index() == 0) {
                auto output = std::move(std::get<0>(event));
                if (!output) {
                    {
                        auto closed = std::move(to_encoder);
                    }
                    ZV_CO_TRY_VOID(co_await encoder_end(std::move(encoder_done_receiver)));
                    co_await shutdown_renderer(renderer_token, std::move(frames_receiver), std::move(timeline_sender));
                    if (auto joined = thread.join(); joined.is_error())
                        co_return Error("Failed to join renderer thread: " + joined.error().to_string());
                    // A recording cut while it was read ended its layer early,
                    // which the renderer filled with the background.
                    for (auto const& recording : recordings)
                        ZV_CO_TRY_VOID(check_still_whole(recording));
                    ZV_CO_TRY_VOID(file.commit());
                    co_return true;
                }
                if (auto const* video = std::get_if<sample::VideoSamplePtr>(&*output))
                    time = time::to_seconds((*video)->time());
                else
                    time = time::to_seconds(std::get<sample::AudioSamplePtr>(*output)->time());
                ZV_CO_TRY_VOID(co_await hand_on(std::move(*output)));
            } else if (event.index() == 1) {
                ZV_INFO(log_target, "Received cancel signal, terminating export video task...");
                abandon_encoder.cancel();
                {
                    auto closed = std::move(to_encoder);
                }
                (void)co_await encoder_end(std::move(encoder_done_receiver));
                co_await shutdown_renderer(renderer_token, std::move(frames_receiver), std::move(timeline_sender));
                if (auto joined = thread.join(); joined.is_error())
                    co_return Error("Failed to join renderer thread: " + joined.error().to_string());
                ZV_INFO(log_target, "Removing temporary video export path...");
                ZV_CO_TRY_VOID(file.discard());
                co_return false;
            } else {
                auto update = std::make_shared<ExportVideoTaskUpdate>(
                    forms::ExportVideoTaskUpdate(forms::export_video_update::Progress { time, total_time }));
                ZV_CO_TRY_VOID(co_await context->send_update(std::move(update)));
                ZV_INFO(log_target, "Exporting video: {:.2f} / {:.2f} seconds", time, total_time);
                next_tick += 1s;
            }
        }
    }

}

asio::awaitable<task::TaskBodyOutcome<ExportVideoTask::Result>> ExportVideoTask::run(
    Args const& args, task::SharedTaskContext context)
{
    std::vector<CheckedRecording> recordings;
    auto exported = co_await export_project(args, std::move(context), recordings);
    if (exported.is_error()) {
        // A decoder that failed on a recording cut while it was read names
        // no file: the cut recording is the reason told.
        for (auto const& recording : recordings)
            if (auto whole = check_still_whole(recording); whole.is_error())
                co_return task::TaskError::other(whole.error().to_string());
        co_return task::TaskError::other(exported.error().to_string());
    }
    if (!*exported)
        co_return task::TaskError::cancelled();
    co_return Result(forms::ExportVideoTaskResult {});
}

}
