#pragma once

// The persisted value forms: store values that have no column of their own
// are converted to their `Persisted*` twin and kept as the twin's compact
// JSON text, so what is on disk is defined by the twins and not by the store
// types.
//
// Conversions never fail. Going to the stored form, a layout's position,
// size, radius, corner and side (which the store does not hold) are written
// as null, and the store's video encoder kinds map onto `Hardware` and
// `HardwareLegacy`; coming back, those layout fields are dropped whatever
// they hold, and the encoders `FFmpeg`, `Native` and `Hardware` all become
// `Hardware`. Variants are matched by name, never by index.
//
// Writers never fail: every field is written (null for an absent value or a
// number that is not finite). Readers take one whole text: white space may
// surround the value, anything else after it is an error. The outermost tag
// must be a variant name; a tag nested inside another enumeration's value may
// also be the variant's index. A required f64 holding null reads as NaN, so
// the writer's null for a non-finite value reads back. Errors carry the JSON
// reader's text unchanged.

#include <zevrat/base/result.hpp>
#include <zevrat/store/generated/types.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store_persistence {

// Store value -> persisted twin.
store::PersistedMediaKind to_persisted(store::MediaKind);
store::PersistedMediaStatus to_persisted(store::MediaStatus const&);
store::PersistedSourceKind to_persisted(store::SourceKind const&);
store::PersistedSourceConfiguration to_persisted(store::SourceConfiguration const&);
store::PersistedTranscriptionStatus to_persisted(store::TranscriptionStatus const&);
store::PersistedSceneTimelineSegmentKind to_persisted(store::SceneTimelineSegmentKind const&);
store::PersistedLayoutKind to_persisted(store::LayoutKind const&);
store::PersistedVideoContentKind to_persisted(store::VideoContentKind);
store::PersistedAudioContentKind to_persisted(store::AudioContentKind);
store::PersistedNoiseCancellingMode to_persisted(store::NoiseCancellingMode);
store::PersistedScreenZoomFocusPoint to_persisted(store::ScreenZoomFocusPoint const&);
store::PersistedPlaybackQuality to_persisted(store::PlaybackQuality);
store::PersistedVideoEncoderKind to_persisted(store::VideoEncoderKind);
store::PersistedLayoutSource to_persisted(store::LayoutSource const&);
store::PersistedCustomLayoutSource to_persisted(store::CustomLayoutSource const&);
store::PersistedScreenZoom to_persisted(store::ScreenZoom const&);
store::PersistedScreenRegion to_persisted(store::ScreenRegion const&);
store::PersistedTranscription to_persisted(store::Transcription const&);
store::PersistedTranscriptionSegment to_persisted(store::TranscriptionSegment const&);
store::PersistedTranscriptionToken to_persisted(store::TranscriptionToken const&);
store::PersistedLatestProjectSourceConfig to_persisted(store::LatestProjectSourceConfig const&);

// Persisted twin -> store value.
store::MediaKind from_persisted(store::PersistedMediaKind);
store::MediaStatus from_persisted(store::PersistedMediaStatus const&);
store::SourceKind from_persisted(store::PersistedSourceKind const&);
store::SourceConfiguration from_persisted(store::PersistedSourceConfiguration const&);
store::TranscriptionStatus from_persisted(store::PersistedTranscriptionStatus const&);
store::SceneTimelineSegmentKind from_persisted(store::PersistedSceneTimelineSegmentKind const&);
store::LayoutKind from_persisted(store::PersistedLayoutKind const&);
store::VideoContentKind from_persisted(store::PersistedVideoContentKind);
store::AudioContentKind from_persisted(store::PersistedAudioContentKind);
store::NoiseCancellingMode from_persisted(store::PersistedNoiseCancellingMode);
store::ScreenZoomFocusPoint from_persisted(store::PersistedScreenZoomFocusPoint const&);
store::PlaybackQuality from_persisted(store::PersistedPlaybackQuality);
store::VideoEncoderKind from_persisted(store::PersistedVideoEncoderKind);
store::LayoutSource from_persisted(store::PersistedLayoutSource const&);
store::CustomLayoutSource from_persisted(store::PersistedCustomLayoutSource const&);
store::ScreenZoom from_persisted(store::PersistedScreenZoom const&);
store::ScreenRegion from_persisted(store::PersistedScreenRegion const&);
store::Transcription from_persisted(store::PersistedTranscription const&);
store::TranscriptionSegment from_persisted(store::PersistedTranscriptionSegment const&);
store::TranscriptionToken from_persisted(store::PersistedTranscriptionToken const&);
store::LatestProjectSourceConfig from_persisted(store::PersistedLatestProjectSourceConfig const&);

// Writers and readers of the stored forms. `T` is one of the eight stored
// enumerations (`PersistedMediaKind`, `PersistedMediaStatus`,
// `PersistedSourceKind`, `PersistedSourceConfiguration`,
// `PersistedTranscriptionStatus`, `PersistedSceneTimelineSegmentKind`,
// `PersistedPlaybackQuality`, `PersistedVideoEncoderKind`), the list of
// `PersistedLatestProjectSourceConfig` or the list of strings (source
// affinities).
template<typename T> std::string write_persisted(T const& value);
template<typename T> void write_persisted(std::string& out, T const& value);
template<typename T> Result<T> read_persisted(std::string_view text);

// The settings value `preferred_video_encoder`: the text null gives no value.
Result<std::optional<store::PersistedVideoEncoderKind>> read_preferred_video_encoder(std::string_view text);

}

#include <zevrat/store_persistence/value_codec.hpp>

namespace zevrat::store_persistence {

// The store values that the settings and activity databases keep in their
// persisted forms. `preferred_video_encoder` is read as an optional: a stored
// null gives no value, and the caller leaves the setting as it was.
template<> struct ValueCodec<store::PlaybackQuality> {
    static void write(std::string& out, store::PlaybackQuality value);
    static Result<store::PlaybackQuality> read(std::string_view text);
};

template<> struct ValueCodec<std::optional<store::VideoEncoderKind>> {
    static void write(std::string& out, std::optional<store::VideoEncoderKind> value);
    static Result<std::optional<store::VideoEncoderKind>> read(std::string_view text);
};

template<> struct ValueCodec<std::vector<store::LatestProjectSourceConfig>> {
    static void write(std::string& out, std::vector<store::LatestProjectSourceConfig> const& value);
    static Result<std::vector<store::LatestProjectSourceConfig>> read(std::string_view text);
};

}
