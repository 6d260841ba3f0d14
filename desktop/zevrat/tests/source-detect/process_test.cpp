// The `source_detect` service as the main process runs it: the built
// executable started as `service --service source_detect` by a service
// handle, under a private X server whose monitors the test changes.

#include "../ipc/fixture.hpp"

#include "ipc/manager.hpp"
#include "service/handle.hpp"
#include "service/kinds.hpp"
#include "util/directory.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace zevrat::service {
namespace {

    using namespace std::chrono_literals;
    using zevrat::testing::IpcTest;

    class SourceDetectProcessTest : public IpcTest {
    protected:
        static void SetUpTestSuite()
        {
            IpcTest::SetUpTestSuite();
            // Wide enough for two monitors side by side.
            static test_support::VirtualDisplay display({ 3840, 1080 });
            display.apply_to_this_process();
        }

        static void xrandr(std::string const& arguments)
        {
            EXPECT_EQ(std::system(("xrandr " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
        }

        // The next message; nothing when the service's side closed or after
        // 20 s (a hang: the service reports each change within a scan, 2 s).
        static asio::awaitable<std::optional<SourceDetectServiceMessage>> next(
            rt::Receiver<SourceDetectServiceMessage>& messages)
        {
            auto event = co_await rt::select(messages, rt::Timeout::after(20s));
            if (event.index() == 1)
                co_return std::nullopt;
            co_return std::move(std::get<0>(event));
        }

        // Keeps each source's last reported metadata, by id.
        static void merge(std::map<std::string, SourceMetadata>& sources, SourceDetectServiceMessage message)
        {
            for (auto& source : std::get<source_detect_message::SourcesUpdated>(message).sources)
                sources.insert_or_assign(source.id, std::move(source));
        }
    };

    bool is_display(SourceMetadata const& source)
    {
        auto const* screen = std::get_if<capture::source_kind::Screen>(&source.kind);
        return screen && !screen->is_window;
    }
    bool connected(SourceMetadata const& source)
    {
        return std::holds_alternative<capture::source_status::Connected>(source.status);
    }

    // The first message lists the server's one monitor; splitting it into
    // two reports both new monitors and the old one gone; Exit ends the
    // service with success.
    TEST_F(SourceDetectProcessTest, ListsTheScreenAndFollowsItsMonitors)
    {
        auto listed = capture::list_screen_sources();
        ASSERT_TRUE(listed && listed.value().size() == 1u);
        auto whole = listed.value().front()->id();
        run([&]() -> asio::awaitable<void> {
            auto folder = util::directory::ipc_dir();
            ZV_CO_ASSERT(folder);
            auto manager = co_await ipc::IpcManager::start(folder.value());
            ZV_CO_ASSERT(manager);
            auto handle = co_await ServiceHandle<SourceDetectKind>::spawn(std::move(manager).value(), {});
            ZV_CO_ASSERT(handle);
            auto messages = co_await handle->take_receiver();
            ZV_CO_ASSERT(messages);

            std::map<std::string, SourceMetadata> sources;
            auto first = co_await next(messages.value());
            ZV_CO_ASSERT(first);
            merge(sources, std::move(*first));
            ZV_CO_ASSERT(sources.contains(whole));
            EXPECT_TRUE(is_display(sources.at(whole)));
            EXPECT_TRUE(connected(sources.at(whole)));
            EXPECT_TRUE(sources.at(whole).authorized);

            xrandr("--setmonitor T-2 1920/508x1080/286+1920+0 none");
            xrandr("--setmonitor T-1 1920/508x1080/286+0+0 " + whole);
            auto split = [&] {
                return sources.contains("T-1") && sources.contains("T-2") && connected(sources.at("T-1"))
                    && connected(sources.at("T-2")) && !connected(sources.at(whole));
            };
            while (!split()) {
                auto update = co_await next(messages.value());
                if (!update)
                    break;
                merge(sources, std::move(*update));
            }
            EXPECT_TRUE(split());
            if (sources.contains(whole)) {
                EXPECT_TRUE(is_display(sources.at(whole))) << "a monitor that went keeps its kind";
            }

            co_await handle->terminate(std::chrono::duration_cast<rt::Duration>(5s));
            EXPECT_EQ(co_await handle->status(), ServiceStatus::exited(true, true));
        });
    }

}
}
