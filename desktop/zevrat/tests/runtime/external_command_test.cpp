// Other instances' requests become commands in order; those lost because
// more arrived than the listener keeps are counted in the log, not dropped
// silently.

#include "process/main/runtime/actors/external_command/external_command_actor.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::process::main::runtime::actors::external_command {
namespace {

    using Kind = store::commands::CommandKind;

    ipc::SharedExternalMessage open_project(int i)
    {
        return std::make_shared<ipc::IpcExternalMessage const>(
            ipc::external::RequestOpenProject { "/projects/" + std::to_string(i) });
    }

    // 41 requests before the actor takes any: the listener keeps the last 32,
    // the 9 before them are reported once, and the rest arrive in order.
    TEST(ExternalCommand, RequestsBeyondTheKeptOnesAreLoggedAsDropped)
    {
        test_support::CapturedLog log;
        auto [requests, receiver] = rt::broadcast<ipc::SharedExternalMessage>(ipc::external_capacity);
        for (int i = 0; i < 41; ++i)
            ASSERT_TRUE(requests.send(open_project(i)));
        ASSERT_TRUE(requests.send(std::make_shared<ipc::IpcExternalMessage const>(
            ipc::external::RequestOpenDeepLink { "zevrat://open" })));
        requests = {};
        auto [commands, taken] = rt::bounded<store::commands::GenericCommand>(64);
        auto runtime = test_support::current_thread();
        runtime->block_on(forward(std::move(receiver), commands));

        EXPECT_EQ(log.count("Dropped 10 requests of other instances: more than 32 were waiting"), 1u);
        std::vector<std::string> opened;
        while (auto command = taken.try_recv()) {
            if (auto const* open = command->kind.get_if<Kind::RequestProjectOpen>())
                opened.push_back(open->project_path);
            else
                opened.push_back(command->kind.get_if<Kind::RequestDeepLinkOpen>()->url);
        }
        ASSERT_EQ(opened.size(), 32u);
        EXPECT_EQ(opened.front(), "/projects/10");
        EXPECT_EQ(opened[30], "/projects/40");
        EXPECT_EQ(opened.back(), "zevrat://open");
    }

}
}
