#pragma once

// The reports dropped before they are queued.

#include <zevrat/error_reporting/event.hpp>

namespace zevrat::error_reporting::filters {

// True (drop it) for a report of the playback service ("service" tag exactly
// "playback") one of whose exceptions holds "channel disconnected" (case
// sensitive, anywhere in its value): the playback service's peer going away
// is how it normally ends. Logs "Discarding error: playback channel
// disconnected" (warning, target `zevrat_error_reporting::filters`) when it
// drops one. Runs after the scope has been merged into the report.
bool before_send(ReportEvent const& event);

}
