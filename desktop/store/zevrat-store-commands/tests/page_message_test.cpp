/*
 * Checks the messages a page sends: an outer tag picks `ipc` or `control`, and the rest is either
 * a command kept as raw JSON or a control request read at once. Control requests are tried from
 * text, from parsed values and in array form, with their names matched exactly. Commands take a
 * second step through read_command, so a page message can be read while its command is not valid.
 * Menus are covered as well, being the place where commands hold further commands.
 */
#include <zevrat/store/command.hpp>
#include <zevrat/store_commands/page_message.hpp>

#include <gtest/gtest.h>

#include <tuple>

namespace zevrat::store::commands {
namespace {

    // Gives "(read)" on success, so a message accepted by mistake shows up as a text mismatch.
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

        // A number is taken as the tag here: 3 is the position of `close`, counted from 0. The
        // inner message is read from the buffered rest of the outer one, where positions are
        // allowed; the outer tag comes straight from the text, and there the Errors test sees 0
        // refused.
        auto close = read_page_message(R"({"type":"control","message":{"type":3}})");
        ASSERT_TRUE(close) << close.error().message();
        EXPECT_TRUE(close->get_if<IPCMessage::Control>()->message.is<ControlRequest::Close>());

        // In array form the tag comes first and the fields follow by position: ctrl, shift, meta,
        // alt, code. The single `true` is therefore ctrl.
        auto shortcut = read_page_message(R"({"type":"control","message":["shortcut",true,false,false,false,"KeyS"]})");
        ASSERT_TRUE(shortcut) << shortcut.error().message();
        auto const& keys = *shortcut->get_if<IPCMessage::Control>()->message.get_if<ControlRequest::Shortcut>();
        EXPECT_TRUE(keys.ctrl);
        EXPECT_EQ(keys.code, "KeyS");

        // The x of -1 shows that a view may start at a negative position.
        auto views = read_page_message(R"({"type":"control","message":{"type":"update-framebuffer-views","updates":[)"
                                       R"({"channel":"main","x":-1,"y":2,"width":3,"height":4}]}})");
        ASSERT_TRUE(views) << views.error().message();
    }

    TEST(PageMessage, Errors)
    {
        struct Case {
            std::string_view input, expected_start;
        };
        // Only starts are listed, so a text may stop part way: the one for `Close` names two of
        // the nine requests. Tags are matched with their case, at the outer level (`IPC`) as well
        // as the inner one (`Close`).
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

    // "ok" or the error of a control request read from a parsed value.
    template<typename V> std::string parsed_error(std::string_view text)
    {
        // A text that is not JSON gets an answer of its own, so a slip in a test's input cannot
        // pass for an error of the reader.
        auto value = json::parse(text);
        if (!value)
            return "bad test input: " + value.error().to_string();
        auto read = json::from_value<V>(std::move(*value));
        return read ? std::string("ok") : read.error().to_string();
    }

    constexpr std::string_view all_requests = "`update-framebuffer-views`, `toggle-maximize`, `start-dragging`, `close`, "
                                              "`minimize`, `shortcut`, `set-min-size`, `set-size`, `stale-snapshot`";

    // Each tag value names its request by position; names match byte for byte.
    TEST(ControlRequestNames, TagValuesInIndexOrder)
    {
        struct Case {
            std::string_view tag, fields;
        };
        // The order of the rows is the test: row i must read as the request with index i. A new
        // request placed before others moves their indexes and has to be placed here in the same
        // way.
        Case const cases[] = {
            { "update-framebuffer-views", R"(,"updates":[])" },
            { "toggle-maximize", "" },
            { "start-dragging", "" },
            { "close", "" },
            { "minimize", "" },
            { "shortcut", R"(,"ctrl":true,"shift":false,"meta":false,"alt":false,"code":"KeyS")" },
            { "set-min-size", R"(,"width":320,"height":240)" },
            { "set-size", R"(,"width":800,"height":600)" },
            { "stale-snapshot", "" },
        };
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].tag);
            // The fields bring their own leading comma, so a request without any still gives valid
            // JSON: `close` becomes `{"type":"close"}`.
            std::string text = R"({"type":")" + std::string(cases[i].tag) + "\"" + std::string(cases[i].fields) + "}";
            auto request = json::from_text<ControlRequest>(text);
            ASSERT_TRUE(request) << request.error().to_string();
            EXPECT_EQ(request->index(), i);
            // The same text must also be accepted over a parsed value, which is a separate road
            // through the reader.
            EXPECT_EQ(parsed_error<ControlRequest>(text), "ok");
        }

        // The two size requests share their start and their fields.
        auto min = json::from_text<ControlRequest>(R"({"type":"set-min-size","width":320,"height":240})");
        // Checks the type as well as success, because mixing up the two size requests would still
        // read without an error.
        ASSERT_TRUE(min && min->is<ControlRequest::SetMinSize>());
        EXPECT_EQ(min->get_if<ControlRequest::SetMinSize>()->height, 240u);
        // By position the width comes first, so 800 is the width and 600 the height.
        auto size = json::from_text<ControlRequest>(R"(["set-size",800,600])");
        ASSERT_TRUE(size && size->is<ControlRequest::SetSize>());
        EXPECT_EQ(size->get_if<ControlRequest::SetSize>()->width, 800u);

        // Here the expected text is an owning string, since it is joined from parts at run time
        // and a string_view would outlive it.
        struct Fault {
            std::string_view name, input;
            std::string expected;
        };
        Fault const faults[] = {
            { "capital letter", R"({"type":"Close"})",
                "unknown variant `Close`, expected one of " + std::string(all_requests) },
            { "common start only", R"({"type":"set-"})",
                "unknown variant `set-`, expected one of " + std::string(all_requests) },
            { "variant name instead of tag value", R"({"type":"SetSize","width":1,"height":1})",
                "unknown variant `SetSize`, expected one of " + std::string(all_requests) },
        };
        for (auto const& f : faults) {
            SCOPED_TRACE(f.name);
            // Whole messages can be compared, with the full list of names, because errors from a
            // parsed value have no line and column at the end.
            EXPECT_EQ(parsed_error<ControlRequest>(f.input), f.expected);
        }
    }

    // A tag that came as bytes, not from JSON text, is shown as text with
    // U+FFFD for what is not UTF-8.
    TEST(ControlRequestNames, RawBytesTagShownAsText)
    {
        // Byte E9 would open a longer UTF-8 sequence, but the string ends there, so it is not
        // valid text. The value is built by hand to get such a byte into the tag.
        json::Value value(json::Object { json::Member("type", json::Value(std::string_view("clos\xE9"))) });
        auto request = json::from_value<ControlRequest>(std::move(value));
        ASSERT_FALSE(request);
        // EF BF BD is U+FFFD in UTF-8: the one bad byte becomes one replacement character and the
        // letters before it stay.
        EXPECT_EQ(request.error().to_string(),
            "unknown variant `clos\xEF\xBF\xBD`, expected one of " + std::string(all_requests));
    }

    // A key that names no field is skipped, so a required field spelt another
    // way counts as absent.
    TEST(ControlRequestNames, ShortcutFields)
    {
        // The unknown `repeat` holds an array, so skipping it means passing over a whole nested
        // value, not a single token.
        auto shortcut = json::from_text<ControlRequest>(
            R"({"type":"shortcut","ctrl":false,"shift":true,"meta":true,"alt":false,"code":"KeyZ","repeat":[1]})");
        ASSERT_TRUE(shortcut) << shortcut.error().to_string();
        auto const& keys = *shortcut->get_if<ControlRequest::Shortcut>();
        EXPECT_EQ(std::tuple(keys.ctrl, keys.shift, keys.meta, keys.alt, keys.code),
            std::tuple(false, true, true, false, std::string("KeyZ")));
        // `Ctrl` is such an unknown key. The error therefore names the absent `ctrl` and says
        // nothing of the misspelt one.
        EXPECT_EQ(parsed_error<ControlRequest>(
                      R"({"type":"shortcut","Ctrl":true,"shift":true,"meta":true,"alt":false,"code":"KeyZ"})"),
            "missing field `ctrl`");
    }

    // A command travels whole inside the page message and is read afterwards;
    // a message whose command is not one fails only then.
    TEST(PageMessage, CommandIsReadAfterwards)
    {
        // After this step the command is still plain JSON; its kind has not been looked at yet.
        auto message = read_page_message(R"({"type":"ipc","message":{"kind":{"kind":"request.undo"}}})");
        ASSERT_TRUE(message);
        auto command = read_command(message->get_if<IPCMessage::IPC>()->message);
        ASSERT_TRUE(command) << command.error().message();
        EXPECT_TRUE(command->kind.is<CommandKind::RequestUndo>());

        // Any JSON value will do as the message of an `ipc` page message, even 5. The caller has
        // to check the result of read_command separately.
        auto five = read_page_message(R"({"type":"ipc","message":5})");
        ASSERT_TRUE(five);
        EXPECT_FALSE(read_command(five->get_if<IPCMessage::IPC>()->message));
    }

    TEST(MenuJson, MenusInsideCommands)
    {
        // One menu with three sorts of item. The last one holds a full command envelope of its
        // own, as well as an accelerator that gives just some of its keys.
        auto command = read_command_text(
            R"({"kind":{"kind":"request.context_menu.show","menu":{"items":[)"
            R"({"kind":"Separator","primary":true,"secondary":false},)"
            R"({"kind":"Builtin","label":"Copy","enabled":true,"primary":true,"secondary":false,"item":{"kind":"Copy"}},)"
            R"({"kind":"Item","id":"i","label":"Undo","enabled":true,"primary":false,"secondary":false,)"
            R"("command":{"kind":{"kind":"notification.close"}},"accelerator":{"key":"S","cmd_or_control":true}}]}}})");
        ASSERT_TRUE(command) << command.error().message();
        auto const& menu = command->kind.get_if<CommandKind::RequestContextMenuShow>()->menu;
        // Stops the test on a wrong count, as items 1 and 2 are used by index below.
        ASSERT_EQ(menu.items.size(), 3u);
        EXPECT_EQ(menu.items[1].get_if<MenuItem::Builtin>()->item, BuiltinMenuItem::Copy);
        auto const& accelerator = *menu.items[2].get_if<MenuItem::Item>()->accelerator;
        EXPECT_EQ(accelerator.cmd_or_control, true);
        // `shift` was left out of the JSON, which is allowed and does not count as pressed.
        EXPECT_FALSE(accelerator.shift);

        // A builtin item has no fields but is still a tagged value: `{"kind":"Copy"}` was read
        // above, while the bare string "Copy" is refused.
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
