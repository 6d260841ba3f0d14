// What a user without the models meets: a speech model placed by hand is
// used with no download server set, and a transcription that cannot start
// shows `Failed` with the reason on every media it was asked for, instead of
// leaving the page waiting.

#include "process/main/runtime/actors/module/module_actor.hpp"
#include "process/main/runtime/actors/transcription/transcription_actor.hpp"
#include "util/directory.hpp"

#include <zevrat/async_archive/file_digest.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace missing_models_tests {

using namespace zevrat;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace module = zevrat::process::main::runtime::actors::module;
namespace transcription = zevrat::process::main::runtime::actors::transcription;
using store::commands::CommandKind;
using store::commands::GenericCommand;

constexpr char const* small_model = "whisper-model-ggml-small-q5_1.bin";

class MissingModelsTest : public ::testing::Test {
protected:
    std::unique_ptr<rt::Runtime> runtime = test_support::multi_thread(2);
    test_support::TempDir dir { "zevrat-missing-models" };
    std::string payload = std::string(50000, 'm');
    std::string digest;
    test_support::CapturedLog log;

    void SetUp() override
    {
        test_support::write_file(dir / "reference", payload);
        digest = async_archive::module_file_digest(dir / "reference").value();
        fs::create_directories(dir / "modules");
    }

    fs::path model() const { return dir / "modules" / small_model; }

    module::ModuleOptions module_options(std::string base_url)
    {
        module::ModuleOptions options;
        options.settings = { std::move(base_url), digest, digest };
        options.modules_dir = [folder = dir / "modules"] { return Result<fs::path>(folder); };
        return options;
    }

    // A port nothing listens on.
    static std::string refusing_server()
    {
        test_support::LocalHttpServer gone;
        gone.start();
        return gone.base_url();
    }
};

// No server is set: a file whose digest matches is used as it stands; one
// that differs, or none, is refused naming the file and the setting, and a
// file that differs is left where the user put it.
TEST_F(MissingModelsTest, AHandPlacedModelIsUsedWithoutAServer)
{
    struct Case {
        char const* name;
        std::optional<std::string> existing;
        std::string error; // empty: the path is the answer
    };
    Case const cases[] = {
        { "a matching file", payload, "" },
        { "a file with another digest", payload + "x",
            "unable to initialize module: " + model().string()
                + " does not match its digest and no model download server is set (ZEVRAT_MODELS_BASE_URL): "
                  "invalid module checksum. expected \""
                + digest + "\", got \"" },
        { "no file", std::nullopt,
            "unable to initialize module: " + model().string()
                + " is missing and no model download server is set (ZEVRAT_MODELS_BASE_URL)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(model());
        if (c.existing)
            test_support::write_file(model(), *c.existing);
        auto options = module_options("");
        auto answer = runtime->block_on([](module::ModuleOptions options) -> asio::awaitable<Result<fs::path>> {
            auto shutdown = options.shutdown;
            auto handle = module::ModuleActor::init(co_await asio::this_coro::executor, std::move(options));
            auto path = co_await handle.get_module_path(module::ModuleKind::WhisperModelGgmlSmallQ5);
            shutdown.cancel();
            co_await handle.stopped().cancelled();
            co_return path;
        }(std::move(options)));
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error().to_string();
            EXPECT_EQ(answer.value(), model());
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string().substr(0, c.error.size()), c.error);
        }
        EXPECT_EQ(fs::exists(model()), c.existing.has_value());
        if (c.existing) {
            EXPECT_EQ(test_support::read_file(model()), *c.existing);
        }
    }
}

// Nothing here may be reached: each case fails before a task is run.
struct RefusingTasks final : transcription::TranscriptionTasks {
    std::optional<std::string> refuse_request;
    int created = 0;

    asio::awaitable<Result<transcription::SharedTaskRequest>> create_request(
        transcription::TranscribeMediaTask::Args) override
    {
        ++created;
        if (refuse_request)
            co_return Error(*refuse_request);
        co_return Error("unexpected task request");
    }
    asio::awaitable<Result<rt::BroadcastReceiver<transcription::SharedTaskUpdate>>> subscribe(
        transcription::TaskRequestId) override
    {
        co_return Error("unexpected subscription");
    }
    asio::awaitable<Result<std::shared_ptr<transcription::TranscribeMediaTask::Result const>>> run(
        transcription::SharedTaskRequest) override
    {
        co_return Error("unexpected run");
    }
    asio::awaitable<Result<void>> cancel(transcription::TaskRequestId) override { co_return Error("unexpected cancel"); }
};

store::Media located_media(std::string id)
{
    store::Media media;
    media.id = id;
    media.kind = store::MediaKind::Audio;
    media.status = store::MediaStatus(store::MediaStatus::Ready {});
    media.location = "/takes/" + id + ".wav";
    return media;
}

// "<media> Failed <error>" for a status command, else what it was.
std::string describe(GenericCommand const& command)
{
    auto const* update = command.kind.get_if<CommandKind::MediaTranscriptionStatusUpdate>();
    auto const* scope = command.scope ? std::get_if<store::MediaScope>(&command.scope->value) : nullptr;
    if (!update || !scope || !update->status)
        return "unexpected " + std::string(command.kind.name());
    auto const* failed = std::get_if<store::TranscriptionStatus::Failed>(&update->status->value);
    return scope->media_id + (failed ? " Failed " + failed->error : " not failed");
}

// Each piece a transcription needs, missing in turn: the request asked for
// "a" and "b" (and "a" again); both show `Failed` with the text that names
// the missing piece, once each, and the request's failure is logged as
// before. The text is the whole chain, so the page can show the cause.
TEST_F(MissingModelsTest, ATranscriptionThatCannotStartShowsWhy)
{
    auto resources = dir / "resources";
    fs::create_directories(resources);
    test_support::write_file(resources / "silero_vad.onnx", "vad");
    auto const refused = refusing_server();
    struct Case {
        char const* name;
        // The module actor's server: none runs the actor with no address;
        // "gone" gives the transcription a handle that reaches no actor.
        std::optional<std::string> server;
        bool vad_model = true;
        std::optional<std::string> refuse_request;
        std::string expected; // a prefix of the status's error
    };
    Case const cases[] = {
        { "no voice-activity model", std::string(""), false, std::nullopt,
            "Resource not found: " + (dir / "nowhere" / "silero_vad.onnx").string() },
        { "no speech model and no server", std::string(""), true, std::nullopt,
            "Failed to get the speech model WhisperModelGgmlSmallQ5: unable to initialize module: " + model().string()
                + " is missing and no model download server is set (ZEVRAT_MODELS_BASE_URL)" },
        { "a server that does not answer", refused, true, std::nullopt,
            "Failed to get the speech model WhisperModelGgmlSmallQ5: unable to download module: " },
        { "no module actor", std::nullopt, true, std::nullopt,
            "Failed to get the speech model WhisperModelGgmlSmallQ5: channel closed" },
        { "a task the framework refuses", std::string("placed"), true, std::string("Failed to hash the arguments"),
            "Failed to hash the arguments" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        fs::remove(model());
        bool const placed = c.server == "placed";
        if (placed)
            test_support::write_file(model(), payload);
        auto tasks = std::make_shared<RefusingTasks>();
        tasks->refuse_request = c.refuse_request;
        auto options = module_options(c.server && !placed ? *c.server : "");
        bool const with_module = c.server.has_value();
        auto vad_folder = c.vad_model ? resources : dir / "nowhere";
        auto seen = runtime->block_on([](std::shared_ptr<RefusingTasks> tasks, module::ModuleOptions options,
                                          bool with_module, fs::path vad_folder) -> asio::awaitable<std::vector<std::string>> {
            auto executor = co_await asio::this_coro::executor;
            store_manager::StoreManager store_manager { store_manager::StoreManager::update_capacity,
                std::make_shared<store_handlers::StateHandlers>() };
            auto project = store::new_project();
            project.id = "p1";
            project.name = "p1";
            project.medias.insert_or_assign("a", located_media("a"));
            project.medias.insert_or_assign("b", located_media("b"));
            GenericCommand create { CommandKind(CommandKind::ProjectCreate { std::move(project) }) };
            auto created = co_await store_manager.handle_command(std::move(create));
            EXPECT_TRUE(created) << (created ? "" : created.error().to_string());

            auto module_shutdown = options.shutdown;
            module::ModuleActorHandle module_handle;
            if (with_module)
                module_handle = module::ModuleActor::init(executor, std::move(options));
            auto models = transcription::TranscriptionModels::application(module_handle);
            models.silero_vad_model = [vad_folder] { return util::directory::resource_path_in(vad_folder, "silero_vad.onnx"); };
            // The medias' files are stand-ins: a refused task, not a refused
            // file, is what is looked at.
            models.check_recording = {};

            auto [commands, received] = rt::bounded<GenericCommand>(64);
            rt::CancellationToken shutdown;
            auto actor = transcription::TranscriptionActor::spawn(
                executor, store_manager, std::move(models), tasks, commands, shutdown);
            transcription::TranscriptionActorRequest request
                = transcription::request::TranscribeMedias { "p1", { "a", "b", "a" } };
            EXPECT_TRUE(co_await actor.send(std::move(request)));
            std::vector<std::string> seen;
            for (int i = 0; i < 2; ++i) {
                auto event = co_await rt::select(received, rt::Timeout::after(20s));
                if (event.index() == 1 || !std::get<0>(event)) {
                    seen.push_back("nothing");
                    break;
                }
                seen.push_back(describe(*std::get<0>(event)));
            }
            shutdown.cancel();
            co_await actor.stopped().cancelled();
            module_shutdown.cancel();
            if (with_module)
                co_await module_handle.stopped().cancelled();
            // Nothing else was written.
            EXPECT_FALSE(received.try_recv());
            co_return seen;
        }(tasks, std::move(options), with_module, vad_folder));
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].substr(0, 9 + c.expected.size()), "a Failed " + c.expected) << seen[0];
        EXPECT_EQ(seen[1].substr(0, 9 + c.expected.size()), "b Failed " + c.expected) << seen[1];
        EXPECT_EQ(seen[0].substr(2), seen[1].substr(2));
        EXPECT_EQ(log.count("Failed to handle transcription actor request: " + c.expected), 1u);
        EXPECT_EQ(tasks->created, c.refuse_request ? 1 : 0);
    }
}

}
