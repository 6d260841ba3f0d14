/*
 * Supplies argument, result and update types plus two task types that the tests can steer.
 * FieldsValue writes string fields as a JSON object for whichever base it is given, and the
 * argument classes build on it. ExportTask ties the types together and takes its outcome from a
 * static script, while CachedTask reuses it under another kind with caching on.
 */
#pragma once

// Small typed tasks for the framework's tests: hand-written values that write
// the same JSON as the real task types would.

#include <zevrat/task/typed.hpp>

namespace zevrat::task::testing {

// A value whose own form is an object of string fields, in the given order.
template<typename Family> class FieldsValue : public Family {
public:
    // The type name is only viewed, not copied, so its text must outlive the object; a string
    // literal does.
    FieldsValue(std::string_view type_name, std::vector<std::pair<std::string, std::string>> fields)
        : m_type_name(type_name)
        , m_fields(std::move(fields))
    {
    }
    std::string_view type_name() const override { return m_type_name; }
    // A virtual function cannot be a template, so both overloads forward to write_to, which keeps
    // the two forms the same.
    void write(json::TextSink& sink) const override { write_to(sink); }
    void write(json::ValueSink& sink) const override { write_to(sink); }

    std::vector<std::pair<std::string, std::string>> const& fields() const { return m_fields; }

private:
    template<typename Sink> void write_to(Sink& sink) const
    {
        sink.begin_object();
        // Fields are written in vector order, not sorted, and that order is part of the text that
        // TaskArgs::hash digests.
        for (auto const& [key, value] : m_fields) {
            sink.key(key);
            sink.string(value);
        }
        sink.end_object();
    }
    std::string_view m_type_name;
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// Arguments whose affinity is the kind alone, or the kind and a project.
class ProjectArgs : public FieldsValue<TaskArgs> {
public:
    explicit ProjectArgs(std::string project, std::string kind = "export_video")
        : FieldsValue("ExportVideoTaskArgs", { { "project", project } })
        , m_kind(std::move(kind))
        , m_project(std::move(project))
    {
    }
    // The kind shows up in the affinity only. It is not a JSON field, so arguments that differ
    // just in kind have equal digests.
    TaskAffinity affinity() const override { return TaskAffinity::from_pairs({ { m_kind, "true" }, { "project", m_project } }); }

private:
    std::string m_kind;
    std::string m_project;
};

class OtherArgs : public FieldsValue<TaskArgs> {
public:
    OtherArgs()
        : FieldsValue("ExportTimelineTaskArgs", {})
    {
    }
    TaskAffinity affinity() const override { return {}; }
};

struct NumberResult : TaskResult {
    int value = 0;
    explicit NumberResult(int v)
        : value(v)
    {
    }
    std::string_view type_name() const override { return "ExportVideoTaskResult"; }
    void write(json::TextSink& sink) const override { sink.u64(std::uint64_t(value)); }
    void write(json::ValueSink& sink) const override { sink.u64(std::uint64_t(value)); }
};

// Shares no type with NumberResult, so it serves as the wrong result in downcast and cache tests.
struct OtherResult : TaskResult {
    std::string_view type_name() const override { return "ExportRecordingsTaskResult"; }
    void write(json::TextSink& sink) const override { sink.null(); }
    void write(json::ValueSink& sink) const override { sink.null(); }
};

struct ProgressUpdate : TaskUpdate {
    double time = 0;
    explicit ProgressUpdate(double t)
        : time(t)
    {
    }
    std::string_view type_name() const override { return "ExportVideoTaskUpdate"; }
    void write(json::TextSink& sink) const override { sink.f64(time); }
    void write(json::ValueSink& sink) const override { sink.f64(time); }
};

// Bodies answer from `script`: a number, or a TaskError.
struct ExportTask {
    static constexpr std::string_view kind = "export_video";
    static constexpr std::string_view type_name = "zevrat::tasks::export_video::ExportVideoTask";
    static constexpr std::uint64_t max_concurrency = 4;
    static constexpr bool poisonous = false;
    static constexpr bool cacheable = false;
    using Args = ProjectArgs;
    using Result = NumberResult;
    using Update = ProgressUpdate;

    // One script is shared by all tests and also by CachedTask. It must be set before a body runs,
    // because calling an empty std::function throws.
    static inline std::function<TaskBodyOutcome<Result>(Args const&)> script;
    // The arguments are held by reference, so the caller keeps them alive until the coroutine has
    // finished.
    static asio::awaitable<TaskBodyOutcome<Result>> run(Args const& args, SharedTaskContext)
    {
        co_return script(args);
    }
};

struct CachedTask : ExportTask {
    // These members hide the inherited ones only for code that names CachedTask itself; the types,
    // the limit, the type name and the body stay those of ExportTask.
    static constexpr std::string_view kind = "compute_waveform";
    static constexpr bool cacheable = true;
};

}
