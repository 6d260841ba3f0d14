// The store's list fields, its field-less dialog and its account by position:
// a list is an array only and fails with its first failing element, a record
// read by position needs every element and no more, and a record without
// fields takes only the empty array.

#include "road_check.hpp"

#include <zevrat/json/value.hpp>
#include <zevrat/store/json.hpp>

#include <gtest/gtest.h>

using namespace zevrat::store;
using road_check::B;
using road_check::check;
using road_check::P;
using road_check::Position;
using road_check::T;
using road_check::written;
using zevrat::json::Road;

namespace {

// Cases whose message is the same on every road once the text road's
// position is left off.
template<typename V> void check_every_road(std::initializer_list<road_check::Case> cases)
{
    for (auto road : { P, B, T })
        road_check::check_cases<V>(road, cases, written<V>, Position::Dropped);
}

}

TEST(StoreJsonLists, AccountByPosition)
{
    check_every_road<Account>({
        { "logged out without id, address or picture", R"([{"kind":"LoggedOut"},null,null,null])",
            R"(ok: {"status":{"kind":"LoggedOut"},"account_id":null,"email":null,"picture_url":null})" },
        { "status in its own array form", R"([["LoggedIn"],"a1","a@b.c","https://p"])",
            R"(ok: {"status":{"kind":"LoggedIn"},"account_id":"a1","email":"a@b.c","picture_url":"https://p"})" },
        { "three elements", R"([{"kind":"LoggedOut"},null,null])",
            "invalid length 3, expected struct Account with 4 elements" },
        { "empty", "[]", "invalid length 0, expected struct Account with 4 elements" },
        { "address a number", R"([{"kind":"LoggedOut"},null,5,null])", "invalid type: integer `5`, expected a string" },
        { "picture a boolean", R"([{"kind":"LoggedOut"},null,null,true])",
            "invalid type: boolean `true`, expected a string" },
        { "an element error before the surplus", R"([{"kind":"LoggedOut"},1,null,null,null])",
            "invalid type: integer `1`, expected a string" },
        { "status null", "[null,null,null,null]", "invalid type: null, expected internally tagged enum AccountStatus" },
        { "unknown status", R"([{"kind":"Away"},null,null,null])",
            "unknown variant `Away`, expected one of `LoggedOut`, `LoggedIn`, `Offline`" },
        { "a number", "5", "invalid type: integer `5`, expected struct Account" },
    });
    // The surplus element is where the roads differ.
    check<Account>(P,
        { { "five elements", R"([{"kind":"Offline"},null,null,null,null])",
            "invalid length 5, expected fewer elements in array" } });
    check<Account>(B,
        { { "five elements", R"([{"kind":"Offline"},null,null,null,null])",
            "invalid length 5, expected 4 elements in sequence" } });
}

TEST(StoreJsonLists, WizardDialogHasNoFields)
{
    check<WizardDialog>(P,
        {
            { "empty array", "[]", "ok: {}" },
            { "any object, members ignored", R"({"step":[1,{}]})", "ok: {}" },
            { "one element", "[1]", "invalid length 1, expected fewer elements in array" },
            { "null", "null", "invalid type: null, expected struct WizardDialog" },
            { "a string", R"("x")", R"(invalid type: string "x", expected struct WizardDialog)" },
        });
    check<WizardDialog>(B, { { "one element", "[1]", "invalid length 1, expected 0 elements in sequence" } });
}

// Every list of ids or paths reads strings only, keeps their order, and fails
// as a whole on the first element that is not one.
TEST(StoreJsonLists, StringLists)
{
    check_every_road<RecorderTarget>({
        { "sources in order", R"(["p","s",["b","a","b"]])",
            R"(ok: {"project_id":"p","scene_id":"s","sources":["b","a","b"]})" },
        { "sources empty", R"({"project_id":"p","scene_id":"s","sources":[]})",
            R"(ok: {"project_id":"p","scene_id":"s","sources":[]})" },
        { "sources an object", R"(["p","s",{}])", "invalid type: map, expected a sequence" },
        { "sources null", R"(["p","s",null])", "invalid type: null, expected a sequence" },
        { "third source a number", R"(["p","s",["a","b",3,"d"]])", "invalid type: integer `3`, expected a string" },
    });
    check_every_road<RecoveryDialog>({
        { "medias", R"([["m1","m2"]])", R"(ok: {"medias":["m1","m2"]})" },
        { "medias a string", R"({"medias":"m1"})", R"(invalid type: string "m1", expected a sequence)" },
    });
    check_every_road<FeedbackReportDraft>({
        { "attachment path null", R"([null,null,null,["/a",null]])", "invalid type: null, expected a string" },
    });
    check_every_road<LatestProjectSourceConfig>({
        { "affinities", R"([{"kind":"Microphone"},["x"]])",
            R"(ok: {"project_source_kind":{"kind":"Microphone"},"preferred_source_affinities":["x"]})" },
        { "affinity a list", R"([{"kind":"Microphone"},[["x"]]])", "invalid type: sequence, expected a string" },
    });
    check_every_road<ProjectSource>({
        { "affinities a map", R"(["p","a","n",{"kind":"Camera"},true,{"x":"y"},null,null])",
            "invalid type: map, expected a sequence" },
    });
}

// A source's supported configurations: each element is the tagged
// configuration as an object or in array form.
TEST(StoreJsonLists, SourceSupportedConfigurations)
{
    std::string_view const head = R"(["s",{"kind":"Camera"},"Cam",{"kind":"Connected"},true,)";
    auto source = [&](std::string_view list) { return std::string(head) + std::string(list) + "]"; };
    std::string const both_forms = source(R"([{"kind":"Camera","width":1280,"height":720,"framerate":30},["Camera",640,480,15.5]])");
    std::string const second_unknown = source(R"([["Camera",640,480,15],{"kind":"Screen"}])");
    std::string const element_null = source("[null]");
    std::string const not_a_list = source(R"({"kind":"Camera"})");
    std::string const short_element = source(R"([["Camera",640,480]])");
    check_every_road<Source>({
        { "object and array elements", both_forms,
            R"(ok: {"id":"s","kind":{"kind":"Camera"},"name":"Cam","status":{"kind":"Connected"},"authorized":true,"supported_configurations":[{"kind":"Camera","width":1280,"height":720,"framerate":30.0},{"kind":"Camera","width":640,"height":480,"framerate":15.5}]})" },
        { "second element of an unknown kind", second_unknown, "unknown variant `Screen`, expected `Camera`" },
        { "element null", element_null,
            "invalid type: null, expected internally tagged enum SupportedSourceConfiguration" },
        { "an object for the list", not_a_list, "invalid type: map, expected a sequence" },
        { "element one short", short_element,
            "invalid length 2, expected struct variant SupportedSourceConfiguration::Camera with 3 elements" },
    });
}

// A scene's script: the document's blocks are a list of tagged block nodes,
// objects or arrays, read in order.
TEST(StoreJsonLists, RichTextBlocks)
{
    auto scene = [](std::string_view script) {
        return std::string(R"({"id":"s","seq":"a","takes":{},"timeline":{"segments":{}},"script":)")
            + std::string(script) + "}";
    };
    std::string const two_blocks = scene(
        R"({"selection":null,"content":[{"type":"paragraph","content":[{"type":"text","text":"hi"}]},["quote",[]]]})");
    std::string const by_position = scene(R"([null,[]])");
    std::string const second_unknown = scene(R"({"selection":null,"content":[["quote",[]],{"type":"table"}]})");
    std::string const block_string = scene(R"({"selection":null,"content":["paragraph"]})");
    std::string const content_map = scene(R"({"selection":null,"content":{}})");
    std::string const content_null = scene(R"([null,null])");
    check_every_road<Scene>({
        { "a paragraph and a quote in array form", two_blocks,
            R"(ok: {"id":"s","seq":"a","name":null,"script":{"selection":null,"content":[{"type":"paragraph","content":[{"type":"text","text":"hi","bold":null,"italic":null,"code":null,"strike":null}]},{"type":"quote","content":[]}]},"last_script_update":null,"takes":{},"timeline":{"segments":{}}})" },
        { "document by position, no blocks", by_position,
            R"(ok: {"id":"s","seq":"a","name":null,"script":{"selection":null,"content":[]},"last_script_update":null,"takes":{},"timeline":{"segments":{}}})" },
        { "second block of an unknown type", second_unknown,
            "unknown variant `table`, expected one of `paragraph`, `heading`, `bullet-list`, `ordered-list`, "
            "`code-block`, `quote`" },
        { "a block as a bare string", block_string,
            R"(invalid type: string "paragraph", expected internally tagged enum BlockNode)" },
        { "blocks an object", content_map, "invalid type: map, expected a sequence" },
        { "blocks null", content_null, "invalid type: null, expected a sequence" },
    });
}

// The envelopes and the store's render metadata name themselves when given
// neither an object nor an array.
TEST(StoreJsonLists, ExpectationTexts)
{
    check<GenericPatchRecord>(P, { { "number", "5", "invalid type: integer `5`, expected struct GenericPatchRecord" } });
    check<GenericPatch>(P, { { "null", "null", "invalid type: null, expected struct GenericPatch" } });
    check<VideoMetadata>(P, { { "string", R"("l")", R"(invalid type: string "l", expected struct VideoMetadata)" } });
    check<VideoMetadata>(P,
        { { "one element short", "[]", "invalid length 0, expected struct VideoMetadata with 1 element" } });
    check<PatchRecords>(P, { { "a map", "{}", "invalid type: map, expected a sequence" } });
}

// A transcription segment's tokens are one plain array, however many chunks
// they fill in memory, and fail as a list of records does.
TEST(StoreJsonLists, TranscriptionTokens)
{
    check_every_road<TranscriptionSegment>({
        { "tokens as objects and arrays", R"({"tokens":[{"text":"a","start":0,"end":0.5},["b",0.5,1]]})",
            R"(ok: {"tokens":[{"text":"a","start":0.0,"end":0.5},{"text":"b","start":0.5,"end":1.0}]})" },
        { "no tokens", "[[]]", R"(ok: {"tokens":[]})" },
        { "tokens an object", R"({"tokens":{}})", "invalid type: map, expected a sequence" },
        { "tokens null", "[null]", "invalid type: null, expected a sequence" },
        { "second token short", R"([[["a",0,1],["b",1]]])",
            "invalid length 2, expected struct TranscriptionToken with 3 elements" },
    });

    TranscriptionSegment segment;
    std::string expected = R"({"tokens":[)";
    for (int i = 0; i < 5000; ++i) {
        TranscriptionToken token { "w" + std::to_string(i), i * 0.5, i * 0.5 + 0.25 };
        expected += (i ? "," : "") + store_to_text(token);
        segment.tokens.push_back(std::move(token));
    }
    expected += "]}";
    ASSERT_GT(segment.tokens.chunks().size(), 1u);
    EXPECT_EQ(store_to_text(segment), expected);
    auto read = store_from_text<TranscriptionSegment>(expected);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, segment);
}
