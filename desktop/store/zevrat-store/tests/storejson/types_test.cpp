// The JSON forms of the store's types, type by type: what each reader
// accepts on its road, the exact error text of what it refuses, and the
// text its writer gives back. One table per group of types; every row reads
// one input and compares either the compact text of the value read ("ok: "
// and the text) or the error text.

#include "road_check.hpp"

#include <zevrat/json/value.hpp>
#include <zevrat/store/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zevrat::store;
using zevrat::json::Road;

namespace {

using road_check::B;
using road_check::check;
using road_check::P;
using road_check::T;
using road_check::written;

template<typename T> std::string read_on(Road road, std::string_view input)
{
    return road_check::read_on<T>(road, input, written<T>);
}

}

// --- Timeline segments and layouts -------------------------------------------

TEST(StoreJsonTypes, SegmentKinds)
{
    check<SceneTimelineSegmentKind>(B,
        {
            { "audio clip with the required fields only, integer clip_start",
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":2})",
                R"(ok: {"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":2.0,"collapse_group_id":null,"volume_filter":null,"noise_cancelling_filter":null,"noise_cancelling_mode":null,"content_kind":null})" },
            { "audio clip in sequence form", R"(["AudioClip","s","t","c",2.5,null,null,null,null,null])",
                R"(ok: {"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":2.5,"collapse_group_id":null,"volume_filter":null,"noise_cancelling_filter":null,"noise_cancelling_mode":null,"content_kind":null})" },
            { "audio clip sequence one short", R"(["AudioClip","s","t","c",2.5,null,null,null,null])",
                "invalid length 8, expected struct variant SceneTimelineSegmentKind::AudioClip with 9 elements" },
            { "audio clip sequence one long", R"(["AudioClip","s","t","c",2.5,null,null,null,null,null,null])",
                "invalid length 10, expected 9 elements in sequence" },
            { "first missing field in declaration order", R"({"kind":"AudioClip","scene_id":"s","clip_id":"c"})",
                "missing field `take_id`" },
            { "no required field names scene_id", R"({"kind":"AudioClip"})", "missing field `scene_id`" },
            { "clip_start as a string",
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":"2"})",
                R"(invalid type: string "2", expected f64)" },
            { "clip_start null", R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":null})",
                "invalid type: null, expected f64" },
            { "null in place of take_id", R"(["AudioClip","s",null,"c",1,null,null,null,null,null])",
                "invalid type: null, expected a string" },
            { "repeated optional key, the first null",
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1,"noise_cancelling_mode":null,"noise_cancelling_mode":{"kind":"Auto"}})",
                "duplicate field `noise_cancelling_mode`" },
            { "camera content kind is not an audio content kind",
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1,"content_kind":{"kind":"Camera"}})",
                "unknown variant `Camera`, expected `Microphone`" },
            { "audio content kind as a bare string",
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1,"content_kind":"Microphone"})",
                R"(invalid type: string "Microphone", expected internally tagged enum AudioContentKind)" },
            { "volume filter integer",
                R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1,"volume_filter":1})",
                R"(ok: {"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1.0,"collapse_group_id":null,"volume_filter":1.0,"noise_cancelling_filter":null,"noise_cancelling_mode":null,"content_kind":null})" },
            { "video clip with a camera content kind",
                R"({"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":0,"content_kind":{"kind":"Camera"}})",
                R"(ok: {"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":0.0,"collapse_group_id":null,"content_kind":{"kind":"Camera"}})" },
            { "video content kind as a bare string",
                R"({"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":0,"content_kind":"Screen"})",
                R"(invalid type: string "Screen", expected internally tagged enum VideoContentKind)" },
            { "screen zoom from an empty object", R"({"kind":"ScreenZoom"})",
                R"(ok: {"kind":"ScreenZoom","screen_zoom":null})" },
            { "screen zoom null", R"({"kind":"ScreenZoom","screen_zoom":null})",
                R"(ok: {"kind":"ScreenZoom","screen_zoom":null})" },
            { "screen zoom from an empty sequence", R"(["ScreenZoom"])",
                "invalid length 0, expected struct variant SceneTimelineSegmentKind::ScreenZoom with 1 element" },
            { "layout without a layout kind", R"({"kind":"Layout","layout_kind":null})",
                R"(ok: {"kind":"Layout","layout_kind":null})" },
            { "layout kind without its tag", R"({"kind":"Layout","layout_kind":{}})", "missing field `kind`" },
        });
}

TEST(StoreJsonTypes, LayoutKinds)
{
    check<LayoutKind>(B,
        {
            { "custom without sources", R"({"kind":"Custom"})", "missing field `sources`" },
            { "custom with no sources", R"({"kind":"Custom","sources":[]})", R"(ok: {"kind":"Custom","sources":[]})" },
            { "custom sources null", R"({"kind":"Custom","sources":null})", "invalid type: null, expected a sequence" },
            { "corner without keys", R"({"kind":"ScreenWithCameraCorner"})",
                R"(ok: {"kind":"ScreenWithCameraCorner","screen_source":null,"camera_source":null})" },
            { "side from an empty object", R"({"kind":"ScreenWithCameraSide"})",
                R"(ok: {"kind":"ScreenWithCameraSide","screen_source":null,"camera_source":null})" },
            { "side: null screen source, camera source by layer index",
                R"(["ScreenWithCameraSide",null,{"layer_index":0}])",
                R"(ok: {"kind":"ScreenWithCameraSide","screen_source":null,"camera_source":{"content_kind":null,"layer_index":0}})" },
            { "side with one element", R"(["ScreenWithCameraSide",null])",
                "invalid length 1, expected struct variant LayoutKind::ScreenWithCameraSide with 2 elements" },
            { "screen fullscreen ignores a camera source",
                R"({"kind":"ScreenFullscreen","camera_source":{"layer_index":1}})",
                R"(ok: {"kind":"ScreenFullscreen","screen_source":null})" },
            { "camera fullscreen writes its absent source as null", R"({"kind":"CameraFullscreen"})",
                R"(ok: {"kind":"CameraFullscreen","camera_source":null})" },
            { "corner array binds in declaration order",
                R"(["ScreenWithCameraCorner",{"layer_index":1},{"layer_index":2}])",
                R"(ok: {"kind":"ScreenWithCameraCorner","screen_source":{"content_kind":null,"layer_index":1},"camera_source":{"content_kind":null,"layer_index":2}})" },
            { "index names the variant on the buffered road", R"({"kind":4})",
                R"(ok: {"kind":"ScreenWithCameraSide","screen_source":null,"camera_source":null})" },
        });
    check<LayoutSource>(B,
        {
            { "one element", "[null]", "invalid length 1, expected struct LayoutSource with 2 elements" },
            { "three elements", "[null,0,1]", "invalid length 3, expected 2 elements in sequence" },
            { "screen source", R"({"content_kind":{"kind":"Screen"},"layer_index":0})",
                R"(ok: {"content_kind":{"kind":"Screen"},"layer_index":0})" },
        });
}

TEST(StoreJsonTypes, SegmentRecords)
{
    auto const segment = [](std::string_view fields) {
        return std::string(R"({"id":"g","duration":1,"kind":{"kind":"Layout"},"edited":false,)") + std::string(fields)
            + "}";
    };
    std::string const ok = segment(R"("start":5,"order":-1,"created_at":0)");
    std::string const fraction = segment(R"("start":5,"order":1.0,"created_at":0)");
    std::string const too_big = segment(R"("start":5,"order":2147483648,"created_at":0)");
    std::string const no_created = segment(R"("start":5,"order":0)");
    std::string const capital = segment(R"("Start":5,"order":0,"created_at":0)");
    check<SceneTimelineSegment>(B,
        {
            { "order -1, start 5, no group", ok,
                R"(ok: {"id":"g","start":5.0,"duration":1.0,"kind":{"kind":"Layout","layout_kind":null},"edited":false,"group":null,"order":-1,"created_at":0.0})" },
            { "order with a fraction", fraction, "invalid type: floating point `1.0`, expected i32" },
            { "order beyond i32", too_big, "invalid value: integer `2147483648`, expected i32" },
            { "without created_at", no_created, "missing field `created_at`" },
            { "Start is not start", capital, "missing field `start`" },
        });
}

// --- Sources and capture configurations --------------------------------------

TEST(StoreJsonTypes, SourceKindsAndConfigurations)
{
    check<SourceConfiguration>(B,
        {
            { "camera, integer framerate", R"({"kind":"Camera","width":1920,"height":1080,"framerate":30})",
                R"(ok: {"kind":"Camera","width":1920,"height":1080,"framerate":30.0})" },
            { "width with a fraction", R"({"kind":"Camera","width":1920.5,"height":1080,"framerate":30})",
                "invalid type: floating point `1920.5`, expected i32" },
            { "width beyond i32", R"({"kind":"Camera","width":4294967295,"height":1080,"framerate":30})",
                "invalid value: integer `4294967295`, expected i32" },
            { "screen without region", R"({"kind":"Screen"})", R"(ok: {"kind":"Screen","region":null})" },
        });
    check<SupportedSourceConfiguration>(B,
        {
            { "largest width", R"({"kind":"Camera","width":2147483647,"height":-1,"framerate":25})",
                R"(ok: {"kind":"Camera","width":2147483647,"height":-1,"framerate":25.0})" },
            { "width one beyond", R"({"kind":"Camera","width":2147483648,"height":1,"framerate":25})",
                "invalid value: integer `2147483648`, expected i32" },
            { "index out of range", R"({"kind":1})", "invalid value: integer `1`, expected variant index 0 <= i < 1" },
            { "unknown name", R"({"kind":"Screen"})", "unknown variant `Screen`, expected `Camera`" },
            { "tag of another kind", R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier" },
        });
    check<SourceKind>(B,
        {
            { "screen array form", R"(["Screen",true])", R"(ok: {"kind":"Screen","is_window":true})" },
            { "screen without is_window", R"({"kind":"Screen"})", "missing field `is_window`" },
            { "is_window 1", R"({"kind":"Screen","is_window":1})", "invalid type: integer `1`, expected a boolean" },
            { "index 2 on the buffered road", R"({"kind":2,"is_window":false})",
                R"(ok: {"kind":"Screen","is_window":false})" },
            { "index 3", R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3" },
            { "letter case", R"({"kind":"screen"})",
                "unknown variant `screen`, expected one of `Camera`, `Microphone`, `Screen`" },
            { "camera with a stray is_window", R"({"kind":"Camera","is_window":true})", R"(ok: {"kind":"Camera"})" },
        });
    check<SourceKind>(P,
        {
            { "index on the parsed road", R"({"kind":2,"is_window":false})",
                "invalid type: integer `2`, expected variant identifier" },
        });
}

// --- Field-less enumerations ---------------------------------------------------

TEST(StoreJsonTypes, FieldlessEnumerations)
{
    check<MediaKind>(B,
        {
            { "extra member", R"({"kind":"Audio","x":1})", R"(ok: {"kind":"Audio"})" },
            { "array with one more element", R"(["Audio",1])", "invalid length 1, expected 0 elements in sequence" },
            { "letter case", R"({"kind":"audio"})", "unknown variant `audio`, expected `Video` or `Audio`" },
        });
    check<PlaybackQuality>(B,
        {
            { "index 3", R"({"kind":3})", R"(ok: {"kind":"Fastest"})" },
            { "index 4", R"({"kind":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4" },
            { "unknown name", R"({"kind":"Slow"})",
                "unknown variant `Slow`, expected one of `Best`, `Balanced`, `Fast`, `Fastest`" },
        });
    check<VideoEncoderKind>(B,
        {
            { "extra key", R"({"kind":"HardwareLegacy","x":1})", R"(ok: {"kind":"HardwareLegacy"})" },
            { "array with a null", R"(["Hardware",null])", "invalid length 1, expected 0 elements in sequence" },
        });
    check<PlayerStatus>(B,
        {
            { "loading", R"({"kind":"Loading"})", R"(ok: {"kind":"Loading"})" },
            { "index 5", R"({"kind":5})", "invalid value: integer `5`, expected variant index 0 <= i < 5" },
        });
    check<VideoContentKind>(B,
        {
            { "index 1", R"({"kind":1})", R"(ok: {"kind":"Screen"})" },
            { "index 2", R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2" },
            { "array form", R"(["Camera"])", R"(ok: {"kind":"Camera"})" },
            { "letter case", R"({"kind":"camera"})", "unknown variant `camera`, expected `Camera` or `Screen`" },
            { "bare string", R"("Camera")",
                R"(invalid type: string "Camera", expected internally tagged enum VideoContentKind)" },
        });
    check<TimelineTool>(B,
        {
            { "cut", R"({"kind":"Cut"})", R"(ok: {"kind":"Cut"})" },
            { "index 2", R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2" },
        });
    check<ExportTimelineFormat>(B,
        {
            { "other", R"({"kind":"OtherXML"})", R"(ok: {"kind":"OtherXML"})" },
            { "letter case", R"({"kind":"DavinciXML"})",
                "unknown variant `DavinciXML`, expected one of `DaVinciXML`, `PremiereProXML`, `FinalCutProXML`, "
                "`OtherXML`" },
        });
}

// --- Positions, ranges, zoom -----------------------------------------------------

TEST(StoreJsonTypes, PositionsRangesAndZoom)
{
    check<TimelinePosition>(B,
        {
            { "absolute", R"({"kind":"Absolute","project_time":12})",
                R"(ok: {"kind":"Absolute","project_time":12.0})" },
            { "relative is index 0", R"({"kind":0,"scene_id":"s","scene_time":1})",
                R"(ok: {"kind":"Relative","scene_id":"s","scene_time":1.0})" },
            { "absolute is index 1", R"({"kind":1,"project_time":10})",
                R"(ok: {"kind":"Absolute","project_time":10.0})" },
            { "index 2", R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2" },
            { "letter case", R"({"kind":"absolute","project_time":12})",
                "unknown variant `absolute`, expected `Relative` or `Absolute`" },
            { "relative without scene_time", R"({"kind":"Relative","scene_id":"s"})", "missing field `scene_time`" },
            { "relative sequence too short", R"(["Relative","s"])",
                "invalid length 1, expected struct variant TimelinePosition::Relative with 2 elements" },
        });
    check<TimelineRange>(B,
        {
            { "without source",
                R"({"start":{"kind":"Absolute","project_time":0},"end":{"kind":"Absolute","project_time":5}})",
                R"(ok: {"start":{"kind":"Absolute","project_time":0.0},"end":{"kind":"Absolute","project_time":5.0},"source":null})" },
            { "without end", R"({"start":{"kind":"Absolute","project_time":0}})", "missing field `end`" },
        });
    check<ScreenZoomFocusPoint>(B,
        {
            { "position", R"({"kind":"Position","x_ratio":0,"y_ratio":1})",
                R"(ok: {"kind":"Position","x_ratio":0.0,"y_ratio":1.0})" },
            { "without y_ratio", R"({"kind":"Position","x_ratio":0.25})", "missing field `y_ratio`" },
            { "one number", R"(["Position",0.5])",
                "invalid length 1, expected struct variant ScreenZoomFocusPoint::Position with 2 elements" },
            { "cursor drops an extra key", R"({"kind":"Cursor","x_ratio":0.5})", R"(ok: {"kind":"Cursor"})" },
        });
    check<ScreenZoom>(B,
        {
            { "both null", R"({"zoom_factor":null,"focus_point":null})",
                R"(ok: {"zoom_factor":null,"focus_point":null})" },
            { "empty", "{}", R"(ok: {"zoom_factor":null,"focus_point":null})" },
        });
}

// --- Media and transcription states ---------------------------------------------

TEST(StoreJsonTypes, MediaAndTranscriptionStates)
{
    check<MediaStatus>(B,
        {
            { "error in sequence form", R"(["Error","gone"])", R"(ok: {"kind":"Error","error":"gone"})" },
            { "error in map form", R"({"kind":"Error","error":"gone"})", R"(ok: {"kind":"Error","error":"gone"})" },
            { "error without its field", R"(["Error"])",
                "invalid length 0, expected struct variant MediaStatus::Error with 1 element" },
            { "recovering without progress", R"({"kind":"Recovering"})", "missing field `progress`" },
            { "required progress null", R"({"kind":"Recovering","progress":null})",
                "invalid type: null, expected f64" },
        });
    check<TranscriptionStatus>(B,
        {
            { "pending without progress", R"({"kind":"Pending"})", R"(ok: {"kind":"Pending","progress":null})" },
            { "failed without error", R"({"kind":"Failed"})", "missing field `error`" },
            { "repeated progress, the first null", R"({"kind":"Pending","progress":null,"progress":0.5})",
                "duplicate field `progress`" },
        });
}

// --- Application, account, notification and window records ---------------------

TEST(StoreJsonTypes, ApplicationRecords)
{
    check<Account>(B,
        {
            { "email only", R"({"status":{"kind":"LoggedIn"},"email":"x"})",
                R"(ok: {"status":{"kind":"LoggedIn"},"account_id":null,"email":"x","picture_url":null})" },
            { "status by index", R"({"status":{"kind":2}})",
                R"(ok: {"status":{"kind":"Offline"},"account_id":null,"email":null,"picture_url":null})" },
            { "status as a bare string", R"({"status":"LoggedIn"})",
                R"(invalid type: string "LoggedIn", expected internally tagged enum AccountStatus)" },
            { "without status", R"({"email":null})", "missing field `status`" },
        });
    check<FeedbackReporting>(B,
        {
            { "closed dialog", R"({"is_dialog_open":false})",
                R"(ok: {"is_dialog_open":false,"draft":null,"status":null})" },
            { "integer flag", R"({"is_dialog_open":0})", "invalid type: integer `0`, expected a boolean" },
            { "pending status", R"({"is_dialog_open":true,"status":{"kind":"Pending"}})",
                R"(ok: {"is_dialog_open":true,"draft":null,"status":{"kind":"Pending","progress":null}})" },
            { "pending progress as a string", R"({"is_dialog_open":true,"status":{"kind":"Pending","progress":"x"}})",
                R"(invalid type: string "x", expected f64)" },
        });
    check<FeedbackReportingStatus>(
        B, { { "failure without error", R"({"kind":"Failure"})", "missing field `error`" } });
    check<FeedbackReportDraft>(B,
        {
            { "without attachment paths", R"({"kind":{"kind":"Bug"},"description":"d","email":"e"})",
                "missing field `attachment_paths`" },
        });
    check<WindowState>(B,
        {
            { "array form", "[1,true]", R"(ok: {"id":1,"visible":true})" },
            { "float id", "[1.0,true]", "invalid type: floating point `1.0`, expected i32" },
        });
    check<FramebufferMetadata>(
        B, { { "array form", R"(["main",100,50.5])", R"(ok: {"id":"main","width":100.0,"height":50.5})" } });
    check<ActiveScreen>(B,
        {
            { "loading without session", R"({"kind":"ProjectLoading"})", "missing field `session_id`" },
            { "settings drops an extra key", R"({"kind":"Settings","id":"x"})", R"(ok: {"kind":"Settings"})" },
            { "project in array form", R"(["Project","p1"])", R"(ok: {"kind":"Project","id":"p1"})" },
            { "project skips an unknown key", R"({"kind":"Project","x":[1,{}],"id":"p"})",
                R"(ok: {"kind":"Project","id":"p"})" },
        });
    check<NotificationUpdate>(B,
        {
            { "empty", "{}",
                R"(ok: {"title":null,"description":null,"clear_description":null,"kind":null,"progress":null,"clear_progress":null,"foreground":null,"closeable":null,"closed":null,"actions":null})" },
        });
    check<Recorder>(B,
        {
            { "status only", R"({"status":{"kind":"Initializing"}})",
                R"(ok: {"status":{"kind":"Initializing"},"active_target":null,"active_take":null,"main_preview_source":null,"countdown":null})" },
            { "float countdown", R"({"status":{"kind":"Initializing"},"countdown":3.0})",
                "invalid type: floating point `3.0`, expected i32" },
        });
    check<RecorderStatus>(B,
        {
            { "recording without time", R"({"kind":"Recording"})", "missing field `time`" },
            { "paused in array form", R"(["Paused",3.5])", R"(ok: {"kind":"Paused","time":3.5})" },
            { "ready drops a time", R"({"kind":"Ready","time":1})", R"(ok: {"kind":"Ready"})" },
        });
    check<RecentProject>(B, { { "without path", R"({"id":"p","last_opened_at":1})", "missing field `path`" } });
    check<Capture>(B,
        { { "empty diagnostics", R"({"diagnostics":{}})",
            R"(ok: {"diagnostics":{},"mac_sck_timeout_dialog":null})" } });
}

TEST(StoreJsonTypes, MenuItems)
{
    std::string_view const command = R"({"kind":{"kind":"notification.close"},"scope":null})";
    auto const item = [&](std::string_view head, std::string_view tail) {
        return std::string(head) + std::string(command) + std::string(tail);
    };
    check<MenuItem>(B,
        {
            { "checkbox without accelerator",
                item(
                    R"({"kind":"Checkbox","id":"i","label":"L","enabled":true,"checked":false,"primary":false,"secondary":false,"command":)",
                    "}"),
                std::string("ok: ")
                    + R"({"kind":"Checkbox","id":"i","label":"L","enabled":true,"checked":false,"primary":false,"secondary":false,"command":{"kind":{"kind":"notification.close"},"scope":null,"transaction":null,"interaction":null,"source_window":null},"accelerator":null})" },
            { "checked as a string", R"({"kind":"Checkbox","id":"i","label":"L","enabled":true,"checked":"true"})",
                R"(invalid type: string "true", expected a boolean)" },
            { "checkbox without command",
                R"({"kind":"Checkbox","id":"i","label":"L","enabled":true,"checked":true,"primary":true,"secondary":false})",
                "missing field `command`" },
            { "item without command",
                R"({"kind":"Item","id":"i","label":"L","enabled":true,"primary":true,"secondary":false})",
                "missing field `command`" },
            { "separator needs secondary", R"({"kind":"Separator","primary":true})", "missing field `secondary`" },
            { "lower-case tag", R"({"kind":"item"})",
                "unknown variant `item`, expected one of `Item`, `Submenu`, `Builtin`, `Checkbox`, `Separator`" },
            { "builtin without item",
                R"({"kind":"Builtin","label":"L","enabled":true,"primary":false,"secondary":false})",
                "missing field `item`" },
            { "builtin copy with extra entries",
                R"({"kind":"Builtin","label":"L","enabled":true,"primary":false,"secondary":false,"item":{"kind":"Copy","x":1}})",
                R"(ok: {"kind":"Builtin","label":"L","enabled":true,"primary":false,"secondary":false,"item":{"kind":"Copy"}})" },
            { "builtin item array with one element left over",
                R"({"kind":"Builtin","label":"L","enabled":true,"primary":false,"secondary":false,"item":["Copy",1]})",
                "invalid length 1, expected 0 elements in sequence" },
            { "an error deep in nested submenus ends the whole read",
                R"({"kind":"Submenu","label":"a","enabled":true,"primary":false,"secondary":false,"items":[{"kind":"Submenu","label":"b","enabled":true,"primary":false,"secondary":false,"items":[{"kind":"Separator","primary":true}]}]})",
                "missing field `secondary`" },
        });
}

// --- Project records --------------------------------------------------------------

namespace {

// A project object with the 13 required keys; `extra` goes before the last.
std::string project_object(std::string_view extra = "")
{
    return std::string(
               R"({"id":"p","name":"n","scenes":{},"sources":{},"medias":{},)"
               R"("playback":{"time":0,"duration":0,"status":{"kind":"Paused"},"video_metadata":null},)"
               R"("render_target":{"template":null,"width":1,"height":1},"active_tool":{"kind":"Script"},)"
               R"("storage_status":{"kind":"New"},"timeline_selection":[],"timeline_tool":{"kind":"Selection"},"advices":{},)")
        + std::string(extra) + R"("closing":false})";
}

}

TEST(StoreJsonTypes, ProjectRecords)
{
    std::string const written
        = R"(ok: {"id":"p","name":"n","scenes":{},"sources":{},"medias":{},"playback":{"time":0.0,"duration":0.0,"status":{"kind":"Paused"},"video_metadata":null},)"
          R"("render_target":{"template":null,"width":1,"height":1},"active_tool":{"kind":"Script"},"active_scene":null,"active_edit_panel":null,)"
          R"("is_transcript_panel_active":null,"take_preview_dialog":null,"storage_status":{"kind":"New"},"timeline_selection":[],"timeline_range":null,)"
          R"("timeline_tool":{"kind":"Selection"},"recovery_dialog":null,"advices":{},"export_timeline_dialog":null,"export_recordings_dialog":null,"closing":false})";
    // The first 20 of the 21 elements, in declaration order.
    std::string_view const project_array
        = R"(["p","n",{},{},{},[0,0,{"kind":"Paused"},null],[null,1,1],{"kind":"Script"},null,null,null,null,)"
          R"({"kind":"New"},[],null,{"kind":"Selection"},null,{},null,null)";
    std::string const missing_closing = project_object().replace(project_object().find(R"(,"closing":false)"), 16, "");
    check<Project>(B,
        {
            { "required keys only", project_object(), written },
            { "optional keys null", project_object(R"("active_scene":null,"timeline_range":null,)"), written },
            { "unknown keys skipped", project_object(R"("x":[1],"y":{"a":null},"z":null,)"), written },
            { "name twice", project_object(R"("name":"m",)"), "duplicate field `name`" },
            { "active_scene null then a string", project_object(R"("active_scene":null,"active_scene":"s",)"),
                "duplicate field `active_scene`" },
            { "without closing", missing_closing, "missing field `closing`" },
            { "closing 0", project_object().replace(project_object().find("false}"), 5, "0"),
                "invalid type: integer `0`, expected a boolean" },
            { "timeline tool as a bare string",
                project_object().replace(project_object().find(R"({"kind":"Selection"})"), 20, R"("Cut")"),
                R"(invalid type: string "Cut", expected internally tagged enum TimelineTool)" },
            { "a string in place of the record", R"("p")", R"(invalid type: string "p", expected struct Project)" },
            { "array form", std::string(project_array) + ",false]", written },
            { "twenty elements", std::string(project_array) + "]",
                "invalid length 20, expected struct Project with 21 elements" },
            { "twenty-two elements", std::string(project_array) + ",false,1]",
                "invalid length 22, expected 21 elements in sequence" },
        });
    check<Scene>(B,
        {
            { "required keys only", R"({"id":"s","seq":"a","takes":{},"timeline":{"segments":{}}})",
                R"(ok: {"id":"s","seq":"a","name":null,"script":null,"last_script_update":null,"takes":{},"timeline":{"segments":{}}})" },
            { "without seq and timeline", R"({"id":"s","takes":{}})", "missing field `seq`" },
            { "seq as a number", R"({"id":"s","seq":1,"takes":{},"timeline":{"segments":{}}})",
                "invalid type: integer `1`, expected a string" },
            { "six elements", R"(["s","a",null,null,null,{}])",
                "invalid length 6, expected struct Scene with 7 elements" },
            { "eight elements", R"(["s","a",null,null,null,{},{"segments":{}},1])",
                "invalid length 8, expected 7 elements in sequence" },
        });
    check<ExportTimelineOptions>(B,
        { { "format only", R"({"format":{"kind":"OtherXML"}})",
            R"(ok: {"format":{"kind":"OtherXML"},"export_layouts":null})" } });
    check<ExportTimelineDialog>(
        B, { { "format only", R"({"format":{"kind":"OtherXML"}})", "missing field `export_layouts`" } });
    check<ExportRecordingsOptions>(B, { { "empty", "{}", R"(ok: {"merge_audio_and_video":null})" } });
    check<ExportRecordingsDialog>(B, { { "empty", "{}", "missing field `options`" } });
    check<RenderTarget>(B,
        {
            { "width beyond i32", R"({"width":4294967296,"height":1})",
                "invalid value: integer `4294967296`, expected i32" },
            { "width with a fraction", R"({"width":1920.5,"height":1})",
                "invalid type: floating point `1920.5`, expected i32" },
            { "without template", R"({"width":1920,"height":1080})",
                R"(ok: {"template":null,"width":1920,"height":1080})" },
        });
    check<TakePreviewDialog>(B,
        {
            { "without main clip", R"({"scene_id":"s","take_id":"t"})",
                R"(ok: {"scene_id":"s","take_id":"t","main_clip_id":null})" },
            { "without take", R"({"scene_id":"s"})", "missing field `take_id`" },
        });
}

// --- Scopes -------------------------------------------------------------------------

TEST(StoreJsonTypes, Scopes)
{
    check<Scope>(B,
        {
            { "clip scope prints in declaration order",
                R"({"take_id":"t","kind":"Clip","scene_id":"s","project_id":"p","clip_id":"c"})",
                R"(ok: {"kind":"Clip","clip_id":"c","project_id":"p","scene_id":"s","take_id":"t"})" },
            { "take array in declaration order", R"(["Take","s","t","p"])",
                R"(ok: {"kind":"Take","scene_id":"s","take_id":"t","project_id":"p"})" },
            { "clip without take", R"({"kind":"Clip","clip_id":"c","project_id":"p","scene_id":"s"})",
                "missing field `take_id`" },
            { "without kind", R"({"project_id":"p"})", "missing field `kind`" },
            { "empty array", "[]", "missing field `kind`" },
            { "root ignores an extra key", R"({"kind":"Root","project_id":"p"})", R"(ok: {"kind":"Root"})" },
            { "root array with an element", R"(["Root","x"])", "invalid length 1, expected 0 elements in sequence" },
            { "scene array too short", R"(["Scene","s"])",
                "invalid length 1, expected struct SceneScope with 2 elements" },
            { "scene array too long", R"(["Scene","s","p","q"])", "invalid length 3, expected 2 elements in sequence" },
            { "null", "null", "invalid type: null, expected internally tagged enum Scope" },
            { "project by index on the buffered road", R"({"kind":13,"project_id":"p"})",
                R"(ok: {"kind":"Project","project_id":"p"})" },
            { "kind twice", R"({"kind":"Root","kind":"Root"})", "duplicate field `kind`" },
        });
    check<Scope>(P,
        {
            { "index on the parsed road", R"({"kind":13,"project_id":"p"})",
                "invalid type: integer `13`, expected variant identifier" },
            { "letter case", R"({"kind":"root"})",
                "unknown variant `root`, expected one of `Root`, `App`, `Settings`, `Windows`, `Activity`, "
                "`Permissions`, `Notification`, `Recorder`, "
                "`Teleprompter`, `Capture`, `Player`, `FeedbackReporting`, `ProjectLoadingSession`, `Project`, "
                "`Scene`, `Take`, `Clip`, `Media`, "
                "`SceneTimeline`, `SceneTimelineSegment`, `Source`, `ProjectSource`, `Playback`, `RenderTarget`, "
                "`Account`" },
        });
}

// --- Patches ---------------------------------------------------------------------------

TEST(StoreJsonTypes, Patches)
{
    check<PatchKind>(B,
        {
            { "nothing set", R"({"__patch_kind":"Settings"})", R"(ok: {"__patch_kind":"Settings"})" },
            { "nothing set, array form", R"(["Settings"])", R"(ok: {"__patch_kind":"Settings"})" },
            { "a key of no field is ignored", R"({"__patch_kind":"Take","segments":1})",
                R"(ok: {"__patch_kind":"Take"})" },
            { "without the patch tag", R"({"kind":"Take"})", "missing field `__patch_kind`" },
            { "teleprompter array too long", R"(["Teleprompter",12.0,true])",
                "invalid length 2, expected 1 element in sequence" },
            { "recorder: a clear is written as null", R"({"__patch_kind":"Recorder","active_take":null})",
                R"(ok: {"__patch_kind":"Recorder","active_take":null})" },
            { "recorder: a set value", R"({"__patch_kind":"Recorder","active_take":"t"})",
                R"(ok: {"__patch_kind":"Recorder","active_take":"t"})" },
            { "root: windows null is absent", R"({"__patch_kind":"Root","windows":null})",
                R"(ok: {"__patch_kind":"Root"})" },
            { "root: logs dialog null clears it", R"({"__patch_kind":"Root","logs_dialog":null})",
                R"(ok: {"__patch_kind":"Root","logs_dialog":null})" },
            { "take: ended_at null clears, started_at null is absent",
                R"({"__patch_kind":"Take","started_at":null,"ended_at":null})",
                R"(ok: {"__patch_kind":"Take","ended_at":null})" },
            { "project: inserts and removals, no whole map", R"({"__patch_kind":"Project","scenes_mremove":["s2"]})",
                R"(ok: {"__patch_kind":"Project","scenes_mremove":["s2"]})" },
            { "project source: list insert",
                R"({"__patch_kind":"ProjectSource","preferred_source_affinities_linsert":[[2,"x"]]})",
                R"(ok: {"__patch_kind":"ProjectSource","preferred_source_affinities_linsert":[[2,"x"]]})" },
            { "segment order -1", R"({"__patch_kind":"SceneTimelineSegment","order":-1})",
                R"(ok: {"__patch_kind":"SceneTimelineSegment","order":-1})" },
            { "project array may stop early", R"(["Project","p","n"])",
                R"(ok: {"__patch_kind":"Project","id":"p","name":"n"})" },
            { "a null map insert", R"({"__patch_kind":"Project","scenes_minsert":null})",
                "invalid type: null, expected a map" },
            { "a null list removal", R"({"__patch_kind":"Project","timeline_selection_lremove":null})",
                "invalid type: null, expected a sequence" },
            { "empty removal is not written", R"({"__patch_kind":"Project","sources_mremove":[]})",
                R"(ok: {"__patch_kind":"Project"})" },
        });
    check<PatchKind>(P,
        { { "integer patch kind on the parsed road", R"({"__patch_kind":3})",
            "invalid type: integer `3`, expected variant identifier" } });
    // One valid element for each of the 32 keys (maps {}, removals and list
    // operations [], plain and nullable fields null), then one more.
    std::string const too_long
        = R"(["Project","p","n",{},{},[],{},{},[],{},{},[],null,null,null,null,null,null,null,null,)"
          R"([],[],[],[],null,null,null,{},{},[],null,null,null,null])";
    check<PatchKind>(B,
        { { "project array of 33 further elements", too_long,
            "invalid length 33, expected 32 elements in sequence" } });
}

// --- Writers -----------------------------------------------------------------------------

TEST(StoreJsonTypes, WritersGiveEveryFieldAndNullForWhatIsNot)
{
    Clip clip;
    clip.id = "c";
    clip.media = "m";
    clip.source = "s";
    clip.start_offset = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(store_to_text(clip), R"({"id":"c","media":"m","source":"s","start_offset":null,"duration":null})");
    clip.start_offset = 1;
    clip.duration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(store_to_text(clip), R"({"id":"c","media":"m","source":"s","start_offset":1.0,"duration":null})");
    // The value form sorts the keys when written as text.
    EXPECT_EQ(zevrat::json::to_text(store_to_value(clip)),
        R"({"duration":null,"id":"c","media":"m","source":"s","start_offset":1.0})");

    App app;
    EXPECT_NE(store_to_text(app).find(R"("wizard_dialog":null)"), std::string::npos);
    app.wizard_dialog = WizardDialog {};
    EXPECT_NE(store_to_text(app).find(R"("wizard_dialog":{})"), std::string::npos);

    // A clear survives the trip through text and back; an absent key stays absent.
    RecorderPatch patch;
    patch.active_take.emplace(); // set to "none": a clear
    PatchKind kind { patch };
    auto text = store_to_text(kind);
    EXPECT_EQ(text, R"({"__patch_kind":"Recorder","active_take":null})");
    auto back = store_from_text<PatchKind>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, kind);
}

TEST(StoreJsonTypes, TextRoadAddsThePosition)
{
    EXPECT_EQ(read_on<WindowState>(T, R"({"id":1})"), "missing field `visible` at line 1 column 8");
}

// --- Entity records: sources, takes, clips, transcriptions ------------------------

TEST(StoreJsonTypes, EntityRecords)
{
    check<Source>(B,
        {
            { "without authorized",
                R"({"id":"s","kind":{"kind":"Camera"},"name":"n","status":{"kind":"Connected"},"supported_configurations":[]})",
                "missing field `authorized`" },
            { "without kind and authorized",
                R"({"id":"s","name":"n","status":{"kind":"Connected"},"supported_configurations":[]})",
                "missing field `kind`" },
            { "status as a bare string",
                R"({"id":"s","kind":{"kind":"Camera"},"name":"n","status":"Connected","authorized":true,"supported_configurations":[]})",
                R"(invalid type: string "Connected", expected internally tagged enum SourceStatus)" },
            { "status with further keys",
                R"({"id":"s","kind":{"kind":"Camera"},"name":"n","status":{"kind":"Disconnected","x":1},"authorized":true,"supported_configurations":[]})",
                R"(ok: {"id":"s","kind":{"kind":"Camera"},"name":"n","status":{"kind":"Disconnected"},"authorized":true,"supported_configurations":[]})" },
        });
    check<ProjectSource>(B,
        {
            { "without configuration and bound source",
                R"({"id":"s","seq":"a","name":"n","kind":{"kind":"Microphone"},"enabled":true,"preferred_source_affinities":[]})",
                R"(ok: {"id":"s","seq":"a","name":"n","kind":{"kind":"Microphone"},"enabled":true,"preferred_source_affinities":[],"preferred_source_configuration":null,"binded_source":null})" },
            { "seven elements", R"(["s","a","n",{"kind":"Microphone"},true,[],null])",
                "invalid length 7, expected struct ProjectSource with 8 elements" },
            { "affinities null",
                R"({"id":"s","seq":"a","name":"n","kind":{"kind":"Microphone"},"enabled":true,"preferred_source_affinities":null})",
                "invalid type: null, expected a sequence" },
        });
    check<Take>(B,
        {
            { "required keys only", R"({"id":"t","started_at":1,"clips":{}})",
                R"(ok: {"id":"t","name":null,"started_at":1.0,"ended_at":null,"clips":{}})" },
            { "without started_at and clips", R"({"id":"t"})", "missing field `started_at`" },
            { "name twice, the first null", R"({"id":"t","name":null,"name":"x","started_at":1,"clips":{}})",
                "duplicate field `name`" },
        });
    check<Clip>(B,
        {
            { "integer start offset", R"({"id":"c","media":"m","source":"s","start_offset":3})",
                R"(ok: {"id":"c","media":"m","source":"s","start_offset":3.0,"duration":null})" },
            { "start offset null", R"({"id":"c","media":"m","source":"s","start_offset":null})",
                "invalid type: null, expected f64" },
            { "four elements", R"(["c","m","s",1])", "invalid length 4, expected struct Clip with 5 elements" },
            { "six elements", R"(["c","m","s",1,null,null])", "invalid length 6, expected 5 elements in sequence" },
        });
    check<SceneTimeline>(B,
        {
            { "array of the segments", R"([{}])", R"(ok: {"segments":{}})" },
            { "array of two", R"([{},{}])", "invalid length 2, expected 1 element in sequence" },
        });
    check<TranscriptionToken>(B,
        {
            { "array form, integer start", R"(["a",2,3.5])", R"(ok: {"text":"a","start":2.0,"end":3.5})" },
            { "array of two", R"(["a",1])", "invalid length 2, expected struct TranscriptionToken with 3 elements" },
            { "array of four", R"(["a",1,2,3])", "invalid length 4, expected 3 elements in sequence" },
            { "without end, an unknown key ignored", R"({"text":"a","start":1,"x":0})", "missing field `end`" },
            { "start as a string", R"({"text":"a","start":"1","end":2})", R"(invalid type: string "1", expected f64)" },
        });
    check<Transcription>(B,
        {
            { "no segments", R"({"segments":[]})", R"(ok: {"segments":[]})" },
            { "a string", R"("x")", R"(invalid type: string "x", expected struct Transcription)" },
        });
}

TEST(StoreJsonTypes, LayoutAndZoomRecords)
{
    check<LayoutSource>(B,
        {
            { "content kind only", R"({"content_kind":{"kind":"Screen"}})", "missing field `layer_index`" },
            { "layer index with a fraction", R"({"layer_index":1.0})",
                "invalid type: floating point `1.0`, expected i32" },
            { "layer index -1", R"({"layer_index":-1})", R"(ok: {"content_kind":null,"layer_index":-1})" },
            { "layer index twice", R"({"layer_index":1,"layer_index":2})", "duplicate field `layer_index`" },
        });
    check<CustomLayoutSource>(B,
        {
            { "without hide flag", R"({"id":"a","x":1,"y":2,"width":3,"height":4,"border_radius":5})",
                R"(ok: {"id":"a","x":1,"y":2,"width":3,"height":4,"border_radius":5,"hide_on_cursor_overlap":null})" },
            { "fractional radius", R"({"id":"a","x":1,"y":2,"width":3,"height":4,"border_radius":12.5})",
                "invalid type: floating point `12.5`, expected i32" },
            { "without id and x", R"({"y":2})", "missing field `id`" },
            { "without border radius", R"({"id":"a","x":1,"y":2,"width":3,"height":4})",
                "missing field `border_radius`" },
        });
    check<LayoutUpdate>(B,
        { { "layout null, reset", R"({"layout_kind":null,"reset_layout_kind":true})",
            R"(ok: {"layout_kind":null,"reset_layout_kind":true})" } });
    check<ScreenZoom>(B,
        {
            { "integer factor", R"({"zoom_factor":2})", R"(ok: {"zoom_factor":2.0,"focus_point":null})" },
            { "one element", "[1.5]", "invalid length 1, expected struct ScreenZoom with 2 elements" },
            { "factor twice", R"({"zoom_factor":1,"zoom_factor":2})", "duplicate field `zoom_factor`" },
        });
    check<ScreenZoomUpdate>(B,
        {
            { "reset only", R"({"reset_zoom_factor":true})",
                R"(ok: {"zoom_factor":null,"reset_zoom_factor":true,"focus_point":null,"reset_focus_point":null})" },
            { "three nulls", "[null,null,null]", "invalid length 3, expected struct ScreenZoomUpdate with 4 elements" },
        });
    check<ScreenRegion>(B,
        {
            { "negative x", R"({"x":-640,"y":0,"width":640,"height":360})",
                R"(ok: {"x":-640,"y":0,"width":640,"height":360})" },
            { "without height", R"({"x":1,"y":2,"width":3})", "missing field `height`" },
            { "y only", R"({"y":2})", "missing field `x`" },
            { "integral float", R"({"x":10.0,"y":0,"width":1,"height":1})",
                "invalid type: floating point `10.0`, expected i32" },
        });
    check<TimelineRange>(B,
        {
            { "empty", "{}", "missing field `start`" },
            { "position without kind", R"({"start":{"project_time":1},"end":{"kind":"Absolute","project_time":1}})",
                "missing field `kind`" },
            { "position with two kinds", R"({"start":{"kind":"Absolute","kind":"Absolute","project_time":1}})",
                "duplicate field `kind`" },
            { "unknown position", R"({"start":{"kind":"Other"}})",
                "unknown variant `Other`, expected `Relative` or `Absolute`" },
        });
}

TEST(StoreJsonTypes, MorePatches)
{
    check<PatchKind>(B,
        {
            { "media kind twice, the first null", R"({"__patch_kind":"Media","kind":null,"kind":{"kind":"Video"}})",
                "duplicate field `kind`" },
            { "media: a key it does not have", R"({"__patch_kind":"Media","name":"x","duration":12})",
                R"(ok: {"__patch_kind":"Media","duration":12.0})" },
            { "scene seq as a number", R"({"__patch_kind":"Scene","seq":5})",
                "invalid type: integer `5`, expected a string" },
            { "scene: script null clears, timeline null is absent",
                R"({"__patch_kind":"Scene","script":null,"timeline":null})",
                R"(ok: {"__patch_kind":"Scene","script":null})" },
            { "segments removal as a string", R"({"__patch_kind":"SceneTimeline","segments_mremove":"x"})",
                R"(invalid type: string "x", expected a sequence)" },
            { "take array of eight", R"(["Take",null,null,null,null,{},{},[],null])",
                "invalid length 8, expected 7 elements in sequence" },
            { "settings loaded 1", R"({"__patch_kind":"Settings","loaded":1})",
                "invalid type: integer `1`, expected a boolean" },
            { "settings transparency null clears", R"({"__patch_kind":"Settings","teleprompter_transparency":null})",
                R"(ok: {"__patch_kind":"Settings","teleprompter_transparency":null})" },
            { "settings array of eleven", R"(["Settings",null,null,null,null,null,null,null,null,null,null,null])",
                "invalid length 11, expected 10 elements in sequence" },
            { "root array of seventeen",
                R"(["Root",null,null,null,null,null,null,{},{},[],{},{},[],null,null,null,null,null])",
                "invalid length 17, expected 16 elements in sequence" },
            { "root projects removal null", R"({"__patch_kind":"Root","projects_mremove":null})",
                "invalid type: null, expected a sequence" },
            { "activity removal of a negative index",
                R"({"__patch_kind":"Activity","latest_project_sources_configs_lremove":[-1]})",
                "invalid value: integer `-1`, expected u32" },
            { "project selection insert at a negative index",
                R"({"__patch_kind":"Project","timeline_selection_linsert":[[-1,{"scene_id":"s","segment_id":"g"}]]})",
                "invalid value: integer `-1`, expected u32" },
            { "project timeline tool Pen", R"({"__patch_kind":"Project","timeline_tool":{"kind":"Pen"}})",
                "unknown variant `Pen`, expected `Selection` or `Cut`" },
            { "loading session array of three", R"(["ProjectLoadingSession",null,null,null])",
                "invalid length 3, expected 2 elements in sequence" },
            { "account email null clears", R"({"__patch_kind":"Account","email":null})",
                R"(ok: {"__patch_kind":"Account","email":null})" },
            { "account status null is absent", R"({"__patch_kind":"Account","status":null})",
                R"(ok: {"__patch_kind":"Account"})" },
            { "render target height only", R"({"__patch_kind":"RenderTarget","height":5})",
                R"(ok: {"__patch_kind":"RenderTarget","height":5})" },
        });
}

// --- Stored forms of the project database ---------------------------------------------

TEST(StoreJsonTypes, StoredForms)
{
    check<PersistedLayoutKind>(B,
        {
            { "corner without keys has nine nones", R"({"kind":"ScreenWithCameraCorner"})",
                R"(ok: {"kind":"ScreenWithCameraCorner","screen_source":null,"camera_source":null,"screen_position":null,"screen_size":null,"screen_radius":null,"camera_corner":null,"camera_position":null,"camera_size":null,"camera_radius":null})" },
            { "corner tag alone", R"(["ScreenWithCameraCorner"])",
                "invalid length 0, expected struct variant PersistedLayoutKind::ScreenWithCameraCorner with 9 "
                "elements" },
        });
    check<PersistedTranscriptionStatus>(B,
        {
            { "success without transcription", R"({"kind":"Success"})", "missing field `transcription`" },
            { "transcription twice",
                R"({"kind":"Success","transcription":{"segments":[]},"transcription":{"segments":[]}})",
                "duplicate field `transcription`" },
        });
    check<PersistedSourceConfiguration>(B,
        {
            { "width beyond i32", R"({"kind":"Camera","width":2147483648,"height":1,"framerate":1})",
                "invalid value: integer `2147483648`, expected i32" },
            { "any key order", R"({"kind":"Camera","framerate":29.97,"height":1080,"width":-1})",
                R"(ok: {"kind":"Camera","width":-1,"height":1080,"framerate":29.97})" },
        });
    check<PersistedSceneTimelineSegmentKind>(B,
        {
            { "audio clip of eight", R"(["AudioClip","s","t","c",0,null,null,null,null])",
                "invalid length 8, expected struct variant PersistedSceneTimelineSegmentKind::AudioClip with 9 "
                "elements" },
            { "audio clip of ten", R"(["AudioClip","s","t","c",0,null,null,null,null,null,null])",
                "invalid length 10, expected 9 elements in sequence" },
            { "video clip start as a string",
                R"({"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":"0"})",
                R"(invalid type: string "0", expected f64)" },
        });
    check<PersistedLayoutSize>(B, { { "width only", R"({"width":640})", "missing field `height`" } });
}

// --- The parsed road: keys are met in byte order, surplus elements --------------------

TEST(StoreJsonTypes, ParsedRoad)
{
    check<Account>(P,
        {
            { "a value error before an absent key", R"({"email":1})", "invalid type: integer `1`, expected a string" },
            { "status null is the status reader's error", R"({"status":null})",
                "invalid type: null, expected internally tagged enum AccountStatus" },
        });
    check<SceneTimelineSegment>(P,
        {
            { "edited sorts before order", R"({"order":"x","edited":"y"})",
                R"(invalid type: string "y", expected a boolean)" },
            { "order at the i32 minimum",
                R"({"id":"g","start":0,"duration":1,"kind":{"kind":"Layout"},"edited":true,"group":"","order":-2147483648,"created_at":0})",
                R"(ok: {"id":"g","start":0.0,"duration":1.0,"kind":{"kind":"Layout","layout_kind":null},"edited":true,"group":"","order":-2147483648,"created_at":0.0})" },
        });
    check<Clip>(P,
        { { "a value error before the absent id", R"({"duration":"x"})",
            R"(invalid type: string "x", expected f64)" } });
    check<Media>(P,
        {
            { "kind before source when both are absent", R"({"id":"m","status":{"kind":"Ready"},"project_source":"p"})",
                "missing field `kind`" },
            { "required keys only",
                R"({"id":"m","kind":{"kind":"Video"},"status":{"kind":"Ready"},"source":"s","project_source":"p"})",
                R"(ok: {"id":"m","kind":{"kind":"Video"},"status":{"kind":"Ready"},"source":"s","project_source":"p","duration":null,"transcription_status":null,"hidden_cursor":null,"location":null,"cursor_tracking_location":null})" },
        });
    check<Scene>(P,
        { { "timeline null", R"({"id":"s","seq":"a","takes":{},"timeline":null})",
            "invalid type: null, expected struct SceneTimeline" } });
    check<Capture>(P,
        {
            { "without diagnostics", "{}", "missing field `diagnostics`" },
            { "diagnostics null", R"({"diagnostics":null})", "invalid type: null, expected a map" },
            { "dialog as a boolean", R"({"diagnostics":{},"mac_sck_timeout_dialog":true})",
                "invalid type: boolean `true`, expected struct MacSCKTimeoutDialog" },
        });
    check<ExportRecordingsDialog>(P,
        { { "options null", R"({"options":null})", "invalid type: null, expected struct ExportRecordingsOptions" } });
    check<Permissions>(P,
        { { "six booleans", "[true,true,true,true,true,true]",
            "invalid length 6, expected fewer elements in array" } });
    check<App>(P,
        {
            { "wizard dialog with an element",
                R"([{"kind":"NewProject"},{},{},[true,true,true,true,true],[true,true,true,true,true,true,{},[]],[1],{},{}])",
                "invalid length 1, expected fewer elements in array" },
        });
    check<Windows>(P,
        {
            { "one null", "[null]", R"(ok: {"teleprompter_window":null})" },
            { "empty array", "[]", "invalid length 0, expected struct Windows with 1 element" },
        });
    check<CaptureDiagnostics>(P,
        {
            { "two nulls", "[null,null]", R"(ok: {"ready":null,"error":null})" },
            { "empty array", "[]", "invalid length 0, expected struct CaptureDiagnostics with 2 elements" },
        });
    check<VideoMetadata>(P,
        {
            { "a layer in array form", R"({"layers":[["l",-1,2,3,4,5,null]]})",
                R"(ok: {"layers":[{"id":"l","x":-1,"y":2,"width":3,"height":4,"border_radius":5,"hide_on_cursor_overlap":null}]})" },
            { "layers null", R"({"layers":null})", "invalid type: null, expected a sequence" },
        });
}

// --- Envelopes: patch records and the snapshot -------------------------------------------

TEST(StoreJsonTypes, Envelopes)
{
    std::string_view const clip_record
        = R"({"sequence":7,"patch":{"kind":{"__patch_kind":"Clip","duration":2.5},"scope":{"kind":"Clip","clip_id":"c","project_id":"p","scene_id":"s","take_id":"t"}}})";
    check<GenericPatchRecord>(B,
        {
            { "sequence first, then the patch", clip_record, std::string("ok: ") + std::string(clip_record) },
            { "array form", R"([7,[["Clip",null,null,null,null,2.5],["Clip","c","p","s","t"]]])",
                std::string("ok: ") + std::string(clip_record) },
            { "without patch", R"({"sequence":1})", "missing field `patch`" },
        });
    // The value form sorts the keys: the record prints as the page receives it.
    auto record = store_from_text<GenericPatchRecord>(clip_record);
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_EQ(zevrat::json::to_text(store_to_value(*record)),
        R"({"patch":{"kind":{"__patch_kind":"Clip","duration":2.5},"scope":{"clip_id":"c","kind":"Clip","project_id":"p","scene_id":"s","take_id":"t"}},"sequence":7})");

    std::string const root = std::string(store_to_text(Root {}));
    check<Store>(P,
        {
            { "largest sequence", "[" + root + ",4294967295]",
                "ok: {\"root\":" + root + ",\"patch_sequence\":4294967295}" },
            { "sequence beyond u32", "[" + root + ",4294967296]", "invalid value: integer `4294967296`, expected u32" },
            { "negative sequence", "[" + root + ",-1]", "invalid value: integer `-1`, expected u32" },
            { "integral float sequence", "[" + root + ",7.0]", "invalid type: floating point `7.0`, expected u32" },
        });
}
