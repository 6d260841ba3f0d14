// The transcription actor as the application runs it: the task actor with
// real `zevrat service --service task_worker` children, the module actor
// downloading a generated whisper model from a server on 127.0.0.1, the
// shipped Silero model. A speech take (3 s of silence first) ends `Success`
// with its words on media time, a silent take `Failed` with the job's own
// message, and a take cancelled while it waits for the one worker ends
// `Cancelled`.

#include "../tasks/process_actor.hpp"
#include "../tasks/real_bodies.hpp"

#include "process/main/runtime/actors/module/module_actor.hpp"
#include "process/main/runtime/actors/transcription/task_actor_tasks.hpp"

#include <zevrat/async_archive/file_digest.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/tasks/scripted.hpp>
#include <zevrat/tasks/table.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <map>

namespace transcription_process_tests {

using namespace zevrat;
namespace fs = std::filesystem;
namespace actors = zevrat::process::main::runtime::actors;
using namespace std::chrono_literals;
using store::commands::CommandKind;
using store::commands::GenericCommand;

fs::path const silero_model = ZEVRAT_SILERO_MODEL;

// The text goes to the shell as it stands, so pipes work. The status is the raw value from
// std::system: on Linux a command that exits with 1 is reported as 256. A failure is recorded
// without ending the test, so callers wrap the call in ASSERT_TRUE to stop there.
bool run_command(std::string const& command)
{
    int const status = std::system(command.c_str());
    if (status != 0)
        ADD_FAILURE() << "command failed (" << status << "): " << command;
    return status == 0;
}

// The media is Ready from the start, so it can be scheduled without an import step. Only the
// location ties it to a file on disk.
store::Media take_media(std::string id, fs::path const& location)
{
    store::Media media;
    media.id = std::move(id);
    media.kind = store::MediaKind::Audio;
    media.status = store::MediaStatus(store::MediaStatus::Ready {});
    media.location = location.string();
    return media;
}

class TranscriptionProcessTest : public zevrat::testing::RealTaskBodiesTest {};

TEST_F(TranscriptionProcessTest, SpeechSilenceAndACancelledTake)
{
    // Only these two dependencies lead to a skip. A missing python3 or ffmpeg fails the test at
    // the run_command calls below.
    if (!fs::exists(silero_model) || std::system("espeak-ng --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the Silero model or espeak-ng is missing: tools/install-deps.sh installs them";
    test_support::TempDir folder("zevrat-transcription-process");
    auto const model = folder / "model.bin";
    auto const speech = folder / "speech.wav";
    auto const silence = folder / "silence.wav";
    // Its own file: equal arguments would join the speech take's run.
    auto const waiting = folder / "waiting.wav";
    // One layer of width 32 keeps the model small. The checks below look at when words fall, not
    // at what they say.
    ASSERT_TRUE(run_command(
        fmt::format("/usr/bin/python3 {} make-model --type f32 --ascii-words --layers 1 --width 32 --heads 1 --out {}",
            ZEVRAT_WHISPER_REFERENCE, model.string())));
    // adelay=3000:all=1 puts 3000 ms of silence ahead of the speech on every channel, and apad
    // adds one second after it. The 2.9 bound on token starts depends on this delay. The pipe's
    // status is that of ffmpeg, its last command.
    ASSERT_TRUE(run_command(fmt::format("espeak-ng --stdout 'Every word of this take lands on the speech.' | ffmpeg "
                                        "-loglevel error -y -i - -af adelay=3000:all=1,apad=pad_dur=1 -ar 48000 -ac 1 {}",
        speech.string())));
    ASSERT_TRUE(run_command(
        fmt::format("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=48000:cl=mono -t 2 {}", silence.string())));
    fs::copy_file(speech, waiting);
    // Taken from the very file the server hands out, so the digest in the module settings matches
    // the download.
    auto digest = async_archive::module_file_digest(model);
    ASSERT_TRUE(digest.has_value());
    // The request handler holds this by reference, so it is declared before the server and
    // outlives it.
    auto const bytes = test_support::read_file(model);

    test_support::LocalHttpServer server;
    // The path has to be the one the module actor requests for WhisperModelGgmlSmallQ5; the server
    // answers any other with 404.
    server.server().Get("/whisper-model-ggml-small-q5_1.bin", [&bytes](httplib::Request const&, httplib::Response& r) {
        r.set_content(bytes, "application/octet-stream");
    });
    server.start();
    fs::create_directories(folder / "modules");

    store_manager::StoreManager store_manager(
        store_manager::StoreManager::update_capacity, std::make_shared<store_handlers::StateHandlers>());
    run([&]() -> asio::awaitable<void> {
        auto project = store::new_project();
        project.id = "p1";
        for (auto const& media : { take_media("speech", speech), take_media("waiting", waiting), take_media("silent", silence) })
            project.medias.insert_or_assign(media.id, media);
        GenericCommand create { CommandKind(CommandKind::ProjectCreate { std::move(project) }) };
        // The project has to be in the store before a request names "p1".
        auto created = co_await store_manager.handle_command(std::move(create));
        // The ASSERT macros of gtest use a plain return, which a coroutine cannot contain, so
        // checks that later lines rely on use ZV_CO_ASSERT here.
        ZV_CO_ASSERT(created.has_value());

        actors::module::ModuleOptions module_options;
        module_options.settings = { server.base_url(), "", digest.value() };
        module_options.modules_dir = [&folder] { return Result<fs::path>(folder / "modules"); };
        auto executor = co_await asio::this_coro::executor;
        auto module = actors::module::ModuleActor::init(executor, std::move(module_options));
        auto task_actor = co_await actors::task::start_process_actor(tasks::kinds(), tasks::registries());

        actors::transcription::TranscriptionModels models;
        // A coroutine lambda reads its captures from the closure object, not from its own frame,
        // so the closure must stay alive while the download is awaited. Moving the models into the
        // actor sees to that.
        models.whisper_model = [module]() -> asio::awaitable<Result<fs::path>> {
            co_return co_await module.get_module_path(actors::module::ModuleKind::WhisperModelGgmlSmallQ5);
        };
        models.silero_vad_model = [] { return Result<fs::path>(silero_model); };
        // The actor sends its status updates on one end, and the loop below reads them from the
        // other in place of the application.
        auto [commands, statuses] = rt::bounded<GenericCommand>(1024);
        rt::CancellationToken shutdown;
        auto actor = actors::transcription::TranscriptionActor::spawn(executor, store_manager, std::move(models),
            actors::transcription::task_actor_tasks(task_actor), commands, shutdown);

        actors::transcription::TranscriptionActorRequest schedule
            = actors::transcription::request::TranscribeMedias { "p1", { "speech", "waiting", "silent" } };
        EXPECT_TRUE(co_await actor.send(std::move(schedule)));
        // Cancelled at the first status of "speech", while the one worker
        // takes it: "waiting" is still queued behind it. (A fast build may
        // finish "speech" before it reports any progress.)
        bool cancel_sent = false;

        // Full status history of each media in order of arrival; the checks at the end read its
        // first and last entries.
        std::map<std::string, std::vector<store::TranscriptionStatus>> seen;
        // Counts the media whose latest status is no longer Pending. With "speech" at Success,
        // "waiting" at Cancelled and "silent" at Pending it gives 2, and the loop goes on. An
        // entry gets its first status as it is created, so back() has something to read.
        auto finished = [&seen] {
            int done = 0;
            for (auto const& [media, list] : seen)
                done += !std::holds_alternative<store::TranscriptionStatus::Pending>(list.back().value);
            return done;
        };
        while (finished() < 3) {
            // The 120 seconds start anew for each event, so they limit the gap between updates and
            // not the whole run. A timeout or a closed queue ends the test at the next line.
            auto event = co_await rt::select(statuses, rt::Timeout::after(120s));
            ZV_CO_ASSERT(event.index() == 0 && std::get<0>(event));
            auto const& command = *std::get<0>(event);
            auto const* update = command.kind.get_if<CommandKind::MediaTranscriptionStatusUpdate>();
            ZV_CO_ASSERT(update && update->status);
            auto const& media_id = std::get<store::MediaScope>(command.scope->value).media_id;
            seen[media_id].push_back(*update->status);
            auto const* pending = update->status->get_if<store::TranscriptionStatus::Pending>();
            // The flag keeps later progress updates of "speech" from sending a second cancel.
            if (!cancel_sent && media_id == "speech" && pending) {
                cancel_sent = true;
                actors::transcription::TranscriptionActorRequest cancel
                    = actors::transcription::request::CancelTranscriptions { "p1", { "waiting" } };
                EXPECT_TRUE(co_await actor.send(std::move(cancel)));
            }
        }
        EXPECT_TRUE(cancel_sent);
        // Waiting for the actor to stop keeps it from outliving the store, server and folder,
        // which belong to the test body.
        shutdown.cancel();
        co_await actor.stopped().cancelled();

        // The cancelled take is included: it too must be announced as Pending, without progress,
        // before its final status.
        for (auto const& [media, list] : seen) {
            SCOPED_TRACE(media);
            EXPECT_TRUE(std::holds_alternative<store::TranscriptionStatus::Pending>(list.front().value));
            EXPECT_FALSE(list.front().get_if<store::TranscriptionStatus::Pending>()->progress.has_value());
        }
        auto const* success = seen["speech"].back().get_if<store::TranscriptionStatus::Success>();
        ZV_CO_ASSERT(success);
        std::size_t words = 0;
        for (auto const& segment : success->transcription.segments) {
            for (auto const& token : segment.tokens) {
                SCOPED_TRACE(fmt::format("{} [{}, {}]", token.text, token.start, token.end));
                ++words;
                // Speech begins at 3.0 s, and 0.1 s is left for an early boundary. Times counted
                // from the start of the detected speech would begin near 0 and fail here.
                EXPECT_GE(token.start, 2.9);
                EXPECT_LE(token.start, token.end);
            }
        }
        // Without this, a transcription with no tokens would pass the loop above unchecked.
        EXPECT_GT(words, 0u);
        auto const* failed = seen["silent"].back().get_if<store::TranscriptionStatus::Failed>();
        ZV_CO_ASSERT(failed);
        EXPECT_EQ(failed->error, "Failed to process: Input sample buffer was empty.");
        EXPECT_TRUE(seen["waiting"].back().is<store::TranscriptionStatus::Cancelled>());
    });
    EXPECT_EQ(m_sink->count("Transcription for media 'waiting' failed: cancelled"), 1u);
}

}
