#pragma once

// Which of the sound server's sources a user can record from.

#include <pulse/introspect.h>

namespace zevrat::capture::pulse {

// Not a sink's monitor, and either without ports (a virtual source, a
// microphone the server cannot watch) or with at least one port not known to
// be unplugged. A source whose every port is unplugged (a headset microphone
// with nothing in the jack) is left out until one of them is plugged in.
bool recordable(pa_source_info const& info);

}
