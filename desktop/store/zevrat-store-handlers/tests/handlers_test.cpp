// The delegate installed in a store manager: commands run through it end to
// end.

#include <zevrat/store_handlers/handlers.hpp>

#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::store_handlers {
namespace {

    using commands::CommandKind;
    using commands::GenericCommand;

    // The root's own kinds still reach the store through the delegate.
    TEST(StateHandlersTest, KeepsTheRootsOwnKinds)
    {
        auto runtime = test_support::current_thread();
        store_manager::StoreManager manager { store_manager::StoreManager::update_capacity,
            std::make_shared<StateHandlers>() };
        Project project;
        project.id = "p";
        GenericCommand command;
        command.kind = CommandKind::ProjectCreate { project };
        ASSERT_TRUE(runtime->block_on(manager.handle_command(std::move(command))));
        EXPECT_TRUE(runtime->block_on(manager.snapshot()).root.projects.contains("p"));
    }

}
}
