/*
 * Fixes the debug text of page events and window results, filled and empty.
 */
#include <zevrat/store_commands/page_events.hpp>

#include <gtest/gtest.h>

namespace zevrat::store::commands {
namespace {

    TEST(PageEvents, DebugTextNamesEveryFieldOnOneLine)
    {
        auto command = read_command_text(R"({"kind":{"kind":"project.name.update","name":"Intro"}})");
        ASSERT_TRUE(command.has_value()) << command.error().to_string();
        IPCWebEvent event { 3, WebEventPayload { *command } };
        // Taken from debug_text itself, so the test pins the wrapping and not the command's own
        // format.
        std::string const inner = debug_text(*command);
        EXPECT_EQ(
            debug_text(event), "IPCWebEvent { window: Some(3), payload: WebEventPayload { command: " + inner + " } }");
        // An empty window must print as None, not vanish from the text.
        event.window.reset();
        EXPECT_EQ(
            debug_text(event), "IPCWebEvent { window: None, payload: WebEventPayload { command: " + inner + " } }");
        EXPECT_EQ(debug_text(WindowCreationResult { 4294967295u }), "WindowCreationResult { id: 4294967295 }");
    }

}
}
