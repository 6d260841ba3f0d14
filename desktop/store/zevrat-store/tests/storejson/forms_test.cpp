// The generic JSON forms of the store: scopes, patch kinds, patch records and
// snapshots, with the exact texts the page and the playback service see, and
// the developer text of store values.

#include "road_check.hpp"

#include <zevrat/json/value.hpp>
#include <zevrat/store/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zevrat::store;
using zevrat::json::Road;

namespace {

// What the page sees: the value tree printed, keys in byte order.
template<typename T> std::string printed(T const& value)
{
    // Goes through the value tree on purpose; store_to_text writes the same data with its keys in
    // another order.
    return zevrat::json::to_text(store_to_value(value));
}

// Runs one table on several readers, so they have to agree on results and on error texts. An
// expected text starting with "ok: " continues with the value that was read, printed again; any
// other text is the error message, without a place in the input.
template<typename T> void check(std::initializer_list<Road> roads, std::initializer_list<road_check::Case> cases)
{
    for (Road road : roads)
        road_check::check_cases<T>(road, cases, printed<T>, road_check::Position::Dropped);
}

using road_check::B;
using road_check::P;
using road_check::T;

// Gives the four ids by name, so the tests that print this scope show the declared order and not
// the order of an initializer here.
ClipScope clip_scope()
{
    ClipScope scope;
    scope.clip_id = "c";
    scope.project_id = "p";
    scope.scene_id = "s";
    scope.take_id = "t";
    return scope;
}

}

TEST(StoreJsonScope, Writer)
{
    // A scope without ids is still an object that holds its tag, not a bare string.
    EXPECT_EQ(printed(Scope(RootScope {})), R"({"kind":"Root"})");
    EXPECT_EQ(printed(Scope(AccountScope {})), R"({"kind":"Account"})");
    EXPECT_EQ(
        printed(Scope(clip_scope())), R"({"clip_id":"c","kind":"Clip","project_id":"p","scene_id":"s","take_id":"t"})");
    // The compact writer keeps declaration order, tag first.
    EXPECT_EQ(store_to_text(Scope(clip_scope())),
        R"({"kind":"Clip","clip_id":"c","project_id":"p","scene_id":"s","take_id":"t"})");
}

TEST(StoreJsonScope, ReadersOnEveryRoad)
{
    // In the array form the tag comes first and the ids follow in declaration order, so reordering
    // the members of a scope changes what such input means. The lengths in the errors leave out
    // the tag: ["Scene","s"] counts as 1 of 2 elements.
    check<Scope>({ T, P, B },
        {
            { "array follows declaration order", R"(["Take","s","t","p"])",
                R"(ok: {"kind":"Take","project_id":"p","scene_id":"s","take_id":"t"})" },
            { "missing id", R"({"kind":"Clip","clip_id":"c","project_id":"p","scene_id":"s"})",
                "missing field `take_id`" },
            { "missing tag", R"({"project_id":"p"})", "missing field `kind`" },
            { "empty array", "[]", "missing field `kind`" },
            { "extra key ignored", R"({"kind":"Root","project_id":"p"})", R"(ok: {"kind":"Root"})" },
            { "unit with elements", R"(["Root","x"])", "invalid length 1, expected 0 elements in sequence" },
            { "short array", R"(["Scene","s"])", "invalid length 1, expected struct SceneScope with 2 elements" },
            { "long array", R"(["Scene","s","p","q"])", "invalid length 3, expected 2 elements in sequence" },
            { "null", "null", "invalid type: null, expected internally tagged enum Scope" },
            { "tags are case-sensitive", R"({"kind":"root"})",
                "unknown variant `root`, expected one of `Root`, `App`, `Settings`, `Windows`, `Activity`, "
                "`Permissions`, `Notification`, `Recorder`, `Teleprompter`, `Capture`, `Player`, "
                "`FeedbackReporting`, `ProjectLoadingSession`, `Project`, `Scene`, `Take`, `Clip`, `Media`, "
                "`SceneTimeline`, `SceneTimelineSegment`, `Source`, `ProjectSource`, `Playback`, `RenderTarget`, "
                "`Account`" },
            { "id not a string", R"({"kind":"Project","project_id":5})",
                "invalid type: integer `5`, expected a string" },
        });
    // The index counts the variants from 0 in the order of the list above: Root is 0, Project is
    // 13 and Account, the last, is 24. Inserting a variant in the middle would shift the meaning
    // of later numbers.
    check<Scope>({ B },
        { { "index tag", R"({"kind":13,"project_id":"p"})", R"(ok: {"kind":"Project","project_id":"p"})" },
            { "index out of range", R"({"kind":25})",
                "invalid value: integer `25`, expected variant index 0 <= i < 25" },
            { "tag twice", R"({"kind":"Root","kind":"Root"})", "duplicate field `kind`" } });
    // The same input as in the first row above, refused here: whether a number is taken as the tag
    // depends on the reader.
    check<Scope>({ P },
        { { "index tag refused", R"({"kind":13,"project_id":"p"})",
            "invalid type: integer `13`, expected variant identifier" } });
}

TEST(StoreJsonPatch, WritesOnlyWhatIsSet)
{
    ClipPatch clip;
    // The only field set, and therefore the only one written beside the tag.
    clip.duration.emplace(2.5);
    GenericPatchRecord record { 7, std::make_shared<GenericPatch const>(PatchKind(clip), Scope(clip_scope())) };
    // The two expected texts hold the same record. Here "patch" comes before "sequence" by byte
    // order, while the compact text below starts with "sequence" as declared.
    EXPECT_EQ(printed(record),
        R"({"patch":{"kind":{"__patch_kind":"Clip","duration":2.5},"scope":{"clip_id":"c","kind":"Clip","project_id":"p","scene_id":"s","take_id":"t"}},"sequence":7})");
    EXPECT_EQ(store_to_text(record),
        R"({"sequence":7,"patch":{"kind":{"__patch_kind":"Clip","duration":2.5},"scope":{"kind":"Clip","clip_id":"c","project_id":"p","scene_id":"s","take_id":"t"}}})");

    // With nothing set the tag remains, so a reader can still tell which kind of patch it has.
    EXPECT_EQ(printed(PatchKind(SettingsPatch {})), R"({"__patch_kind":"Settings"})");

    RecorderPatch recorder;
    // A set outer optional with an empty inner one is written as null and means "clear". An unset
    // field is left out altogether, so the two must not be merged.
    recorder.active_take.emplace(std::nullopt);
    EXPECT_EQ(printed(PatchKind(recorder)), R"({"__patch_kind":"Recorder","active_take":null})");
    recorder.active_take.emplace("t");
    EXPECT_EQ(printed(PatchKind(recorder)), R"({"__patch_kind":"Recorder","active_take":"t"})");

    // Empty operations are never written; a list insert is an [index, item] pair.
    AppPatch app;
    EXPECT_EQ(printed(PatchKind(app)), R"({"__patch_kind":"App"})");
    NotificationPatch notification;
    NotificationAction action;
    action.label = "Open";
    // Unset members of the action itself are written as null, unlike unset fields of the patch
    // around it, which are left out.
    notification.actions_linsert.push_back({ 0, action });
    notification.title = "T";
    notification.closed = true;
    notification.actions_lremove.push_back(1);
    EXPECT_EQ(printed(PatchKind(notification)),
        R"({"__patch_kind":"Notification","actions_linsert":[[0,{"close":null,"command":null,"delete":null,"label":"Open"}]],"actions_lremove":[1],"closed":true,"title":"T"})");
}

TEST(StoreJsonPatch, NonFiniteNumbers)
{
    // A plain number that is not finite is written as null and read back as
    // unchanged; a nullable one reads back as cleared.
    PlayerPatch player;
    // JSON has no notation for infinity. The number is lost in writing, and since null in a plain
    // field means "unchanged", the patch comes back without a time.
    player.time = std::numeric_limits<double>::infinity();
    EXPECT_EQ(printed(PatchKind(player)), R"({"__patch_kind":"Player","time":null})");
    auto back = store_from_text<PatchKind>(store_to_text(PatchKind(player)));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->get_if<PlayerPatch>()->time.has_value());

    SettingsPatch settings;
    // The field is set to a value that is not a number. It is also written as null, but in a
    // nullable field null means "clear", so the receiver removes the setting.
    settings.teleprompter_transparency.emplace(std::nan(""));
    auto cleared = store_from_text<PatchKind>(store_to_text(PatchKind(settings)));
    ASSERT_TRUE(cleared);
    auto const& slot = cleared->get_if<SettingsPatch>()->teleprompter_transparency;
    // The outer optional must be set and the inner one empty; if the outer one were empty, the
    // field would have come back as "unchanged".
    ASSERT_TRUE(slot.has_value());
    EXPECT_FALSE(slot->has_value());
}

TEST(StoreJsonPatch, Readers)
{
    // What null means depends on the field. In a plain one, such as the name, it changes nothing;
    // in a nullable one, such as the active scene, it clears; for an insert or remove operation it
    // is an error, as those need a map or a sequence. An empty whole map is a real value and is
    // kept, so it is not the same as leaving the key out.
    check<PatchKind>({ T, P, B },
        {
            { "empty patch", R"({"__patch_kind":"Settings"})", R"(ok: {"__patch_kind":"Settings"})" },
            { "empty patch, array form", R"(["Settings"])", R"(ok: {"__patch_kind":"Settings"})" },
            { "unknown key ignored", R"({"__patch_kind":"Take","segments":1})", R"(ok: {"__patch_kind":"Take"})" },
            { "missing tag", R"({"kind":"Take"})", "missing field `__patch_kind`" },
            { "too many elements", R"(["Teleprompter",12.0,true])",
                "invalid length 2, expected 1 element in sequence" },
            { "plain null is unchanged", R"({"__patch_kind":"Root","windows":null})",
                R"(ok: {"__patch_kind":"Root"})" },
            { "nullable null clears", R"({"__patch_kind":"Root","logs_dialog":null})",
                R"(ok: {"__patch_kind":"Root","logs_dialog":null})" },
            { "name null leaves it", R"({"__patch_kind":"Project","name":null})", R"(ok: {"__patch_kind":"Project"})" },
            { "active scene null clears", R"({"__patch_kind":"Project","active_scene":null})",
                R"(ok: {"__patch_kind":"Project","active_scene":null})" },
            { "whole map empty", R"({"__patch_kind":"Project","scenes":{}})",
                R"(ok: {"__patch_kind":"Project","scenes":{}})" },
            { "map insert null", R"({"__patch_kind":"Project","scenes_minsert":null})",
                "invalid type: null, expected a map" },
            { "list remove null", R"({"__patch_kind":"Project","timeline_selection_lremove":null})",
                "invalid type: null, expected a sequence" },
            { "list insert pair",
                R"({"__patch_kind":"Project","timeline_selection_linsert":[[0,{"scene_id":"s","segment_id":"g"}]]})",
                R"(ok: {"__patch_kind":"Project","timeline_selection_linsert":[[0,{"scene_id":"s","segment_id":"g"}]]})" },
            { "negative index", R"({"__patch_kind":"Project","timeline_selection_lremove":[-1]})",
                "invalid value: integer `-1`, expected u32" },
            { "enum with a further key", R"({"__patch_kind":"Project","timeline_tool":{"kind":"Cut","x":1}})",
                R"(ok: {"__patch_kind":"Project","timeline_tool":{"kind":"Cut"}})" },
            { "unknown enum variant", R"({"__patch_kind":"Project","timeline_tool":{"kind":"Pen"}})",
                "unknown variant `Pen`, expected `Selection` or `Cut`" },
            { "not an object", R"({"__patch_kind":"Project","name":"n","x":[]})",
                R"(ok: {"__patch_kind":"Project","name":"n"})" },
            { "null patch kind", "null", "invalid type: null, expected internally tagged enum PatchKind" },
        });
    // Only the buffered road takes a position for the tag.
    check<PatchKind>({ T, P },
        { { "tag not a string", R"({"__patch_kind":3})", "invalid type: integer `3`, expected variant identifier" } });
    // Every key of a project patch by position (operations need their empty
    // collections), then one element more.
    std::string long_project = R"(["Project")";
    // A project patch has 32 fields, at positions 0 to 31, so the element at position 32 is the
    // one too many.
    for (int i = 0; i < 33; ++i) {
        // Positions of the map operations in declaration order; the next line does the same for
        // the list operations. A new field in the project patch shifts these numbers and the
        // lengths in the expected error.
        bool map_op = i == 3 || i == 6 || i == 9 || i == 27;
        bool list_op = i == 4 || i == 7 || i == 10 || i == 19 || i == 20 || i == 21 || i == 28;
        // An operation given null would fail with a type error, and the reader would never get as
        // far as the length check that is wanted here.
        long_project += map_op ? ",{}" : list_op ? ",[]" : ",null";
    }
    long_project += "]";
    check<PatchKind>(
        { T, P, B }, { { "33 elements", long_project, "invalid length 33, expected 32 elements in sequence" } });
}

TEST(StoreJsonPatch, ClearSurvivesEveryRoad)
{
    GenericPatch patch(PatchKind(RecorderPatch {}), Scope(RecorderScope {}));
    // A clear is the state most easily lost, since a reader that takes null for a missing key
    // would turn it into "unchanged". The countdown beside it is an ordinary value for comparison.
    patch.kind.get_if<RecorderPatch>()->active_target.emplace(std::nullopt);
    patch.kind.get_if<RecorderPatch>()->countdown.emplace(3);
    auto text = store_to_text(patch);
    EXPECT_EQ(
        text, R"({"kind":{"__patch_kind":"Recorder","active_target":null,"countdown":3},"scope":{"kind":"Recorder"}})");
    auto from_text = store_from_text<GenericPatch>(text);
    auto from_value = store_from_value<GenericPatch>(store_to_value(patch));
    // The parsed form is a separate step, and its result is dereferenced at once, which relies on
    // the text just written being valid JSON.
    auto from_buffered = store_from_buffered<GenericPatch>(*zevrat::json::parse_buffered(text));
    // Holds pointers to the three results, so they are compared in place and a failure can still
    // print its reader's error.
    for (auto const* back : { &from_text, &from_value, &from_buffered }) {
        ASSERT_TRUE(*back) << back->error().to_string();
        // The first star follows the pointer and the second takes the patch out of the result,
        // which is why success has to be asserted first.
        EXPECT_EQ(**back, patch);
    }
}

TEST(StoreJsonDebug, DeveloperText)
{
    // A scope held in the variant is wrapped in the variant's name, while the bare struct on the
    // next line prints its own name only.
    EXPECT_EQ(store_debug_text(Scope(RootScope {})), "Root(RootScope)");
    EXPECT_EQ(store_debug_text(RootScope {}), "RootScope");
    EXPECT_EQ(store_debug_text(WizardDialog {}), "WizardDialog");
    EXPECT_EQ(
        store_debug_text(clip_scope()), R"(ClipScope { clip_id: "c", project_id: "p", scene_id: "s", take_id: "t" })");
    // Prints scene, take, project, while the clip scope above prints its project second. The text
    // follows each struct's declaration, with no common order for ids.
    TakeScope take_scope { "s", "t", "p" };
    EXPECT_EQ(store_debug_text(take_scope), R"(TakeScope { scene_id: "s", take_id: "t", project_id: "p" })");
    Take take;
    take.id = "t";
    take.started_at = 1.0;
    // Large enough to be printed with an exponent, while 1.0 keeps its ".0". The set optional
    // appears as Some(...) and the unset name as None.
    take.ended_at = 1e16;
    EXPECT_EQ(
        store_debug_text(take), R"(Take { id: "t", name: None, started_at: 1.0, ended_at: Some(1e16), clips: {} })");
    EXPECT_EQ(store_debug_text(MediaStatus(MediaStatus::Ready {})), "Ready");
    // The variant's own name is printed without MediaStatus in front, and 0.1 comes out in its
    // short form instead of a long run of digits.
    EXPECT_EQ(store_debug_text(MediaStatus(MediaStatus::Recovering { 0.1 })), "Recovering { progress: 0.1 }");
    EXPECT_EQ(store_debug_text(PlaybackStatus::Paused), "Paused");
    TimelineRange range;
    range.start = TimelinePosition::Relative { "s", 1.5 };
    range.end = TimelinePosition::Absolute { 10.0 };
    EXPECT_EQ(store_debug_text(range),
        R"(TimelineRange { start: Relative { scene_id: "s", scene_time: 1.5 }, end: Absolute { project_time: 10.0 }, source: None })");
    ExportTimelineOptions options;
    options.format = ExportTimelineFormat::OtherXML;
    // Setting the option to false prints Some(false), which keeps it apart from an option that was
    // not set.
    options.export_layouts = false;
    EXPECT_EQ(store_debug_text(options), "ExportTimelineOptions { format: OtherXML, export_layouts: Some(false) }");
    FeedbackReportDraft draft;
    EXPECT_EQ(store_debug_text(draft),
        "FeedbackReportDraft { kind: None, description: None, email: None, attachment_paths: [] }");
    Scene scene;
    // The quote inside the key must come out escaped, or the printed string would seem to end
    // after the a.
    scene.seq.value = "a\"b";
    // Searches for this one piece, so the check does not depend on how the scene's other fields
    // are printed.
    EXPECT_NE(store_debug_text(scene).find(R"(seq: LSeq("a\"b"))"), std::string::npos);
    // The alternate form puts each level on its own lines, indented by four spaces, with a comma
    // after the last entry too.
    EXPECT_EQ(store_debug_text_alternate(Scope(ProjectScope { "p" })),
        "Project(\n    ProjectScope {\n        project_id: \"p\",\n    },\n)");
}

TEST(StoreJsonSnapshot, StoreAndHistory)
{
    Store store;
    store.patch_sequence = 9;
    Project project;
    project.id = "p";
    store.root.projects["p"] = project;
    auto text = store_to_text(store);
    // Looking for the text with a last start position of 0 makes this a test for a prefix: the
    // root has to be the first key.
    EXPECT_EQ(text.rfind(R"({"root":{)", 0), 0u);
    // The closing brace is part of the searched text, so the sequence number has to be the last
    // key of its object.
    EXPECT_NE(text.find(R"("patch_sequence":9})"), std::string::npos);
    auto back = store_from_text<Store>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, store);

    // Undo and redo are both numbers given by position; the different values 2 and 1 would reveal
    // a swap in the texts below.
    HistoryUpdate update { "p", 2, 1 };
    EXPECT_EQ(store_to_text(update), R"({"project_id":"p","undo":2,"redo":1})");
    EXPECT_EQ(store_debug_text(update), R"(HistoryUpdate { project_id: "p", undo: 2, redo: 1 })");
}

TEST(StoreJsonDebug, LayoutPiece)
{
    SceneTimelineSegment segment;
    segment.id = "g";
    segment.kind = SceneTimelineSegmentKind::Layout { std::nullopt };
    // The piece keeps a pointer to the segment, so the segment has to live until the text is made.
    // Times count ten thousand to a second: 15000 is printed with 1.5s and 20000 with 2.0s.
    AbsoluteLayoutSegment piece { &segment, std::nullopt, 15000, 20000 };
    // The inner text is made by the same function, so this test stays true when the segment's own
    // format changes.
    EXPECT_EQ(store_debug_text(piece),
        "AbsoluteLayoutSegment { model: Some(" + store_debug_text(segment)
            + "), kind: None, absolute_start_time: 15000 (1.5s), absolute_end_time: 20000 (2.0s) }");
    // Without a segment the model is printed as None instead of being followed. The time -5 checks
    // a small negative value: -5 / 10000 is -0.0005 seconds, printed without an exponent.
    AbsoluteLayoutSegment bare { nullptr, std::nullopt, -5, 0 };
    EXPECT_EQ(store_debug_text(bare),
        "AbsoluteLayoutSegment { model: None, kind: None, absolute_start_time: -5 (-0.0005s), absolute_end_time: 0 "
        "(0.0s) }");
}
