#include <zevrat/store/command.hpp>
#include <zevrat/store_commands/page_message.hpp>

#include <gtest/gtest.h>

namespace zevrat::store::commands {
namespace {

    std::string error_of(std::string_view text)
    {
        auto result = read_page_message(text);
        return result ? std::string("(read)") : result.error().message();
    }

    TEST(PageMessage, ControlRequests)
    {
        auto size = read_page_message(R"({"type":"control","message":{"type":"set-size","width":800,"height":600}})");
        ASSERT_TRUE(size) << size.error().message();
        auto const& control = size->get_if<IPCMessage::Control>()->message;
        EXPECT_EQ(control.get_if<ControlRequest::SetSize>()->width, 800u);

        auto close = read_page_message(R"({"type":"control","message":{"type":3}})");
        ASSERT_TRUE(close) << close.error().message();
        EXPECT_TRUE(close->get_if<IPCMessage::Control>()->message.is<ControlRequest::Close>());

        auto shortcut = read_page_message(R"({"type":"control","message":["shortcut",true,false,false,false,"KeyS"]})");
        ASSERT_TRUE(shortcut) << shortcut.error().message();
        auto const& keys = *shortcut->get_if<IPCMessage::Control>()->message.get_if<ControlRequest::Shortcut>();
        EXPECT_TRUE(keys.ctrl);
        EXPECT_EQ(keys.code, "KeyS");

        auto views = read_page_message(R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[)"
                                       R"({"channel":"main","x":-1,"y":2,"width":3,"height":4}]}})");
        ASSERT_TRUE(views) << views.error().message();
    }

    TEST(PageMessage, Errors)
    {
        struct Case {
            std::string_view input, expected_start;
        };
        Case const cases[] = {
            { R"({"type":"control","message":{"type":"set-size","width":800.5,"height":600}})",
                "invalid type: floating point `800.5`, expected u32" },
            { R"({"type":"control","message":{"type":"Close"}})",
                "unknown variant `Close`, expected one of `update-framebuffer-views`, `toggle-maximize`" },
            { R"({"type":"IPC","message":{}})", "unknown variant `IPC`, expected `ipc` or `control`" },
            { R"({"type":0,"message":{}})", "invalid type: integer `0`, expected variant identifier" },
            { R"({"type":"control","message":{"type":"update-framebuffer-views"}})", "missing field `updates`" },
            { R"({"type":"ipc"})", "missing field `message`" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.input);
            EXPECT_TRUE(error_of(c.input).starts_with(c.expected_start)) << error_of(c.input);
        }
    }

    // A command travels whole inside the page message and is read afterwards;
    // a message whose command is not one fails only then.
    TEST(PageMessage, CommandIsReadAfterwards)
    {
        auto message = read_page_message(R"({"type":"ipc","message":{"kind":{"kind":"request.undo"}}})");
        ASSERT_TRUE(message);
        auto command = read_command(message->get_if<IPCMessage::IPC>()->message);
        ASSERT_TRUE(command) << command.error().message();
        EXPECT_TRUE(command->kind.is<CommandKind::RequestUndo>());

        auto five = read_page_message(R"({"type":"ipc","message":5})");
        ASSERT_TRUE(five);
        EXPECT_FALSE(read_command(five->get_if<IPCMessage::IPC>()->message));
    }

    TEST(MenuJson, MenusInsideCommands)
    {
        auto command = read_command_text(
            R"({"kind":{"kind":"request.context_menu.show","menu":{"items":[)"
            R"({"kind":"Separator","primary":true,"secondary":false},)"
            R"({"kind":"Builtin","label":"Copy","enabled":true,"primary":true,"secondary":false,"item":{"kind":"Copy"}},)"
            R"({"kind":"Item","id":"i","label":"Undo","enabled":true,"primary":false,"secondary":false,)"
            R"("command":{"kind":{"kind":"notification.close"}},"accelerator":{"key":"S","cmd_or_control":true}}]}}})");
        ASSERT_TRUE(command) << command.error().message();
        auto const& menu = command->kind.get_if<CommandKind::RequestContextMenuShow>()->menu;
        ASSERT_EQ(menu.items.size(), 3u);
        EXPECT_EQ(menu.items[1].get_if<MenuItem::Builtin>()->item, BuiltinMenuItem::Copy);
        auto const& accelerator = *menu.items[2].get_if<MenuItem::Item>()->accelerator;
        EXPECT_EQ(accelerator.cmd_or_control, true);
        EXPECT_FALSE(accelerator.shift);

        auto bad_builtin = read_command_text(
            R"({"kind":{"kind":"request.context_menu.show","menu":{"items":[)"
            R"({"kind":"Builtin","label":"Copy","enabled":true,"primary":true,"secondary":false,"item":"Copy"}]}}})");
        ASSERT_FALSE(bad_builtin);
        EXPECT_TRUE(bad_builtin.error().message().starts_with(
            "invalid type: string \"Copy\", expected internally tagged enum BuiltinMenuItem"))
            << bad_builtin.error().message();
    }

}
}
