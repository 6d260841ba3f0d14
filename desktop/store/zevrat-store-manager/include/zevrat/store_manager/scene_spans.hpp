#pragma once

// The cheap part of timeline resolution: where each scene lies. Enough to
// turn positions and ranges into ticks and to find the scenes a range
// reaches, for edits that need no layers, layouts or lanes.

#include <zevrat/store_manager/resolve.hpp>

namespace zevrat::store_manager {

// A resolved timeline holding only the scene spans and the duration, exactly
// as `resolve` computes them; every other part is empty.
ResolvedTimeline resolve_scenes(Project const&);

}
