#pragma once

// Task values for the tests of the task actor, the worker and the service
// body: just enough to be told apart.

#include <zevrat/task/task.hpp>

namespace zevrat::task::testing {

// An update carrying a number.
struct Count : TaskUpdate {
    int n = 0;
    explicit Count(int n)
        : n(n)
    {
    }
    std::string_view type_name() const override { return "ExportVideoTaskUpdate"; }
    void write(json::TextSink& sink) const override { sink.u64(std::uint64_t(n)); }
    void write(json::ValueSink& sink) const override { sink.u64(std::uint64_t(n)); }
};

struct Empty : TaskResult {
    std::string_view type_name() const override { return "ExportVideoTaskResult"; }
    void write(json::TextSink& sink) const override { sink.null(); }
    void write(json::ValueSink& sink) const override { sink.null(); }
};

// Arguments whose affinity is export_video and the project.
struct ProjectArgs : TaskArgs {
    std::string project;
    explicit ProjectArgs(std::string p = "p")
        : project(std::move(p))
    {
    }
    std::string_view type_name() const override { return "ExportVideoTaskArgs"; }
    void write(json::TextSink& sink) const override { sink.string(project); }
    void write(json::ValueSink& sink) const override { sink.string(project); }
    TaskAffinity affinity() const override
    {
        return TaskAffinity::from_pairs({ { "export_video", "true" }, { "project", project } });
    }
};

}
