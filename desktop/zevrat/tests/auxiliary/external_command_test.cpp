// Other instances' requests become commands in order, each followed by the
// main window coming to the front, also when the command could not be
// queued; those lost because more arrived than the listener keeps are
// counted in the log, not dropped silently.

#include "process/main/runtime/actors/external_command/external_command_actor.hpp"

#include "../window/fixture.hpp"

namespace zevrat::process::main::runtime::actors::external_command {
namespace {

    using Kind = store::commands::CommandKind;
    using window::testing::ActorFixture;

    // The number goes into the path, so the commands taken later show which requests arrived and
    // in what order.
    ipc::SharedExternalMessage open_project(int i)
    {
        return std::make_shared<ipc::IpcExternalMessage const>(
            ipc::external::RequestOpenProject { "/projects/" + std::to_string(i) });
    }

    ipc::SharedExternalMessage open_link(std::string link)
    {
        return std::make_shared<ipc::IpcExternalMessage const>(ipc::external::RequestOpenDeepLink { std::move(link) });
    }

    // Counts over all packets so far and never starts again, so a test waits for 1 after its first
    // request and for 2 after its second.
    std::size_t activations(ActorFixture& f)
    {
        auto packets = f.packets();
        return std::count(packets.begin(), packets.end(), "Activate(1)");
    }

    // Each request's command is queued before its activation is asked for.
    TEST(ExternalCommand, QueuesTheCommandThenActivatesTheMainWindow)
    {
        ActorFixture f;
        // The window has to exist first. Without one a request to activate it ends in a warning
        // and no packet is sent.
        ASSERT_FALSE(f.run(f.actor->create_main_window()).is_error());
        auto [requests, receiver] = rt::broadcast<ipc::SharedExternalMessage>(ipc::external_capacity);
        auto [commands, taken] = rt::bounded<store::commands::GenericCommand>(8);
        // Runs in the background, so that the test can send one request, look at its effects and
        // then send the next.
        rt::spawn(f.runtime->executor(), "external",
            ExternalCommandActor::forward(std::move(receiver), std::move(commands), *f.actor));

        ASSERT_TRUE(requests.send(open_project(1)));
        // Waiting for the activation is enough for the command too. It is queued first, so once
        // the packet is seen try_recv must find it without a wait of its own.
        ASSERT_TRUE(f.manager.wait_for([&] { return activations(f) == 1; }));
        auto opened = taken.try_recv();
        ASSERT_TRUE(opened);
        auto const* open = opened->kind.get_if<Kind::RequestProjectOpen>();
        ASSERT_TRUE(open);
        EXPECT_EQ(open->project_path, "/projects/1");
        // A project that another instance asks for is only opened: it is not created when absent,
        // and no template, scope or interaction comes with it.
        EXPECT_FALSE(open->create_if_not_exist);
        EXPECT_FALSE(open->template_);
        EXPECT_FALSE(opened->scope);
        EXPECT_FALSE(opened->interaction);

        ASSERT_TRUE(requests.send(open_link("zevrat://account/authorize/t0k")));
        ASSERT_TRUE(f.manager.wait_for([&] { return activations(f) == 2; }));
        auto linked = taken.try_recv();
        ASSERT_TRUE(linked);
        ASSERT_TRUE(linked->kind.get_if<Kind::RequestDeepLinkOpen>());
        // The link travels whole. Nothing on this path takes it apart.
        EXPECT_EQ(linked->kind.get_if<Kind::RequestDeepLinkOpen>()->url, "zevrat://account/authorize/t0k");
    }

    TEST(ExternalCommand, ActivatesTheMainWindowWhenTheCommandActorIsGone)
    {
        test_support::CapturedLog log;
        ActorFixture f;
        ASSERT_FALSE(f.run(f.actor->create_main_window()).is_error());
        auto [requests, receiver] = rt::broadcast<ipc::SharedExternalMessage>(ipc::external_capacity);
        auto [commands, taken] = rt::bounded<store::commands::GenericCommand>(8);
        {
            // A structured binding cannot be ended early by itself, so the receiver is moved into
            // a block and destroyed at its closing brace.
            auto gone = std::move(taken);
        }
        // Both requests wait in the broadcast queue until forward runs, which works because the
        // receiver already exists.
        ASSERT_TRUE(requests.send(open_project(1)));
        ASSERT_TRUE(requests.send(open_link("zevrat://open")));
        // With the last sender gone, forward handles what is queued and returns. Otherwise run
        // would not come back.
        requests = {};
        f.run(ExternalCommandActor::forward(std::move(receiver), std::move(commands), *f.actor));

        // One record for each request: the first failure does not end the loop.
        EXPECT_EQ(log.count("unable to forward external command: channel closed"), 2u);
        EXPECT_TRUE(f.manager.wait_for([&] { return activations(f) == 2; }));
    }

    // 35 requests before the actor takes any: the listener keeps the last 32,
    // the 3 before them are reported once, the rest arrive in order.
    TEST(ExternalCommand, RequestsBeyondTheKeptOnesAreLoggedAsLagged)
    {
        test_support::CapturedLog log;
        ActorFixture f;
        auto [requests, receiver] = rt::broadcast<ipc::SharedExternalMessage>(ipc::external_capacity);
        // 34 projects, numbered 0 to 33, and one link make 35 requests. With 32 kept, projects 0,
        // 1 and 2 are lost.
        for (int i = 0; i < 34; ++i)
            ASSERT_TRUE(requests.send(open_project(i)));
        ASSERT_TRUE(requests.send(open_link("zevrat://open")));
        requests = {};
        // Wider than the 32 commands expected, because they are read only after forward has
        // returned.
        auto [commands, taken] = rt::bounded<store::commands::GenericCommand>(64);
        f.run(ExternalCommandActor::forward(std::move(receiver), commands, *f.actor));

        EXPECT_EQ(log.count("Lagged external command events: 3"), 1u);
        std::vector<std::string> opened;
        while (auto command = taken.try_recv()) {
            if (auto const* open = command->kind.get_if<Kind::RequestProjectOpen>())
                opened.push_back(open->project_path);
            else
                opened.push_back(command->kind.get_if<Kind::RequestDeepLinkOpen>()->url);
        }
        // The 32 kept are projects 3 to 33, at indexes 0 to 30, followed by the link at index 31.
        ASSERT_EQ(opened.size(), 32u);
        EXPECT_EQ(opened.front(), "/projects/3");
        EXPECT_EQ(opened[30], "/projects/33");
        EXPECT_EQ(opened.back(), "zevrat://open");
        // No main window yet: the window actor only warns.
        EXPECT_TRUE(f.manager.wait_for(
            [&] { return log.count("Requested to activate main window, but it is not created yet") == 32; }));
    }

}
}
