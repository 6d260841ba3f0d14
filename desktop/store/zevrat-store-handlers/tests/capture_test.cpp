// The capture handler end to end: source diagnostics reported in halves and
// the capture-timeout dialog that stays dismissed.

#include "app_fixture.hpp"

namespace zevrat::store_handlers {
namespace {

    using namespace testing;

    // Runs the commands in order on a fresh store; returns the capture patches
    // of the last one and the capture state after all of them.
    std::pair<std::vector<CapturePatch>, Capture> after(std::vector<GenericCommand> const& commands)
    {
        // A new harness for each call keeps the cases apart: a dialog dismissed by one case can't
        // reach the next.
        Harness harness;
        PatchList last;
        for (auto const& c : commands) {
            auto applied = harness.run(c);
            EXPECT_TRUE(applied);
            // Overwritten on each pass, so for { ready, clear } only the removal is returned, not
            // the earlier insert. A failed command is reported by the EXPECT above and leaves an
            // empty list, as there is no value to dereference.
            last = applied ? *applied : PatchList {};
        }
        return { patches_of<CapturePatch>(last), harness.store().root.capture };
    }

    TEST(CaptureHandlerTest, DiagnosticsAndTheTimeoutDialog)
    {
        auto const error = command(CommandKind::CaptureDiagnosticsError { "cam", "No signal" });
        auto const ready = command(CommandKind::CaptureDiagnosticsReady { "cam" });
        // No case ever reports "mic", so clearing it must add nothing to the patch.
        auto const clear = command(CommandKind::CaptureDiagnosticsClear { { "cam", "mic" } });
        auto const notify = command(CommandKind::CaptureMacSckTimeoutNotify {});
        auto const dismiss = command(CommandKind::CaptureMacSckTimeoutDismiss {});
        // The patch carries the whole merged entry, not just the half reported: an error followed
        // by a ready report gives { true, "No signal" }. Both halves are therefore passed in.
        auto const entry = [](std::optional<bool> ready, std::optional<std::string> error) {
            CapturePatch patch;
            patch.diagnostics_minsert["cam"] = CaptureDiagnostics { ready, std::move(error) };
            return patch;
        };
        auto const dialog = [](std::optional<bool> dismissed) {
            CapturePatch patch;
            patch.mac_sck_timeout_dialog.emplace(MacSCKTimeoutDialog { dismissed });
            return patch;
        };
        // Names only "cam", although the clear command lists "cam" and "mic".
        CapturePatch cleared;
        cleared.diagnostics_mremove = { "cam" };

        struct Case {
            char const* name;
            std::vector<GenericCommand> commands;
            std::vector<CapturePatch> last;
            Capture state;
        };
        // In `last`, an empty list means that no capture patch was appended, while { CapturePatch
        // {} } means that one was appended and changes nothing. Clearing with an empty list
        // expects the second, a repeated notify the first. The dismissed case ends on a notify, so
        // its empty list shows that the stored `true` was not overwritten.
        Case const cases[] = {
            { "an error for a source without an entry", { error }, { entry({}, "No signal") },
                { .diagnostics = { { "cam", { {}, "No signal" } } } } },
            { "a ready report keeps the last error", { error, ready }, { entry(true, "No signal") },
                { .diagnostics = { { "cam", { true, "No signal" } } } } },
            { "an error report keeps the ready flag", { ready, error }, { entry(true, "No signal") },
                { .diagnostics = { { "cam", { true, "No signal" } } } } },
            { "ready twice repeats the entry", { ready, ready }, { entry(true, {}) },
                { .diagnostics = { { "cam", { true, {} } } } } },
            { "clear removes held entries only", { ready, clear }, { cleared }, {} },
            { "clear with an empty list", { command(CommandKind::CaptureDiagnosticsClear {}) }, { CapturePatch {} },
                {} },
            { "the first notify stores the dialog", { notify }, { dialog({}) },
                { .mac_sck_timeout_dialog = MacSCKTimeoutDialog {} } },
            { "notify over a stored dialog appends nothing", { notify, notify }, {},
                { .mac_sck_timeout_dialog = MacSCKTimeoutDialog {} } },
            { "a dismissed dialog does not come back", { notify, dismiss, notify }, {},
                { .mac_sck_timeout_dialog = MacSCKTimeoutDialog { true } } },
            { "dismiss whatever is stored", { dismiss }, { dialog(true) },
                { .mac_sck_timeout_dialog = MacSCKTimeoutDialog { true } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Patches and state are compared separately, since a command that appends nothing
            // still has to leave the earlier state in place.
            auto [last, state] = after(c.commands);
            EXPECT_EQ(last, c.last);
            EXPECT_EQ(state, c.state);
        }
    }

}
}
