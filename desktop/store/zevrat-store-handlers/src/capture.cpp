// The health of the capture sources as the page shows it: per source whether
// it is ready and its last error, and the capture-timeout dialog. One
// `CapturePatch` at most per command; this handler never fails.

#include <zevrat/store_commands/cases.hpp>
#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

namespace {

    using commands::CommandKind;

    CaptureDiagnostics const* diagnostics_of(Capture const& capture, std::string const& source)
    {
        auto it = capture.diagnostics.find(source);
        return it == capture.diagnostics.end() ? nullptr : &it->second;
    }

    struct CaptureCase {
        Capture const& capture;
        CapturePatchBuilder builder;
    };

    Result<Change> handle(CaptureCase& c, CommandKind::CaptureDiagnosticsClear const& clear)
    {
        for (auto const& source : clear.sources)
            c.builder.remove_diagnostics(source);
        return Change::Commit;
    }

    Result<Change> handle(CaptureCase& c, CommandKind::CaptureDiagnosticsError const& report)
    {
        auto const* held = diagnostics_of(c.capture, report.source);
        c.builder.insert_diagnostics(
            report.source, CaptureDiagnostics { .ready = held ? held->ready : std::nullopt, .error = report.error });
        return Change::Commit;
    }

    Result<Change> handle(CaptureCase& c, CommandKind::CaptureDiagnosticsReady const& ready)
    {
        auto const* held = diagnostics_of(c.capture, ready.source);
        c.builder.insert_diagnostics(
            ready.source, CaptureDiagnostics { .ready = true, .error = held ? held->error : std::nullopt });
        return Change::Commit;
    }

    Result<Change> handle(CaptureCase& c, CommandKind::CaptureMacSckTimeoutNotify const&)
    {
        // Once stored, dismissed or not, the dialog is left alone: a
        // dismissed dialog does not come back.
        if (c.capture.mac_sck_timeout_dialog)
            return Change::Nothing;
        c.builder.set_mac_sck_timeout_dialog(MacSCKTimeoutDialog {});
        return Change::Commit;
    }

    Result<Change> handle(CaptureCase& c, CommandKind::CaptureMacSckTimeoutDismiss const&)
    {
        c.builder.set_mac_sck_timeout_dialog(MacSCKTimeoutDialog { .dismissed = true });
        return Change::Commit;
    }

}

// The two halves of a source's entry are reported independently: an error
// keeps the ready flag, a ready report keeps the last error. An entry leaves
// the map only through "capture.diagnostics.clear".
Result<void> StateHandlers::capture(Capture const& capture, commands::GenericCommand const& command, PatchList& patches)
{
    CaptureCase context { capture, CapturePatchBuilder(capture) };
    return commit_change(
        store_kinds::visit_capture(command.kind, cases_of(context), no_case), context.builder, patches);
}

}
