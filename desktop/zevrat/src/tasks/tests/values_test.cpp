// The generated task values: every registration reads back what it wrote, on
// the wire (keys sorted) and in cache text (`type` first, declaration order);
// the readers' texts; the kind table; hashes and affinities of real values.

#include <zevrat/json/value.hpp>
#include <zevrat/task/blake3.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace zevrat::tasks {
namespace {

    using task::TaskArgs;
    using task::TaskResult;
    using task::TaskUpdate;

    // Only the id and the name are set, the rest keeps its defaults. The affinity test below
    // expects the id `p1` in its text.
    store::Project sample_project()
    {
        store::Project project;
        project.id = "p1";
        project.name = "Demo";
        return project;
    }

    // One value of every registered type that has values.
    std::vector<std::shared_ptr<task::TaskValue const>> samples()
    {
        using namespace forms;
        store::Transcription transcription;
        // One segment with two tokens, each a text with its start and end. The times are binary
        // fractions, so they are held exactly.
        transcription.segments.push_back({ { { "hello", 0.5, 0.75 }, { "world", 1, 1.25 } } });
        // A few bytes are enough: the tests compare texts and never decode the picture.
        thumbnail::Thumbnail picture { thumbnail::Jpeg {}, { 255, 216, 255 }, 200, 113 };
        auto encoder = store::VideoEncoderKind::Hardware;
        // 28 values: eleven arguments, eleven results and the six updates that can have a value.
        // The other six update types are enumerations without variants, so no value of them can be
        // made. The order is free, since the names are compared as sets.
        std::vector<std::shared_ptr<task::TaskValue const>> out {
            std::make_shared<tasks::ExportVideoTaskArgs>(forms::ExportVideoTaskArgs { sample_project(), "/out/v.mp4", encoder }),
            std::make_shared<tasks::ExportVideoTaskResult>(),
            std::make_shared<tasks::ExportVideoTaskUpdate>(export_video_update::Progress { 1.5, 10 }),
            std::make_shared<tasks::CheckPermissionsTaskArgs>(),
            std::make_shared<tasks::CheckPermissionsTaskResult>(forms::CheckPermissionsTaskResult { true, false, true, true }),
            std::make_shared<tasks::RequestPermissionsTaskArgs>(request_permissions_args::Microphone {}),
            std::make_shared<tasks::RequestPermissionsTaskResult>(forms::RequestPermissionsTaskResult { true }),
            std::make_shared<tasks::ComputeWaveformTaskArgs>(forms::ComputeWaveformTaskArgs { "/m/a.mp4" }),
            std::make_shared<tasks::ComputeWaveformTaskResult>(forms::ComputeWaveformTaskResult { { 127, 127, 0, 255 } }),
            std::make_shared<tasks::ComputeThumbnailTaskArgs>(forms::ComputeThumbnailTaskArgs { "/m/a.mp4", 3 }),
            std::make_shared<tasks::ComputeThumbnailTaskResult>(forms::ComputeThumbnailTaskResult { picture }),
            std::make_shared<tasks::RecoverMediaTaskArgs>(forms::RecoverMediaTaskArgs { "/m/b.mp4" }),
            std::make_shared<tasks::RecoverMediaTaskResult>(forms::RecoverMediaTaskResult { 12.25 }),
            std::make_shared<tasks::RecoverMediaTaskUpdate>(recover_media_update::Progress { 0.5f }),
            std::make_shared<tasks::ExportTimelineTaskArgs>(forms::ExportTimelineTaskArgs { sample_project(), "/out" }),
            std::make_shared<tasks::ExportTimelineTaskResult>(forms::ExportTimelineTaskResult { "/out/Demo" }),
            std::make_shared<tasks::ExportTimelineTaskUpdate>(export_timeline_update::Progress { 0.8 }),
            std::make_shared<tasks::ExportRecordingsTaskArgs>(
                forms::ExportRecordingsTaskArgs { sample_project(), "/out", { true }, encoder }),
            std::make_shared<tasks::ExportRecordingsTaskResult>(forms::ExportRecordingsTaskResult { "/out/Demo 2" }),
            std::make_shared<tasks::ExportRecordingsTaskUpdate>(export_recordings_update::Progress { 0.25 }),
            std::make_shared<tasks::SourceThumbnailTaskArgs>(forms::SourceThumbnailTaskArgs { "screen:1" }),
            std::make_shared<tasks::SourceThumbnailTaskResult>(forms::SourceThumbnailTaskResult { { 137, 80, 78, 71 } }),
            std::make_shared<tasks::TranscribeMediaTaskArgs>(forms::TranscribeMediaTaskArgs { "/m/a.mp4", "/r/w.bin", "/r/v.onnx" }),
            std::make_shared<tasks::TranscribeMediaTaskResult>(forms::TranscribeMediaTaskResult { transcription }),
            std::make_shared<tasks::TranscribeMediaTaskUpdate>(transcribe_media_update::Progress { 0.42f }),
            std::make_shared<tasks::DevExportRenderTimelineTaskArgs>(
                forms::DevExportRenderTimelineTaskArgs { sample_project(), "/out/t.json" }),
            std::make_shared<tasks::DevExportRenderTimelineTaskResult>(),
            std::make_shared<tasks::VoidTaskUpdate>(),
        };
        return out;
    }

    // Reads `value`'s tagged JSON with the registry of its family.
    std::shared_ptr<task::TaskValue const> read_back(task::TaskValue const& value, json::Value const& tree)
    {
        // Generic because the three registries return pointers to different base types; all are
        // handed back as the common one. A failed read is recorded here with its text and gives
        // null, which the caller must check before using it.
        auto family = [&](auto const& registry) -> std::shared_ptr<task::TaskValue const> {
            auto read = registry.read(tree);
            EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
            return read ? std::shared_ptr<task::TaskValue const>(std::move(read).value()) : nullptr;
        };
        // The family is chosen by the value's C++ type, not by its name. Whatever is neither
        // arguments nor a result is read as an update.
        if (dynamic_cast<TaskArgs const*>(&value))
            return family(args_registry());
        if (dynamic_cast<TaskResult const*>(&value))
            return family(result_registry());
        return family(update_registry());
    }

    // Equal values write equal text; the declaration-order text is compared.
    std::string cache_text(task::TaskValue const& value) { return task::tagged_text(value).value(); }

    // Gives the keys as the tree holds them, neither sorted nor merged, so the order can be judged
    // by the caller.
    std::vector<std::string> keys_in_order(json::Value const& object)
    {
        std::vector<std::string> keys;
        for (auto const& member : object.as_object())
            keys.emplace_back(member.key.view());
        return keys;
    }

    // Sends each sample through both forms and measures what comes back by its cache text, which
    // stands in for an equality operator on the values. At the end the sampled names are held
    // against the registered ones.
    TEST(TaskValues, EveryRegistrationRoundTripsOnTheWireAndInCacheText)
    {
        std::set<std::string_view> sampled;
        for (auto const& value : samples()) {
            SCOPED_TRACE(value->type_name());
            // The set keeps views that are compared after the samples are gone, so type_name() has
            // to return text that outlives its value.
            sampled.insert(value->type_name());

            auto text = cache_text(*value);
            // The closing quote belongs to the expected start, so a longer name that merely begins
            // with the right one does not pass.
            EXPECT_TRUE(text.starts_with(R"({"type":")" + std::string(value->type_name()) + "\"")) << text;
            auto buffered = json::parse_buffered(text).value();
            auto from_cache = read_back(*value, buffered);
            // Stops the test here, as the next line dereferences the pointer.
            ASSERT_TRUE(from_cache);
            EXPECT_EQ(cache_text(*from_cache), text);

            auto wire = json::to_text(task::tagged_value(*value).value());
            auto keys = keys_in_order(json::parse_buffered(wire).value());
            // Only the outermost keys are checked. The order is by bytes, where capitals come
            // before small letters: `Progress` stands ahead of `type`, while `waveform` follows
            // it.
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << wire;
            auto from_wire = read_back(*value, json::parse(wire).value());
            ASSERT_TRUE(from_wire);
            // The wire text has another key order, so the value read from it is written as cache
            // text again and compared with the first one.
            EXPECT_EQ(cache_text(*from_wire), text);
            // typeid gives the dynamic type only for a reference to the object; asked about the
            // shared pointers it would give the same pointer type for every sample.
            task::TaskValue const& read = *from_wire;
            task::TaskValue const& sampled_value = *value;
            EXPECT_EQ(typeid(read), typeid(sampled_value));
        }
        // A registration added without a sample fails here.
        std::set<std::string_view> with_values;
        auto add = [&](auto registrations) {
            // All arguments and results count, but of the updates only those with values.
            // `ExportTimelineTaskUpdate` is kept, while `DevExportRenderTimelineTaskUpdate` starts
            // with `Dev` and is left out, as is `ComputeWaveformTaskUpdate`. An update type that
            // gains its first variant needs both a sample and a place in this condition, or the
            // sets differ.
            for (auto const& r : registrations)
                if (!r.name.ends_with("Update") || r.name == "VoidTaskUpdate" || r.name.starts_with("Export")
                    || r.name.starts_with("RecoverMedia") || r.name.starts_with("TranscribeMedia"))
                    with_values.insert(r.name);
        };
        add(args_registrations());
        add(result_registrations());
        add(update_registrations());
        EXPECT_EQ(sampled, with_values);
    }

    // Fixed texts catch what a round trip cannot: a change made alike in writer and reader would
    // still read back, yet no longer match texts written before it.
    TEST(TaskValues, ExactTextsOfTheForms)
    {
        struct Case {
            // A function rather than a value, so each sample is built inside the loop, just before
            // it is checked.
            std::function<std::shared_ptr<task::TaskValue const>()> make;
            std::string_view cache, wire;
        };
        // A variant without data is written with null, and a whole number in a floating field
        // keeps its fraction, 3 as `3.0`. `Screen` and `Progress` move ahead of `type` on the
        // wire; `waveform` sorts after it, so its two texts are the same.
        Case const cases[] = {
            { [] { return std::make_shared<tasks::CheckPermissionsTaskArgs>(); }, R"({"type":"CheckPermissionsTaskArgs"})",
                R"({"type":"CheckPermissionsTaskArgs"})" },
            { [] { return std::make_shared<tasks::RequestPermissionsTaskArgs>(forms::request_permissions_args::Screen {}); },
                R"({"type":"RequestPermissionsTaskArgs","Screen":null})", R"({"Screen":null,"type":"RequestPermissionsTaskArgs"})" },
            { [] { return std::make_shared<tasks::ExportVideoTaskUpdate>(forms::export_video_update::Progress { 3, 10.5 }); },
                R"({"type":"ExportVideoTaskUpdate","Progress":{"time":3.0,"total_time":10.5}})",
                R"({"Progress":{"time":3.0,"total_time":10.5},"type":"ExportVideoTaskUpdate"})" },
            { [] { return std::make_shared<tasks::RecoverMediaTaskUpdate>(forms::recover_media_update::Progress { 0.5f }); },
                R"({"type":"RecoverMediaTaskUpdate","Progress":0.5})", R"({"Progress":0.5,"type":"RecoverMediaTaskUpdate"})" },
            { [] { return std::make_shared<tasks::ComputeWaveformTaskResult>(forms::ComputeWaveformTaskResult { { 0, 255 } }); },
                R"({"type":"ComputeWaveformTaskResult","waveform":[0,255]})",
                R"({"type":"ComputeWaveformTaskResult","waveform":[0,255]})" },
            { [] { return std::make_shared<tasks::VoidTaskUpdate>(); }, R"({"type":"VoidTaskUpdate"})", R"({"type":"VoidTaskUpdate"})" },
        };
        for (auto const& c : cases) {
            auto value = c.make();
            SCOPED_TRACE(value->type_name());
            EXPECT_EQ(cache_text(*value), c.cache);
            EXPECT_EQ(json::to_text(task::tagged_value(*value).value()), c.wire);
        }
    }

    // Success comes back as the word `read`, so tables can list inputs that must be accepted
    // beside those that must fail.
    std::string read_error(std::string_view text)
    {
        // The buffered tree keeps the order of the keys and any repeated ones. The cases on
        // duplicate fields and on keys ahead of `type` depend on that.
        auto value = json::parse_buffered(text).value();
        auto type = value.find("type");
        // A missing `type`, or one that is not a string, leaves the name empty, and the text then
        // goes to the arguments registry.
        std::string name = type && type->kind() == json::Kind::String ? std::string(type->as_string()) : "";
        // Generic because each registry's read returns its own result type.
        auto fails = [](auto read) { return read ? std::string("read") : read.error().to_string(); };
        // Only the ending of the name is looked at, so a made-up name can be steered to a chosen
        // registry.
        if (name.ends_with("Update"))
            return fails(update_registry().read(value));
        if (name.ends_with("Result"))
            return fails(result_registry().read(value));
        return fails(args_registry().read(value));
    }

    TEST(TaskValues, ReadersFailWithTheirTexts)
    {
        struct Case {
            std::string_view input, expected;
        };
        // The cases fix which fault is named first as well as the wording: thumbnail arguments
        // with neither field report `path`, and those with a path report `time`. Variant names are
        // case sensitive, 256 is one past the largest u8, and a record may also come as an array,
        // which must then have all its elements.
        Case const cases[] = {
            { R"({"type":"ExportVideoTaskUpdate","Kind":{}})", "unknown variant `Kind`, expected `Progress`" },
            { R"({"type":"RequestPermissionsTaskArgs","microphone":null})",
                "unknown variant `microphone`, expected one of `Screen`, `Camera`, `Microphone`, `Accessibility`" },
            { R"({"type":"CheckPermissionsTaskUpdate","Progress":1})", "unknown variant `Progress`, there are no variants" },
            { R"({"type":"SourceThumbnailTaskUpdate"})", "expected enum SourceThumbnailTaskUpdate" },
            { R"({"type":"ComputeThumbnailTaskArgs","path":"/a"})", "missing field `time`" },
            { R"({"type":"ComputeThumbnailTaskArgs"})", "missing field `path`" },
            { R"({"type":"ComputeThumbnailTaskArgs","path":"/a","time":3})", "read" },
            { R"({"type":"ExportVideoTaskArgs","output_path":"/o","project":{}})", "missing field `id`" },
            { R"({"type":"ComputeWaveformTaskResult","waveform":[256]})",
                "invalid value: integer `256`, expected u8" },
            { R"({"type":"ComputeThumbnailTaskResult","thumbnail":{"format":"jpeg","bytes":[],"width":1,"height":1}})",
                "unknown variant `jpeg`, expected `Jpeg`" },
            { R"({"type":"ComputeThumbnailTaskResult","thumbnail":["Jpeg",[],1]})",
                "invalid length 3, expected struct Thumbnail with 4 elements" },
            { R"({"type":"TranscribeMediaTaskResult","transcription":{"segments":[{"tokens":[{"text":"a","text":"a","start":0,"end":1}]}]}})",
                "duplicate field `text`" },
            { R"({"type":"ExportVideoTaskResult","extra":[1,2]})", "read" },
            { R"({"type":"ExportVideoTaskArgs"})", "missing field `project`" },
        };
        for (auto const& c : cases) {
            // Names the input in a failure message, as all cases share the one check below.
            SCOPED_TRACE(c.input);
            EXPECT_EQ(read_error(c.input), c.expected);
        }
    }

    // With `type` first an enumeration reads its variant from the next key; a
    // key after that is left unread and fails the read (counting every key),
    // while keys ahead of `type` are handed over together and refused as more
    // than one. A record skips what it does not know in either order.
    TEST(TaskValues, KeysAnEnumerationLeavesUnreadFailTheRead)
    {
        struct Case {
            std::string_view input, expected;
        };
        // The length counts `type` and repeated keys as well: `type`, `Progress` and `extra` make
        // 3, and so do `type` and two `Progress`. In the second case `type`, `Screen`, `Camera`
        // and `x` make 4, although reading stopped after `Screen`.
        Case const cases[] = {
            { R"({"type":"ExportVideoTaskUpdate","Progress":{"time":1,"total_time":2},"extra":1})",
                "invalid length 3, expected fewer elements in map" },
            { R"({"type":"RequestPermissionsTaskArgs","Screen":null,"Camera":null,"x":0})",
                "invalid length 4, expected fewer elements in map" },
            { R"({"type":"RecoverMediaTaskUpdate","Progress":0.5,"Progress":0.5})",
                "invalid length 3, expected fewer elements in map" },
            // The variant is read before the keys after it are counted.
            { R"({"type":"ExportVideoTaskUpdate","Kind":{},"extra":1})", "unknown variant `Kind`, expected `Progress`" },
            { R"({"type":"RecoverMediaTaskUpdate","Progress":"half","extra":1})",
                "invalid type: string \"half\", expected f32" },
            { R"({"type":"CheckPermissionsTaskUpdate","Progress":1,"extra":1})",
                "unknown variant `Progress`, there are no variants" },
            { R"({"extra":1,"type":"ExportVideoTaskUpdate","Progress":{"time":1,"total_time":2}})",
                "invalid value: map, expected map with a single key" },
            { R"({"type":"RequestPermissionsTaskArgs","Screen":null})", "read" },
            { R"({"type":"ComputeWaveformTaskArgs","path":"/a","extra":1})", "read" },
            { R"({"extra":1,"type":"ComputeWaveformTaskArgs","path":"/a"})", "read" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.input);
            EXPECT_EQ(read_error(c.input), c.expected);
        }
    }

    // With `VoidTaskUpdate` the update family has twelve names.
    TEST(TaskValues, FamiliesKnowOnlyTheirOwnNames)
    {
        // One arguments type and one result type for each of the eleven kinds. A new kind changes
        // both counts and the list of names below.
        EXPECT_EQ(args_registry().names().size(), 11u);
        EXPECT_EQ(result_registry().names().size(), 11u);
        // The invented name ends in `Update`, so read_error hands it to the update registry, whose
        // message lists every name it knows in alphabetical order.
        EXPECT_EQ(read_error(R"({"type":"ExportVideoTaskArgs!Update"})"),
            "unknown variant `ExportVideoTaskArgs!Update`, expected one of `CheckPermissionsTaskUpdate`, "
            "`ComputeThumbnailTaskUpdate`, `ComputeWaveformTaskUpdate`, `DevExportRenderTimelineTaskUpdate`, "
            "`ExportRecordingsTaskUpdate`, `ExportTimelineTaskUpdate`, `ExportVideoTaskUpdate`, `RecoverMediaTaskUpdate`, "
            "`RequestPermissionsTaskUpdate`, `SourceThumbnailTaskUpdate`, `TranscribeMediaTaskUpdate`, `VoidTaskUpdate`");
        // Asks the result registry directly, since read_error would pick the arguments registry by
        // the name's ending and the read would be of the right family.
        auto as_result = result_registry().read(json::parse(R"({"type":"ExportVideoTaskArgs"})").value());
        ASSERT_FALSE(as_result);
        // Only the start of the list is compared, enough to show that it holds result names.
        EXPECT_TRUE(as_result.error().to_string().starts_with("unknown variant `ExportVideoTaskArgs`, expected one of "
                                                              "`CheckPermissionsTaskResult`,"));
    }

    TEST(TaskValues, KindTableRowsAndTheirConstants)
    {
        std::vector<std::string_view> kinds;
        for (auto const& row : task_kinds())
            kinds.push_back(row.kind);
        // The order matters as well as the names: the checks below and run_row address rows by
        // index, with `export_video` at 0 and `dev_export_render_timeline` at 10.
        EXPECT_EQ(kinds,
            (std::vector<std::string_view> { "export_video", "check_permissions", "request_permissions", "compute_waveform",
                "compute_thumbnail", "recover_media", "export_timeline", "export_recordings", "source_thumbnail",
                "transcribe_media", "dev_export_render_timeline" }));
        auto const* dev = task::find_task_kind(task_kinds(), "dev_export_render_timeline");
        // Compares addresses: the lookup must return the row of the table itself, not a copy.
        ASSERT_EQ(dev, &task_kinds()[10]);
        EXPECT_EQ(dev->mode[0], 1);
        EXPECT_EQ(dev->mode[1], 1);
        EXPECT_EQ(task_kinds()[0].mode[1], 0);
        // Names match exactly; a capital letter or a trailing space finds nothing and gives null.
        EXPECT_EQ(task::find_task_kind(task_kinds(), "Export_video"), nullptr);
        EXPECT_EQ(task::find_task_kind(task_kinds(), "export_video "), nullptr);

        // Checked while compiling, so changing one of these constants stops the build of this test
        // rather than failing a run.
        static_assert(check_permissions::CheckPermissionsTask::poisonous);
        static_assert(!export_video::ExportVideoTask::poisonous);
        static_assert(compute_waveform::ComputeWaveformTask::cacheable && compute_thumbnail::ComputeThumbnailTask::cacheable);
        static_assert(!recover_media::RecoverMediaTask::cacheable);
        static_assert(transcribe_media::TranscribeMediaTask::max_concurrency == 1);
        static_assert(compute_thumbnail::ComputeThumbnailTask::max_concurrency == 2);
        static_assert(export_recordings::ExportRecordingsTask::max_concurrency == 4);
    }

    // Runs row `row` of the kind table on `args` to its end.
    task::TaskOutcome run_row(std::size_t row, std::unique_ptr<TaskArgs const> args)
    {
        // The request takes over the arguments and is shared with the coroutine, which may hold it
        // for as long as it runs.
        auto request = std::make_shared<task::TaskRequest>();
        request->id = 1;
        request->kind = task_kinds()[row].kind;
        request->args = std::move(args);
        asio::io_context context;
        std::optional<task::TaskOutcome> outcome;
        // The task gets a null context, so this helper suits only runs that end before they need
        // one, such as those that refuse their arguments. Capturing locals by reference works
        // because run() below returns before they go out of scope.
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> { outcome = co_await task_kinds()[row].run(nullptr, request); },
            asio::detached);
        // Drives the coroutine on this thread and returns when no work is left.
        context.run();
        // A detached coroutine drops an exception that escapes it. The outcome is then still
        // empty, and value() throws here instead of passing on a made-up result.
        return outcome.value();
    }

    TEST(TaskValues, ArgumentsOfAnotherKindFailAtOnce)
    {
        // Row 0 is `export_video`, given the arguments of another kind. The error must name the
        // kind of the row, not the type of the arguments.
        auto mismatched = run_row(0, std::make_unique<tasks::CheckPermissionsTaskArgs>());
        EXPECT_EQ(std::get<task::TaskError>(mismatched), task::TaskError::other("Invalid task arguments for task 'export_video'"));
    }

    TEST(TaskValues, HashesAndAffinitiesOfRealArguments)
    {
        tasks::CheckPermissionsTaskArgs check;
        // The request hash is taken over the kind, a colon and the hash of the arguments.
        // Arguments without fields count as `{}`, so the `type` tag of the cache text is not part
        // of it.
        EXPECT_EQ(task::request_hash("check_permissions", check).value(),
            task::blake3_hex("check_permissions:" + task::blake3_hex("{}")));

        tasks::RequestPermissionsTaskArgs screen(forms::request_permissions_args::Screen {});
        // A variant without data is hashed as its quoted name alone, not as the object with null
        // that the cache text shows.
        EXPECT_EQ(screen.hash().value(), task::blake3_hex("\"Screen\""));

        tasks::ComputeWaveformTaskArgs waveform(forms::ComputeWaveformTaskArgs { "/m/a.mp4" });
        tasks::RecoverMediaTaskArgs recover(forms::RecoverMediaTaskArgs { "/m/a.mp4" });
        // Both hold nothing but the same path, so their own hashes agree. Only the kind, added by
        // request_hash, tells the two requests apart.
        EXPECT_EQ(waveform.hash().value(), recover.hash().value());
        EXPECT_NE(task::request_hash("compute_waveform", waveform).value(), task::request_hash("recover_media", recover).value());

        tasks::ExportVideoTaskArgs video(forms::ExportVideoTaskArgs { sample_project(), "/o.mp4", {} });
        // The project enters by its id; neither its name nor the output path shows up in the
        // affinity.
        EXPECT_EQ(video.affinity().debug(), R"({"export_video": "true", "project": "p1"})");
        EXPECT_EQ(waveform.affinity().debug(), R"({"compute_waveform": "/m/a.mp4"})");
        // The byte FF occurs nowhere in valid UTF-8. The affinity holds text, so the byte is
        // replaced there by U+FFFD, which is EF BF BD in UTF-8.
        tasks::ComputeThumbnailTaskArgs bad_path(forms::ComputeThumbnailTaskArgs { std::string("/m/\xff.mp4"), 0 });
        EXPECT_EQ(bad_path.affinity().entries().at("compute_thumbnail"), "/m/\xEF\xBF\xBD.mp4");
        EXPECT_EQ(screen.affinity().debug(), R"({"request_permissions": "true"})");

        // A path that is not UTF-8 is hashed by its bytes, not as the text
        // it is shown as.
        auto hash = bad_path.hash();
        // Hashing can fail, so the test stops with the error's text before value() is used below.
        ASSERT_TRUE(hash) << hash.error().to_string();
        // This path really contains U+FFFD, the character the bad byte is shown as. The two look
        // alike as text but name different files, so their hashes must differ.
        tasks::ComputeThumbnailTaskArgs shown(forms::ComputeThumbnailTaskArgs { std::string("/m/\xEF\xBF\xBD.mp4"), 0 });
        EXPECT_NE(hash.value(), shown.hash().value());
    }

}
}
