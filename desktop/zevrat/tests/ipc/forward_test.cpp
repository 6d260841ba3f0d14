// The second-instance path: requests reach the running instance's
// subscriber, a relative project path arrives absolute, and a missing
// listener makes the process end with status 3.

#include "fixture.hpp"

#include "ipc/manager.hpp"
#include "process/main/forward.hpp"
#include "util/directory.hpp"

namespace zevrat::process::main {
namespace {

    using zevrat::testing::IpcTest;

    class ForwardTest : public IpcTest { };

    TEST_F(ForwardTest, RelativeProjectPathArrivesAbsolute)
    {
        // The test thread itself makes the blocking calls below, so it stays outside `block_on`
        // and the runtime's own threads keep the manager going meanwhile. Locals are destroyed in
        // reverse order, so the subscription and the manager go before the runtime.
        auto runtime = rt::Runtime::create({ rt::Flavor::MultiThread, 2, 1, "forward-test" }).value();
        auto manager = runtime->block_on(ipc::IpcManager::start(util::directory::ipc_dir().value())).value();
        // Subscribed before anything is forwarded, so a receiver is in place when the requests
        // arrive.
        auto requests = runtime->block_on(manager.subscribe_external());

        MainArgs args;
        args.project_path = "projects/demo";
        args.deep_link = "zevrat://open/x";
        args.tool = "ignored";
        EXPECT_EQ(forward_to_running_instance(args), 0);

        // The order matters: the project request is expected first, the deep link second.
        auto open = requests.blocking_recv();
        auto link = requests.blocking_recv();
        auto expected = (std::filesystem::current_path() / "projects/demo").lexically_normal().string();
        EXPECT_EQ(*std::get<ipc::SharedExternalMessage>(open),
            ipc::IpcExternalMessage(ipc::external::RequestOpenProject { expected }));
        EXPECT_EQ(*std::get<ipc::SharedExternalMessage>(link),
            ipc::IpcExternalMessage(ipc::external::RequestOpenDeepLink { "zevrat://open/x" }));
    }

    TEST_F(ForwardTest, NothingToForwardOrNobodyListening)
    {
        // No manager is started in this test, so status 0 shows that a tool alone needs no
        // listener, whereas the project path below gives 3.
        MainArgs nothing;
        nothing.tool = "recorder";
        EXPECT_EQ(forward_to_running_instance(nothing), 0);

        MainArgs project;
        project.project_path = "/projects/demo";
        EXPECT_EQ(forward_to_running_instance(project), 3);
        EXPECT_TRUE(m_sink->contains("Failed to send control requests to main instance: Failed to connect to "));
    }

}
}
