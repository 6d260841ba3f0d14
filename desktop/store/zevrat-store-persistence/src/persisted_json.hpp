#pragma once

// The persisted forms read and written through the store's generated JSON
// descriptions, plus the two rules the stored forms add to them:
// - A required f64 holding null reads as NaN. The writer writes a value that
//   is not finite as null, so without this one such value (a recovery
//   progress computed as NaN) would make the whole project unloadable. A text
//   that fails only on such nulls is read again with them replaced by NaN.
// - `PersistedScreenZoom` writes its own `kind` key before its fields; readers
//   ignore that key like any other unknown one, and its array form holds the
//   two fields only.
// Private to this library.

#include <zevrat/json/json.hpp>
#include <zevrat/store/generated/json.hpp>

namespace zevrat::persistence::detail {

// The types whose required f64 fields may hold null, as far as the repair
// walk needs them.
enum class NanNode : std::uint8_t {
    None,
    MediaStatus,
    SourceConfiguration,
    TranscriptionStatus,
    Transcription,
    TranscriptionSegment,
    TranscriptionToken,
    SegmentKind,
    LayoutKind,
    LayoutPosition,
    LayoutSize,
    ScreenZoom,
    FocusPoint,
};

// Replaces null by NaN in the required f64 fields of `value`, read as the
// type `node` stands for (object or array forms, tags by name or index).
// Returns whether anything was replaced.
bool repair_null_numbers(json::Value& value, NanNode node);

}
