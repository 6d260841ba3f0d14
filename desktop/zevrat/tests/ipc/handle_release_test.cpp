// An owner that lets go of a running service's handle (the task actor does
// so for an idle worker every few seconds) ends it as planned: the service
// exits cleanly and the log tells it at info level, with no error.

#include "fixture.hpp"
#include "test_program.hpp"

#include "ipc/manager.hpp"
#include "service/handle.hpp"
#include "service/services/echo.hpp"
#include "util/directory.hpp"

namespace zevrat::service {
namespace {

    using services::echo::EchoArgs;
    using services::echo::EchoKind;
    using zevrat::testing::IpcTest;

    class ServiceHandleReleaseTest : public IpcTest {
    protected:
        // This hides the base's static function, and googletest calls only the one found here. The
        // base's must therefore be called by hand, or the temporary HOME and the echo switch would
        // not be set for this suite.
        static void SetUpTestSuite()
        {
            IpcTest::SetUpTestSuite();
            zevrat::testing::use_test_program();
        }
    };

    TEST_F(ServiceHandleReleaseTest, AReleasedHandleEndsItsServiceWithoutAnError)
    {
        // Declared outside the coroutine because the log checks after `run` need it.
        std::uint32_t pid = 0;
        run([&]() -> asio::awaitable<void> {
            auto folder = util::directory::ipc_dir();
            auto manager = co_await ipc::IpcManager::start(folder.value());
            ZV_CO_ASSERT(manager.has_value());
            auto spawned = co_await ServiceHandle<EchoKind>::spawn(std::move(manager).value(), EchoArgs {});
            ZV_CO_ASSERT(spawned.has_value());
            // The status receiver and the pid are both taken while the handle is still in
            // `spawned`; the receiver has to outlive the handle to report the exit.
            auto statuses = spawned.value().watch_status();
            pid = co_await spawned.value().pid();
            bool ready = false;
            std::optional<ServiceStatus> exited;
            {
                // Moved into this inner scope so that its closing brace destroys the handle, which
                // is the release under test. Waiting for Ready first makes sure that a running
                // service is released, not one still starting.
                auto handle = std::move(spawned).value();
                while (!ready) {
                    auto received = co_await statuses.recv();
                    ZV_CO_ASSERT(std::holds_alternative<ServiceStatus>(received));
                    ready = std::get<ServiceStatus>(received).phase == ServiceStatus::Phase::Ready;
                }
            }
            // Other statuses may come before the exit and are skipped; a result that is no status
            // fails the test instead of looping on.
            while (!exited) {
                auto received = co_await statuses.recv();
                ZV_CO_ASSERT(std::holds_alternative<ServiceStatus>(received));
                if (std::get<ServiceStatus>(received).is_exited())
                    exited = std::get<ServiceStatus>(received);
            }
            EXPECT_EQ(*exited, ServiceStatus::exited(true, true));
        });
        // Counted once `run` has returned. The pid ties the record to this service, and exactly
        // one is expected.
        EXPECT_EQ(m_sink->count(fmt::format("INFO zevrat::service::handle: service_handle: [name=ipc_echo, pid={}] "
                                            "service handle released, waiting for the service to exit",
                      pid)),
            1u);
        EXPECT_EQ(m_sink->count("ERROR zevrat::service::handle"), 0u);
    }

}
}
