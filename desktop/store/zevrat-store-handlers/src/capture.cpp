// The health of the capture sources as the page shows it: per source whether
// it is ready and its last error, and the capture-timeout dialog. One
// `CapturePatch` at most per command; this handler never fails.

#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::store_handlers {

namespace {

    using commands::CommandKind;

    CaptureDiagnostics const* diagnostics_of(Capture const& capture, std::string const& source)
    {
        auto it = capture.diagnostics.find(source);
        return it == capture.diagnostics.end() ? nullptr : &it->second;
    }

}

// The two halves of a source's entry are reported independently: an error
// keeps the ready flag, a ready report keeps the last error. An entry leaves
// the map only through "capture.diagnostics.clear".
Result<void> StateHandlers::capture(Capture const& capture, commands::GenericCommand const& command, PatchList& patches)
{
    auto const& kind = command.kind;
    CapturePatchBuilder builder(capture);
    switch (kind.index()) {
    case CommandKind::CaptureDiagnosticsClear::kind_index:
        for (auto const& source : kind.get_if<CommandKind::CaptureDiagnosticsClear>()->sources)
            builder.remove_diagnostics(source);
        break;
    case CommandKind::CaptureDiagnosticsError::kind_index: {
        auto const& report = *kind.get_if<CommandKind::CaptureDiagnosticsError>();
        auto const* held = diagnostics_of(capture, report.source);
        builder.insert_diagnostics(
            report.source, CaptureDiagnostics { .ready = held ? held->ready : std::nullopt, .error = report.error });
        break;
    }
    case CommandKind::CaptureDiagnosticsReady::kind_index: {
        auto const& source = kind.get_if<CommandKind::CaptureDiagnosticsReady>()->source;
        auto const* held = diagnostics_of(capture, source);
        builder.insert_diagnostics(
            source, CaptureDiagnostics { .ready = true, .error = held ? held->error : std::nullopt });
        break;
    }
    case CommandKind::CaptureMacSckTimeoutNotify::kind_index:
        // Once stored, dismissed or not, the dialog is left alone: a
        // dismissed dialog does not come back.
        if (capture.mac_sck_timeout_dialog)
            return {};
        builder.set_mac_sck_timeout_dialog(MacSCKTimeoutDialog {});
        break;
    case CommandKind::CaptureMacSckTimeoutDismiss::kind_index:
        builder.set_mac_sck_timeout_dialog(MacSCKTimeoutDialog { .dismissed = true });
        break;
    default:
        return {};
    }
    builder.commit(patches);
    return {};
}

}
