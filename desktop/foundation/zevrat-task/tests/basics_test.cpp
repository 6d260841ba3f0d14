/*
 * Checks the plain value types, the argument and request digests, and the typed layer that runs
 * and downcasts type-erased tasks. Most tests compare exact texts, since error messages, summaries
 * and digests are what callers see. The typed tests drive ExportTask through its static script,
 * which each test sets before a body may run. Only the id test needs a manager and several
 * threads.
 */
#include "fake_tasks.hpp"

#include <zevrat/task/manager.hpp>

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

using namespace zevrat;
using namespace zevrat::task;
using namespace zevrat::task::testing;

namespace {

// Arguments written as a bare JSON string (the permission kinds' form).
struct VariantArgs : FieldsValue<TaskArgs> {
    VariantArgs()
        : FieldsValue("RequestPermissionsTaskArgs", {})
    {
    }
    // Only the text form is replaced, which is the one TaskArgs::hash digests; the ValueSink form
    // is still the inherited empty object.
    void write(json::TextSink& sink) const override { sink.string("Screen"); }
    TaskAffinity affinity() const override { return TaskAffinity::from_pairs({ { "request_permissions", "true" } }); }
};

struct PathArgs : FieldsValue<TaskArgs> {
    explicit PathArgs(std::string path)
        : FieldsValue("ComputeWaveformTaskArgs", { { "path", std::move(path) } })
    {
    }
    TaskAffinity affinity() const override { return {}; }
};

}

TEST(TaskBasics, SummaryNamesKindIdPriorityAndHash)
{
    TaskRequest request;
    request.id = 12;
    request.kind = "export_video";
    request.priority = TaskPriority::High;
    // A request without a computed hash still prints the field, with nothing after the equals
    // sign.
    EXPECT_EQ(request.summary(), "[kind=export_video, id=12, priority=High, hash=]");
    request.hash = std::string(64, 'a');
    EXPECT_EQ(request.summary(), "[kind=export_video, id=12, priority=High, hash=" + std::string(64, 'a') + "]");
}

TEST(TaskBasics, PrioritiesOrderByUrgency)
{
    EXPECT_TRUE(more_urgent(TaskPriority::Critical, TaskPriority::High));
    EXPECT_TRUE(more_urgent(TaskPriority::Low, TaskPriority::Background));
    // The order is strict, so a priority is not more urgent than itself.
    EXPECT_FALSE(more_urgent(TaskPriority::Normal, TaskPriority::Normal));
    EXPECT_FALSE(more_urgent(TaskPriority::Background, TaskPriority::Critical));
    EXPECT_EQ(priority_name(TaskPriority::Background), "Background");
}

TEST(TaskBasics, ErrorTextsAndRecognitionInsideAnError)
{
    struct Case {
        TaskError error;
        std::string_view display, debug;
    };
    // The empty message leaves "other " with its trailing space, exactly the 6 characters that
    // task_error_of strips, and must come back as an empty message. The quoted one shows that the
    // text is recovered without its escapes.
    Case const cases[] = {
        { TaskError::cancelled(), "cancelled", "Cancelled" },
        { TaskError::busy(), "busy", "Busy" },
        { TaskError::crashed(), "crashed", "Crashed" },
        { TaskError::other(""), "other ", R"(Other(""))" },
        { TaskError::other("disk \"full\""), "other disk \"full\"", R"(Other("disk \"full\""))" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        auto wrapped = to_error(c.error);
        EXPECT_EQ(wrapped.message(), c.display);
        EXPECT_EQ(task_error_of(wrapped), c.error);
        // Still found under the caller's own context.
        EXPECT_EQ(task_error_of(wrapped.context("Export failed")), c.error);
    }
    // The display text alone is not enough: with no cause there is no marker to recognise.
    EXPECT_EQ(task_error_of(Error("cancelled")), std::nullopt);
    // Built by hand without to_error. The walk passes "y" and "x", whose causes have causes
    // themselves, and matches at "cancelled" above the root marker.
    EXPECT_EQ(task_error_of(Error("task error Cancelled").context("cancelled").context("x").context("y")),
        TaskError::cancelled());
    // `other` keeps the outermost message only.
    EXPECT_EQ(TaskError::other(Error("root").context("outer")), TaskError::other("outer"));
}

TEST(TaskBasics, AffinityIsAnOrderedMap)
{
    auto a = TaskAffinity::from_pairs({ { "project", "p1" }, { "export_video", "true" } });
    auto b = TaskAffinity::from_pairs({ { "export_video", "true" }, { "project", "p1" } });
    // The pairs are given in opposite orders, so equality shows that insertion order is not kept.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.debug(), R"({"export_video": "true", "project": "p1"})");
    // The second value for "k" overwrites the first.
    auto replaced = TaskAffinity::from_pairs({ { "k", "first" }, { "k", "second" } });
    EXPECT_EQ(replaced.debug(), R"({"k": "second"})");
    EXPECT_EQ(TaskAffinity::from_pairs({}).debug(), "{}");
    EXPECT_NE(a, TaskAffinity::from_pairs({ { "export_video", "true" }, { "project", "p2" } }));
}

TEST(TaskBasics, PageIdsBelowZeroAreRefused)
{
    EXPECT_EQ(task_request_id_from_i32(7).value(), 7u);
    EXPECT_TRUE(task_request_id_from_i32(-1).is_error());
}

// Requests created from three threads at once get the ids 1, 2 and 3.
TEST(TaskBasics, ConcurrentIdsAreOneTwoThree)
{
    auto runtime = test_support::multi_thread(3);
    auto manager = TaskManager::spawn(runtime->executor(), nullptr, {});
    // The manager is passed as a parameter, not captured: a coroutine copies its parameters into
    // its frame, while captures stay in the lambda object, which may be gone when the coroutine
    // resumes.
    auto ids = runtime->block_on([](TaskManager manager) -> asio::awaitable<std::vector<TaskRequestId>> {
        auto executor = co_await asio::this_coro::executor;
        auto create = [](TaskManager manager) -> asio::awaitable<TaskRequestId> {
            auto request = co_await manager.create_request<ExportTask>(ProjectArgs("p"), TaskPriority::Normal);
            // A failed creation becomes id 0, which then fails the comparison with 1, 2 and 3.
            co_return request ? (*request)->id : 0;
        };
        // All three are spawned before the first join, so that the creations can overlap.
        std::vector<rt::JoinHandle<TaskRequestId>> handles;
        for (int i = 0; i < 3; ++i)
            handles.push_back(rt::spawn(executor, "id", create(manager)));
        std::vector<TaskRequestId> out;
        for (auto& handle : handles)
            out.push_back((co_await handle.join()).value());
        co_return out;
    }(manager));
    // The handles are joined in spawn order, but which of them got which id is up to the threads.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<TaskRequestId> { 1, 2, 3 }));
}

TEST(TaskHashes, DigestsOfTheArgumentsAndTheRequest)
{
    struct EmptyArgs : FieldsValue<TaskArgs> {
        EmptyArgs()
            : FieldsValue("CheckPermissionsTaskArgs", {})
        {
        }
        TaskAffinity affinity() const override { return {}; }
    };
    EmptyArgs empty;
    // With no fields the object is written as "{}", so that is the text digested.
    EXPECT_EQ(empty.hash().value(), blake3_hex("{}"));
    // A request digest covers the kind, a colon and the hex digest of the arguments, not their
    // JSON.
    EXPECT_EQ(request_hash("check_permissions", empty).value(), blake3_hex("check_permissions:" + blake3_hex("{}")));

    VariantArgs screen;
    // The quotes are part of the digested text: 6 letters and 2 quotes make 8 bytes.
    EXPECT_EQ(screen.hash().value(), blake3_hex("\"Screen\""));
    EXPECT_EQ(std::string_view("\"Screen\"").size(), 8u);

    // The same arguments under two kinds: equal digests, different requests.
    PathArgs path("/media/a.mp4");
    EXPECT_EQ(path.hash().value(), blake3_hex(R"({"path":"/media/a.mp4"})"));
    auto waveform = request_hash("compute_waveform", path).value();
    auto recover = request_hash("recover_media", path).value();
    EXPECT_NE(waveform, recover);
    // A separate object with the same path gives the same digest, which is what lets equal
    // requests be found by hash.
    EXPECT_EQ(waveform, request_hash("compute_waveform", PathArgs("/media/a.mp4")).value());
    EXPECT_EQ(waveform.size(), 64u);
}

TEST(TypedTasks, ErasedRunChecksTheArgumentTypeAndPassesErrorsThrough)
{
    auto runtime = test_support::current_thread();
    // Builds a fresh request for each call, as the arguments are moved into it. The context is
    // null because ExportTask::run ignores it.
    auto run = [&](std::unique_ptr<TaskArgs const> args) {
        auto request = std::make_shared<TaskRequest>();
        request->kind = "export_video";
        request->args = std::move(args);
        return runtime->block_on(run_erased<ExportTask>(nullptr, std::move(request)));
    };
    bool entered = false;
    ExportTask::script = [&](ProjectArgs const&) -> TaskBodyOutcome<NumberResult> {
        entered = true;
        return NumberResult(5);
    };
    // The type check comes before the body, so the script must not have been entered.
    auto wrong = run(std::make_unique<OtherArgs>());
    EXPECT_EQ(std::get<TaskError>(wrong), TaskError::other("Invalid task arguments for task 'export_video'"));
    EXPECT_FALSE(entered);

    auto ok = run(std::make_unique<ProjectArgs>("p1"));
    EXPECT_EQ(dynamic_cast<NumberResult const&>(*std::get<SharedTaskResult>(ok)).value, 5);

    // This also replaces the script that refers to the local `entered`; the static outlives the
    // test and must not keep that reference.
    ExportTask::script = [](ProjectArgs const&) -> TaskBodyOutcome<NumberResult> { return TaskError::cancelled(); };
    EXPECT_EQ(std::get<TaskError>(run(std::make_unique<ProjectArgs>("p1"))), TaskError::cancelled());
}

TEST(TypedTasks, DowncastsNameTheKindOrTheTaskType)
{
    // The result error names the kind, while the update error below names the C++ task type with
    // "::Update" added.
    auto wrong_result = downcast_result<ExportTask>(std::make_shared<OtherResult>());
    EXPECT_EQ(wrong_result.error().to_string(), "Executor returned a result of unexpected type for task export_video");
    auto copy = downcast_result<ExportTask>(std::make_shared<NumberResult>(3));
    EXPECT_EQ(copy.value()->value, 3);

    // Only the dynamic type matters here, so both writers stay empty.
    struct OtherUpdate : TaskUpdate {
        std::string_view type_name() const override { return "TranscribeMediaTaskUpdate"; }
        void write(json::TextSink&) const override { }
        void write(json::ValueSink&) const override { }
    };
    auto wrong_update = downcast_update<ExportTask>(std::make_shared<OtherUpdate>());
    EXPECT_EQ(wrong_update.error().to_string(),
        "update is not of type zevrat::tasks::export_video::ExportVideoTask::Update");
    EXPECT_EQ(downcast_update<ExportTask>(std::make_shared<ProgressUpdate>(2.5)).value().time, 2.5);
}

TEST(TypedTasks, KindLookupIsByteExact)
{
    TaskDescriptor const rows[] = { descriptor_of<ExportTask>(), descriptor_of<CachedTask>(1) };
    // Compares addresses: the lookup returns the row in the table itself, not a copy.
    EXPECT_EQ(find_task_kind(rows, "export_video"), &rows[0]);
    EXPECT_EQ(find_task_kind(rows, "compute_waveform")->mode[1], 1);
    EXPECT_EQ(find_task_kind(rows, "Export_video"), nullptr);
    // One trailing space makes 13 characters against 12, so neither trimming nor prefix matching
    // is allowed.
    EXPECT_EQ(find_task_kind(rows, "export_video "), nullptr);
}
