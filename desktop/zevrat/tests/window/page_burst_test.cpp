// A page that posts a burst of edits through the real window host (GTK and
// WebKit on an X server of the test's own) to the window actor, while the
// command queue's reader is held back: every edit reaches the queue, in the
// order the page posted it.

#include "process/main/runtime/actors/window/page_bridge.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

#include <zevrat/rt/select.hpp>
#include <zevrat/store/command.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>
#include <zevrat/window/start.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::actors::window::testing {
namespace {

    namespace wm = zevrat::window;
    using namespace std::chrono_literals;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;

    constexpr int burst_size = 20000;
    constexpr std::size_t held_command_capacity = 16;

    // The page: as soon as it runs, every edit in one loop, each with its own
    // interaction.
    constexpr char const* burst_page = R"js(
for (let i = 0; i < 20000; i++) {
  window.zevrat.ipc.send({
    kind: { kind: "project.name.update", name: "nm-" + i },
    scope: { kind: "Project", project_id: "p" },
    interaction: i,
  });
}
)js";

    // What the checker saw, for the test's thread once the loop has ended.
    struct BurstOutcome {
        std::size_t read_by_host = 0;
        std::size_t held_by_host = 0;
        std::size_t queued_for_commands = 0;
        std::vector<GenericCommand> commands;
        std::string failure;
    };

    asio::awaitable<BurstOutcome> take_burst(WindowActorHandle actor, wm::WindowManagerHandle host,
        std::shared_ptr<std::atomic<std::size_t>> read, rt::Sender<GenericCommand> command_sender,
        rt::Receiver<GenericCommand> commands)
    {
        BurstOutcome outcome;
        auto window = co_await actor.create_main_window();
        if (!window) {
            outcome.failure = "no main window: " + window.error().to_string();
        } else {
            auto deadline = std::chrono::steady_clock::now() + 180s;
            // Nobody takes commands yet: the actor stops at a full queue and
            // the host goes on reading the page's texts.
            while (read->load() < burst_size && std::chrono::steady_clock::now() < deadline)
                co_await rt::sleep(10ms);
            outcome.read_by_host = read->load();
            // The actor stops with one command more than the queue holds; the
            // rest waits in the host.
            auto const held = std::size_t(burst_size) - held_command_capacity - 1;
            for (;;) {
                outcome.held_by_host = host.page_messages().size();
                outcome.queued_for_commands = command_sender.size();
                if ((outcome.held_by_host == held && outcome.queued_for_commands == held_command_capacity)
                    || std::chrono::steady_clock::now() > deadline)
                    break;
                co_await rt::sleep(10ms);
            }
            // Now the reader goes on.
            while (outcome.commands.size() < std::size_t(burst_size)) {
                auto next = co_await rt::select(commands, rt::Timeout::after(30s));
                if (next.index() != 0 || !std::get<0>(next)) {
                    outcome.failure = "no command after " + std::to_string(outcome.commands.size());
                    break;
                }
                outcome.commands.push_back(std::move(*std::get<0>(next)));
            }
            co_await rt::sleep(100ms);
            if (auto extra = commands.try_recv())
                outcome.failure = "a command more than the page sent";
        }
        host.post(wm::packet::Exit {});
        co_return outcome;
    }

    TEST(PageBurst, EveryEditOfABurstReachesTheCommandQueueInOrder)
    {
        static test_support::VirtualDisplay display;
        display.apply_to_this_process();
        test_support::CapturedLog log(zevrat::log::Level::Warn);
        test_support::TempDir page("zevrat-burst-page");
        test_support::write_file(page / "index.html",
            "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
            "<script src=\"burst.js\"></script></body></html>");
        test_support::write_file(page / "burst.js", burst_page);

        auto read = std::make_shared<std::atomic<std::size_t>>(0);
        auto host = wm::start(wm::UiTarget::Bundled, "0.0.0", [read](WindowId window, std::string_view text) {
            auto outcome = read_page_text(window, text);
            if (std::holds_alternative<wm::page_read::Forward>(outcome))
                ++*read;
            return outcome;
        });
        ASSERT_TRUE(host) << host.error().to_string();

        auto runtime = test_support::multi_thread(2);
        auto [command_sender, commands] = rt::bounded<GenericCommand>(held_command_capacity);
        auto folder = page.path();
        auto actor = spawn(WindowActorContext { host->handle, command_sender, store_manager::StoreManager(),
                               [folder] { return Result<UiLocation>(UiLocation { wm::ui_location::App { folder } }); },
                               runtime->executor() })
                         .value();
        auto checker = rt::spawn(runtime->executor(), "burst-checker",
            take_burst(actor, host->handle, read, command_sender, std::move(commands)));
        wm::run(*host->manager);
        auto outcome = runtime->block_on(checker.join());
        runtime->block_on(actor.shutdown());
        ASSERT_TRUE(outcome) << outcome.error().to_string();

        EXPECT_EQ(outcome->failure, "");
        EXPECT_EQ(outcome->read_by_host, std::size_t(burst_size));
        // Held back: the queue full, the actor waiting with one command, and
        // the rest, far more than a channel of 128 keeps, waiting in the host.
        EXPECT_EQ(outcome->queued_for_commands, held_command_capacity);
        EXPECT_EQ(outcome->held_by_host, std::size_t(burst_size) - held_command_capacity - 1);
        // Each command that met the full queue was logged, and none was lost.
        EXPECT_GE(log.count("Failed to send command to the main actor, command channel is busy: "), 1u);
        EXPECT_EQ(log.count("lagged"), 0u);
        ASSERT_EQ(outcome->commands.size(), std::size_t(burst_size));
        for (int i = 0; i < burst_size; ++i) {
            auto const& command = outcome->commands[std::size_t(i)];
            auto const* update = command.kind.get_if<CommandKind::ProjectNameUpdate>();
            ASSERT_TRUE(update) << i;
            ASSERT_EQ(update->name, "nm-" + std::to_string(i));
            ASSERT_EQ(command.interaction, std::uint32_t(i));
            ASSERT_EQ(command.source_window, WindowId(1));
        }
    }

}
}
