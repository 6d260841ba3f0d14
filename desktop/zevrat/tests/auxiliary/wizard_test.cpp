// The onboarding wizard: which states of the activity and the permissions
// open the dialog, and that it waits for both to load for 5 s and no longer.

#include "process/main/runtime/actors/wizard/wizard_actor.hpp"

#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::wizard {
namespace {

    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    using namespace std::chrono_literals;

    struct WizardTest : ::testing::Test {
        std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
        store_manager::StoreManager store { 64, std::make_shared<store_handlers::StateHandlers>() };
        std::pair<rt::Sender<GenericCommand>, rt::Receiver<GenericCommand>> commands
            = rt::bounded<GenericCommand>(8);
        test_support::CapturedLog log;

        // Applies "app.activity.update" and "app.permissions.update" after
        // `delay` on the runtime's clock, as the two actors that load them do.
        static asio::awaitable<void> load(store_manager::StoreManager store, rt::Duration delay,
            std::optional<store::Activity> activity, std::optional<store::Permissions> permissions)
        {
            co_await rt::sleep(delay);
            if (activity) {
                GenericCommand update { CommandKind(CommandKind::AppActivityUpdate { *activity }) };
                EXPECT_TRUE(co_await store.handle_command(std::move(update)));
            }
            if (permissions) {
                GenericCommand update { CommandKind(CommandKind::AppPermissionsUpdate { *permissions }) };
                EXPECT_TRUE(co_await store.handle_command(std::move(update)));
            }
        }

        // A fresh store, loaded after `delay`, and the wizard over it.
        Result<void> run_with(rt::Duration delay, std::optional<store::Activity> activity,
            std::optional<store::Permissions> permissions)
        {
            store = store_manager::StoreManager(64, std::make_shared<store_handlers::StateHandlers>());
            rt::spawn(runtime->executor(), "load", load(store, delay, activity, permissions));
            return runtime->block_on(WizardActor::run(store, commands.first));
        }

        std::vector<std::string> sent()
        {
            std::vector<std::string> out;
            while (auto command = commands.second.try_recv()) {
                out.emplace_back(command->kind.name());
                EXPECT_EQ(command->scope, std::nullopt);
            }
            return out;
        }
    };

    store::Activity activity(bool get_started, bool screen, bool camera, bool microphone, bool accessibility)
    {
        store::Activity out;
        out.loaded = true;
        out.has_clicked_get_started = get_started;
        out.has_skipped_screen_recording_permissions = screen;
        out.has_skipped_camera_permissions = camera;
        out.has_skipped_microphone_permissions = microphone;
        out.has_skipped_accessibility_permissions = accessibility;
        return out;
    }

    store::Permissions permissions(bool screen, bool camera, bool microphone, bool accessibility)
    {
        store::Permissions out;
        out.loaded = true;
        out.has_screen_capture_permission = screen;
        out.has_camera_permission = camera;
        out.has_microphone_permission = microphone;
        out.has_accessibility_permission = accessibility;
        return out;
    }

    TEST_F(WizardTest, OpensTheDialogOnlyWhenAStepIsMissing)
    {
        struct Case {
            std::string_view name;
            store::Activity activity;
            store::Permissions permissions;
            bool opens;
        };
        Case const cases[] = {
            { "all granted, get started clicked", activity(true, false, false, false, false),
                permissions(true, true, true, true), false },
            { "all four skipped instead of granted", activity(true, true, true, true, true),
                permissions(false, false, false, false), false },
            { "granted and skipped mixed", activity(true, true, false, true, false),
                permissions(false, true, false, true), false },
            { "get started not clicked", activity(false, true, true, true, true), permissions(true, true, true, true),
                true },
            { "screen neither granted nor skipped", activity(true, false, true, true, true),
                permissions(false, true, true, true), true },
            { "camera neither granted nor skipped", activity(true, true, false, true, true),
                permissions(true, false, true, true), true },
            { "microphone neither granted nor skipped", activity(true, true, true, false, true),
                permissions(true, true, false, true), true },
            { "accessibility neither granted nor skipped", activity(true, true, true, true, false),
                permissions(true, true, true, false), true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            log.clear();
            auto outcome = run_with(0s, c.activity, c.permissions);
            ASSERT_FALSE(outcome.is_error()) << outcome.error().to_string();
            if (c.opens) {
                EXPECT_EQ(sent(), std::vector<std::string> { "app.wizard_dialog.open" });
                EXPECT_EQ(log.count("INFO zevrat::process::main::runtime::actors::wizard: Detected missing wizard step, "
                                    "opening wizard dialog"),
                    1u);
            } else {
                EXPECT_EQ(sent(), std::vector<std::string> {});
                EXPECT_EQ(log.count("actors::wizard"), 0u);
            }
        }
    }

    // The two parts may load in any order while the wizard waits.
    TEST_F(WizardTest, WaitsForBothPartsToLoad)
    {
        rt::spawn(runtime->executor(), "permissions", load(store, 1s, std::nullopt, permissions(true, true, true, true)));
        rt::spawn(runtime->executor(), "activity", load(store, 3s, activity(false, false, false, false, false), std::nullopt));
        auto outcome = runtime->block_on(WizardActor::run(store, commands.first));
        ASSERT_FALSE(outcome.is_error()) << outcome.error().to_string();
        EXPECT_EQ(sent(), std::vector<std::string> { "app.wizard_dialog.open" });
    }

    // After 5 s the wizard gives up for this run, even when the state is
    // ready a moment later.
    TEST_F(WizardTest, GivesUpAfterFiveSeconds)
    {
        struct Case {
            std::string_view name;
            rt::Duration delay;
            std::optional<store::Activity> activity;
        };
        Case const cases[] = {
            { "activity never loaded", 0s, std::nullopt },
            { "both loaded only after the limit", 5100ms, activity(false, false, false, false, false) },
        };
        std::string const failure = "ERROR zevrat::process::main::runtime::actors::wizard: Failed to initialize "
                                    "wizard actor: Unable to wait for condition, timed out";
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            log.clear();
            store = store_manager::StoreManager(64, std::make_shared<store_handlers::StateHandlers>());
            auto const started = runtime->clock().now();
            WizardActor::spawn(runtime->executor(), store, commands.first);
            rt::spawn(runtime->executor(), "load", load(store, c.delay, c.activity, permissions(false, false, false, false)));
            runtime->block_on([](test_support::CapturedLog const& log, std::string failure) -> asio::awaitable<void> {
                for (int i = 0; i < 600 && !log.contains(failure); ++i)
                    co_await rt::sleep(100ms);
                // Whatever loads after the failure comes too late.
                co_await rt::sleep(1s);
            }(log, failure));
            EXPECT_EQ(log.count(failure), 1u);
            EXPECT_EQ(log.count("actors::wizard"), 1u);
            EXPECT_EQ(sent(), std::vector<std::string> {});
            EXPECT_GE(runtime->clock().now() - started, 5s);
        }
    }

    TEST_F(WizardTest, AClosedCommandQueueIsTheActorsError)
    {
        commands.second.close();
        auto outcome = run_with(0s, activity(false, false, false, false, false), permissions(true, true, true, true));
        ASSERT_TRUE(outcome.is_error());
        EXPECT_EQ(outcome.error().to_string(), "channel closed");
    }

}
}
