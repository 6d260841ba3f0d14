// The source detect actor over a scripted `source_detect` process: each
// reported list becomes one `sources.update` command (disconnected windows as
// removals, window titles kept out of the log), the first one a hard refresh,
// and a service that ends or never starts leaves the store's list alone.

#include "process/main/runtime/actors/source_detect/source_detect_actor.hpp"

#include <zevrat/store/command.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/co_assert.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::source_detect {
namespace {

    using store::commands::GenericCommand;
    using Kind = store::commands::CommandKind;
    namespace source_kind = capture::source_kind;
    namespace source_status = capture::source_status;

    // Holds the receiving end of a channel until it is taken; the starter in the fixture fills
    // `receiver` before the fake is handed to the actor.
    struct FakeDetect final : SourceDetectService {
        std::optional<rt::Receiver<SourceDetectServiceMessage>> receiver;
        asio::awaitable<Result<rt::Receiver<SourceDetectServiceMessage>>> take_receiver() override
        {
            // The optional doubles as the record of whether the receiver was taken: a second call
            // gets an error, not a moved-from receiver.
            if (!receiver)
                co_return Error("service_handle: [name=source_detect, pid=1] service receiver is not available");
            auto taken = std::move(*receiver);
            // Moving out of `*receiver` leaves the optional engaged, so without this reset the
            // check above would pass again.
            receiver.reset();
            co_return taken;
        }
    };

    // The `true` before the configurations is the authorized flag, which the log lines below print
    // as `authorized=true`; no test here varies it.
    SourceMetadata source(std::string id, std::string name, capture::SourceKind kind, bool connected = true,
        std::vector<capture::SupportedSourceConfiguration> configurations = {})
    {
        return { std::move(id), std::move(name), std::move(kind),
            connected ? capture::SourceStatus(source_status::Connected {})
                      : capture::SourceStatus(source_status::Disconnected {}),
            true, std::move(configurations) };
    }

    SourceDetectServiceMessage listed(std::vector<SourceMetadata> sources)
    {
        return service::source_detect_message::SourcesUpdated { std::move(sources) };
    }

    // The clock is manual, so the sleeps of up to 60 s in the tests take no real time.
    struct SourceDetectActorTest : ::testing::Test {
        std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
        test_support::CapturedLog log { zevrat::log::Level::Debug };
        // The test's end of the service channel, empty until the starter gets past its failure
        // check. Resetting it drops the sender and so plays a service that has ended.
        std::optional<rt::Sender<SourceDetectServiceMessage>> service;
        // Counts calls of the starter, failed ones included, since it is raised before the failure
        // check.
        std::size_t starts = 0;
        // Set it before `run`: the starter reads it when the actor calls it, not when the starter
        // is made.
        std::optional<std::string> start_failure;

        SourceDetectServiceStarter starter()
        {
            return [this]() -> asio::awaitable<Result<std::unique_ptr<SourceDetectService>>> {
                ++starts;
                if (start_failure)
                    co_return Error(*start_failure);
                auto fake = std::make_unique<FakeDetect>();
                auto [sender, receiver] = rt::bounded<SourceDetectServiceMessage>(128);
                // The two ends part here: the sender stays in the fixture for the test to write
                // to, the receiver goes with the fake to the actor.
                service.emplace(std::move(sender));
                fake->receiver.emplace(std::move(receiver));
                co_return std::unique_ptr<SourceDetectService>(std::move(fake));
            };
        }

        // Runs `body` with the actor started and the receiving end of its
        // command queue.
        void run(std::function<asio::awaitable<void>(rt::Receiver<GenericCommand>&)> body)
        {
            // The fixture and the body are passed as parameters because a coroutine keeps its
            // parameters in its own frame, while captures would live in the lambda object, which
            // is a temporary here.
            runtime->block_on([](SourceDetectActorTest* t,
                                  std::function<asio::awaitable<void>(rt::Receiver<GenericCommand>&)> body)
                                  -> asio::awaitable<void> {
                auto executor = co_await asio::this_coro::executor;
                auto [commands, receiver] = rt::bounded<GenericCommand>(16);
                rt::CancellationToken shutdown;
                // The command sender is moved into the actor, so whatever the body reads from
                // `receiver` came from there.
                auto handle = spawn(executor, t->starter(), std::move(commands), shutdown);
                // The body gets the receiver by reference; it stays valid because this frame
                // outlives the awaited body.
                co_await body(receiver);
                // Cancelled after the body has finished, so a missing command in the body cannot
                // be put down to the shutdown.
                shutdown.cancel();
            }(this, std::move(body)));
        }
    };

    TEST_F(SourceDetectActorTest, EachListBecomesOneUpdate)
    {
        run([this](rt::Receiver<GenericCommand>& commands) -> asio::awaitable<void> {
            // Seven sources that cross window or not with connected or not, so that the split
            // cannot rest on the status alone or on the kind alone.
            std::vector<SourceMetadata> first;
            first.push_back(source("display-1", "Built-in", source_kind::Screen { false }));
            first.push_back(source("window-9", "Mail - secret subject", source_kind::Screen { true }));
            first.push_back(source("window-3", "Closed", source_kind::Screen { true }, false));
            first.push_back(source("display-2", "Gone", source_kind::Screen { false }, false));
            first.push_back(source("cam", "Webcam", source_kind::Camera {}, false,
                { capture::supported_configuration::Camera { { 1280, 720 }, 29.97f } }));
            first.push_back(source("window-4", "Also closed", source_kind::Screen { true }, false));
            first.push_back(source("mic", "Mic", source_kind::Microphone {}, false));
            ZV_CO_ASSERT(service->try_send(listed(first)) == rt::TrySend::Sent);
            auto command = co_await commands.recv();
            // `ASSERT_TRUE` contains a plain `return`, which a coroutine may not have; this macro
            // takes its place before the value is dereferenced.
            ZV_CO_ASSERT(command.has_value());
            EXPECT_FALSE(command->scope.has_value());
            EXPECT_FALSE(command->source_window.has_value());
            auto const* update = command->kind.get_if<Kind::SourcesUpdate>();
            ZV_CO_ASSERT(update);
            // Compared with a full optional, so a flag left unset fails as well as a false one.
            EXPECT_EQ(update->hard_refresh, std::optional<bool>(true));
            std::vector<std::string> ids;
            for (auto const& s : update->sources)
                ids.push_back(s.id);
            // Five of the seven remain, in the order reported. `display-2`, `cam` and `mic` are
            // disconnected too but stay listed, because they are not windows.
            EXPECT_EQ(ids, (std::vector<std::string> { "display-1", "window-9", "display-2", "cam", "mic" }));
            EXPECT_EQ(update->removals, (std::vector<std::string> { "window-3", "window-4" }));
            // The title is withheld from the log alone; the store command carries it whole.
            EXPECT_EQ(update->sources[1].name, "Mail - secret subject");
            // Indexes count the filtered list: `display-2` was fourth in the report and is third
            // here, since `window-3` was taken out before it.
            EXPECT_EQ(update->sources[2].status, store::SourceStatus::Disconnected);
            ZV_CO_ASSERT(update->sources[3].supported_configurations.size() == 1u);
            auto const& camera = std::get<store::SupportedSourceConfiguration::Camera>(
                update->sources[3].supported_configurations[0].value);
            EXPECT_EQ(camera.width, 1280);
            EXPECT_EQ(camera.height, 720);
            // The report holds the rate as a float and the store as a double. Widening 29.97f
            // gives exactly this value, not the double 29.97, so an exact comparison holds.
            EXPECT_EQ(camera.framerate, 29.969999313354492);
            EXPECT_TRUE(update->sources[1].kind.get_if<store::SourceKind::Screen>()->is_window);

            EXPECT_EQ(log.count("Sources updated:"), 1u);
            EXPECT_EQ(log.count("-> [Screen { is_window: true }] (name=Redacted, id=window-9, status=Connected, "
                                "authorized=true)"),
                1u);
            // A source that is not a window keeps its name in the log.
            EXPECT_EQ(log.count("-> [Camera] (name=Webcam, id=cam, status=Disconnected, authorized=true)"), 1u);
            // The log is captured from Debug up, so a title written at that level would be found
            // too.
            EXPECT_EQ(log.count("secret"), 0u);

            // The next list, empty, is no hard refresh.
            ZV_CO_ASSERT(service->try_send(listed({})) == rt::TrySend::Sent);
            // An empty list is not swallowed: it must still reach the store, or sources that are
            // gone would stay listed there.
            auto second = co_await commands.recv();
            ZV_CO_ASSERT(second.has_value());
            auto const* empty = second->kind.get_if<Kind::SourcesUpdate>();
            ZV_CO_ASSERT(empty);
            EXPECT_EQ(empty->hard_refresh, std::optional<bool>(false));
            EXPECT_TRUE(empty->sources.empty());
            EXPECT_TRUE(empty->removals.empty());
            // The log is not cleared between the lists, so this count includes the first one.
            EXPECT_EQ(log.count("Sources updated:"), 2u);

            // The service ends: nothing more is sent, nothing restarted.
            service.reset();
            // Long enough for a restart delayed by less than a minute to show up in `starts`.
            co_await rt::sleep(std::chrono::seconds(60));
            // `try_recv` looks without waiting; the test expects no command that a `recv` could
            // return.
            EXPECT_FALSE(commands.try_recv().has_value());
            EXPECT_EQ(starts, 1u);
            EXPECT_EQ(log.count("Source detect service handle closed"), 1u);
        });
    }

    TEST_F(SourceDetectActorTest, AServiceThatDoesNotStartEndsTheActor)
    {
        start_failure = "no program";
        run([this](rt::Receiver<GenericCommand>& commands) -> asio::awaitable<void> {
            // Gives the actor its turn to call the starter and log the failure before the checks.
            co_await rt::sleep(std::chrono::seconds(1));
            EXPECT_EQ(log.count("Failed to initialize source detect actor: no program"), 1u);
            // A failed start must not send an empty list, which would wipe the sources the store
            // already has.
            EXPECT_FALSE(commands.try_recv().has_value());
        });
    }

}
}
