/*
 * Checks how a registry turns a JSON object tagged by its `type` member into a task value, down to
 * the exact wording of each error, and that values written in tagged form read back equal. Two
 * tables pair type names with reader functions: the argument readers build real values, while both
 * update readers always end in an error. One helper parses a text, picks the registry from the
 * ending of `type` and gives back a string to compare.
 */
#include "fake_tasks.hpp"

#include <zevrat/json/value.hpp>
#include <zevrat/task/registry.hpp>

#include <gtest/gtest.h>

using namespace zevrat;
using namespace zevrat::task;
using namespace zevrat::task::testing;

namespace {

// Reads any object of string members into a FieldsValue of the given name.
template<std::string_view const& Name> Result<std::unique_ptr<TaskArgs>> read_fields(json::Value const& members)
{
    // These are later compared with the fields of the value that was written, so the `type` tag
    // must not be among the members that arrive here.
    std::vector<std::pair<std::string, std::string>> fields;
    for (auto const& m : members.as_object()) {
        // One member that is not a string fails the whole read; nothing is converted or skipped.
        if (m.value.kind() != json::Kind::String)
            return Error("field must be a string");
        fields.emplace_back(std::string(m.key.view()), std::string(m.value.as_string()));
    }
    struct Args : FieldsValue<TaskArgs> {
        using FieldsValue::FieldsValue;
        TaskAffinity affinity() const override { return {}; }
    };
    return std::unique_ptr<TaskArgs>(std::make_unique<Args>(Name, std::move(fields)));
}

// The stringised name keeps the constant and its text identical. A named constant is needed
// because `read_fields` takes its name as a reference template parameter, which cannot bind to a
// string literal.
#define NAME(n) constexpr std::string_view n = #n;
NAME(CheckPermissionsTaskArgs)
NAME(ComputeThumbnailTaskArgs)
NAME(ComputeWaveformTaskArgs)
NAME(DevExportRenderTimelineTaskArgs)
NAME(ExportRecordingsTaskArgs)
NAME(ExportTimelineTaskArgs)
NAME(ExportVideoTaskArgs)
NAME(RecoverMediaTaskArgs)
NAME(RequestPermissionsTaskArgs)
NAME(SourceThumbnailTaskArgs)
NAME(TranscribeMediaTaskArgs)
#undef NAME

// In no particular order: the registry sorts the names for its messages.
TaskRegistration<TaskArgs> const args_registrations[] = {
    { ExportVideoTaskArgs, &read_fields<ExportVideoTaskArgs> },
    { CheckPermissionsTaskArgs, &read_fields<CheckPermissionsTaskArgs> },
    { TranscribeMediaTaskArgs, &read_fields<TranscribeMediaTaskArgs> },
    { ComputeThumbnailTaskArgs, &read_fields<ComputeThumbnailTaskArgs> },
    { ComputeWaveformTaskArgs, &read_fields<ComputeWaveformTaskArgs> },
    { DevExportRenderTimelineTaskArgs, &read_fields<DevExportRenderTimelineTaskArgs> },
    { ExportRecordingsTaskArgs, &read_fields<ExportRecordingsTaskArgs> },
    { ExportTimelineTaskArgs, &read_fields<ExportTimelineTaskArgs> },
    { RecoverMediaTaskArgs, &read_fields<RecoverMediaTaskArgs> },
    { RequestPermissionsTaskArgs, &read_fields<RequestPermissionsTaskArgs> },
    { SourceThumbnailTaskArgs, &read_fields<SourceThumbnailTaskArgs> },
};

Result<std::unique_ptr<TaskUpdate>> read_progress(json::Value const& members)
{
    // The inputs below fail at this check, having either no member or two members besides `type`.
    ZV_TRY_VOID(check_enum_members("ExportVideoTaskUpdate", members));
    return Error("not reached in these tests");
}
Result<std::unique_ptr<TaskUpdate>> read_nothing(json::Value const& members)
{
    return no_variants_error("ComputeWaveformTaskUpdate", members);
}
// The repeated name makes reading that tag fail as non-unique. Building the registry still
// succeeds, and the other tag in the same table keeps its own errors.
TaskRegistration<TaskUpdate> const update_registrations[] = {
    { "ExportVideoTaskUpdate", &read_progress },
    { "ComputeWaveformTaskUpdate", &read_nothing },
    { "ComputeWaveformTaskUpdate", &read_nothing },
};

// Gives the error's text, or the type name when arguments read successfully, so a passing input
// fits the same table of cases.
std::string read_error(std::string_view text)
{
    static TaskValueRegistry<TaskArgs> const args("TaskArgs", args_registrations);
    static TaskValueRegistry<TaskUpdate> const updates("TaskUpdate", update_registrations);
    auto value = json::parse(text).value();
    auto type = value.find("type");
    // The kind is tested before `as_string`, so a `type` of 3 falls through to the argument
    // registry, as do an array, null and a missing `type`. Hence their messages speak of TaskArgs.
    bool update = type && type->kind() == json::Kind::String && type->as_string().ends_with("Update");
    // `error()` is taken without asking whether the read succeeded, which holds only while every
    // registered update reader fails.
    if (update)
        return updates.read(value).error().to_string();
    auto read = args.read(value);
    return read ? std::string(read.value()->type_name()) : read.error().to_string();
}

}

TEST(TaskRegistry, ReadErrorsNameWhatWasExpected)
{
    struct Case {
        std::string_view input, expected;
    };
    Case const cases[] = {
        { R"({"project":"p","type":"ExportVideoTaskArgs"})", "ExportVideoTaskArgs" },
        { R"({"type":"ExportVideoTaskResult"})",
            "unknown variant `ExportVideoTaskResult`, expected one of `CheckPermissionsTaskArgs`, "
            "`ComputeThumbnailTaskArgs`, `ComputeWaveformTaskArgs`, `DevExportRenderTimelineTaskArgs`, "
            "`ExportRecordingsTaskArgs`, `ExportTimelineTaskArgs`, `ExportVideoTaskArgs`, `RecoverMediaTaskArgs`, "
            "`RequestPermissionsTaskArgs`, `SourceThumbnailTaskArgs`, `TranscribeMediaTaskArgs`" },
        { R"({"type":3})", "invalid type: integer `3`, expected dyn TaskArgs" },
        { R"([1])", "invalid type: sequence, expected dyn TaskArgs" },
        { R"(null)", "invalid type: null, expected dyn TaskArgs" },
        { R"({"Type":"ExportVideoTaskArgs"})", "missing field `type`" },
        { R"({"type":"ExportVideoTaskUpdate"})", "expected enum ExportVideoTaskUpdate" },
        { R"({"A":{},"B":{},"type":"ExportVideoTaskUpdate"})", "invalid value: map, expected map with a single key" },
        { R"({"Progress":{},"type":"ComputeWaveformTaskUpdate"})",
            "non-unique tag of dyn TaskUpdate: \"ComputeWaveformTaskUpdate\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_error(c.input), c.expected);
    }
    // Called directly, because through the registry the duplicate tag is reported before
    // `read_nothing` could give this message.
    EXPECT_EQ(no_variants_error("ComputeWaveformTaskUpdate", json::parse(R"({"Progress":1})").value()).to_string(),
        "unknown variant `Progress`, there are no variants");
}

// The cache file keeps `type` first and the declaration order; the wire tree
// sorts its keys; both read back to the same value.
TEST(TaskRegistry, TaggedFormsRoundTrip)
{
    TaskValueRegistry<TaskArgs> const registry("TaskArgs", args_registrations);
    ProjectArgs args("p1");
    EXPECT_EQ(tagged_text(args).value(), R"({"type":"ExportVideoTaskArgs","project":"p1"})");
    auto tree = tagged_value(args).value();
    EXPECT_EQ(json::to_text(tree), R"({"project":"p1","type":"ExportVideoTaskArgs"})");
    for (auto const& text : { tagged_text(args).value(), json::to_text(tree) }) {
        auto back = registry.read(json::parse(text).value()).value();
        // A cast to a reference throws if the reader built some other type, which fails the test.
        auto const& fields = dynamic_cast<FieldsValue<TaskArgs> const&>(*back).fields();
        EXPECT_EQ(back->type_name(), "ExportVideoTaskArgs");
        EXPECT_EQ(fields, args.fields());
    }

    OtherArgs no_fields;
    EXPECT_EQ(tagged_text(no_fields).value(), R"({"type":"ExportTimelineTaskArgs"})");

    // Writes itself as a bare string instead of an object. The tagged form then makes that string
    // a member with a null value beside `type`.
    struct Screen : FieldsValue<TaskArgs> {
        Screen()
            : FieldsValue("RequestPermissionsTaskArgs", {})
        {
        }
        void write(json::TextSink& sink) const override { sink.string("Screen"); }
        void write(json::ValueSink& sink) const override { sink.string("Screen"); }
        TaskAffinity affinity() const override { return {}; }
    };
    EXPECT_EQ(tagged_text(Screen()).value(), R"({"type":"RequestPermissionsTaskArgs","Screen":null})");
    // Sorted keys put `Screen` first here, since an upper-case S orders before a lower-case t.
    EXPECT_EQ(json::to_text(tagged_value(Screen()).value()), R"({"Screen":null,"type":"RequestPermissionsTaskArgs"})");
}
