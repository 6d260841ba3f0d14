#pragma once

// Task bodies for the process tests, swapped in for the real kind table by a
// worker process once `enable()` was called: only the test program
// (`zevrat-test-program`) calls it, when it finds `enable_variable` set to
// "1"; the program users run never does.
//
//   scripted_updates   sends `steps` updates {"n": 1..steps}, then its result
//   scripted_wait      waits for its cancellation and answers `Cancelled`
//   scripted_failure   answers Other("scripted failure")
//   scripted_throw     throws "scripted throw"
//
// All take `ScriptedTaskArgs` {"project", "steps"}, whose affinity is the
// kind and the project; updates are `ScriptedTaskUpdate` {"n"}, the result
// `ScriptedTaskResult` {"steps"}.

#include <zevrat/tasks/wire.hpp>

#include <span>

namespace zevrat::tasks::scripted {

inline constexpr char const* enable_variable = "ZEVRAT_ENABLE_SCRIPTED_TASKS";
void enable();
bool enabled();

std::span<task::TaskDescriptor const> kinds();
wire::Registries const& registries();

struct ScriptedTaskArgs final : task::TaskArgs {
    std::string project;
    std::uint64_t steps = 0;

    std::string_view type_name() const override { return "ScriptedTaskArgs"; }
    void write(json::TextSink& sink) const override;
    void write(json::ValueSink& sink) const override;
    task::TaskAffinity affinity() const override;
};

struct ScriptedTaskUpdate final : task::TaskUpdate {
    std::uint64_t n = 0;
    std::string_view type_name() const override { return "ScriptedTaskUpdate"; }
    void write(json::TextSink& sink) const override;
    void write(json::ValueSink& sink) const override;
};

struct ScriptedTaskResult final : task::TaskResult {
    std::uint64_t steps = 0;
    std::string_view type_name() const override { return "ScriptedTaskResult"; }
    void write(json::TextSink& sink) const override;
    void write(json::ValueSink& sink) const override;
};

}
