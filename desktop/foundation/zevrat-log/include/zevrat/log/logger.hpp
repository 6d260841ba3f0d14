#pragma once

// The logger every process installs as its first step. It sits behind the
// logging facade of zevrat-base as the process's sink and hands each record,
// once it passed the level test and the quieted targets, to its outputs in
// order: terminal, the session's log file, crash-report breadcrumbs.
//
// The main process opens a new log session (a folder named by its start time
// in Unix seconds) and passes its id to every child through
// ZEVRAT_LOG_SESSION_ID; children add their own file to that folder.

#include <zevrat/base/result.hpp>
#include <zevrat/log/output.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrat::log::logger {

inline constexpr char const* session_id_variable = "ZEVRAT_LOG_SESSION_ID";

struct Filter {
    Level level;
    std::string_view target_prefix;
};

// Components whose records are dropped at every level up to `level`: the GPU
// layers, the asynchronous SQL layer, the ONNX inference engine, the speech
// recognition binding, the transcription module and the onnxruntime binding.
inline constexpr std::array<Filter, 8> quieted_targets { {
    { Level::Debug, "gpu_core" },
    { Level::Debug, "gpu_hal" },
    { Level::Debug, "gpu_shader" },
    { Level::Debug, "sql_async" },
    { Level::Debug, "onnx_engine" },
    { Level::Debug, "zevrat_whisper_sys" },
    { Level::Debug, "zevrat_transcribe" },
    { Level::Debug, "ort" },
} };

enum class BreadcrumbLevel {
    Error,
    Warning,
    Info,
};

using BreadcrumbReceiver = std::function<void(std::string_view type, std::string_view message, BreadcrumbLevel)>;

struct LoggerConfig {
    Level max_level { Level::Info };
    std::string process_name;
    std::vector<Filter> filters { quieted_targets.begin(), quieted_targets.end() };
    std::optional<std::filesystem::path> log_dir; // none: no file output, no collection
    std::size_t keep_sessions { 5 };
    bool breadcrumbs { true };
    // Takes every record up to info when `breadcrumbs` is set (crash
    // reporting); none: the records go nowhere.
    BreadcrumbReceiver breadcrumb_receiver;
    // Takes the message of every panic record (target "panic"), after the
    // outputs have written it; none: nobody is told.
    std::function<void(std::string_view message)> panic_receiver;
};

// Gives every record up to info to crash reporting as a breadcrumb of type
// "log". The target is not passed on.
class BreadcrumbOutput final : public LogOutput {
public:
    using Receiver = BreadcrumbReceiver;

    explicit BreadcrumbOutput(Receiver receiver)
        : m_receiver(std::move(receiver))
    {
    }

    bool enabled(Level level) const override { return level_enabled(level, Level::Info); }
    void log(Record const&) override;
    void flush() override { }

private:
    Receiver m_receiver;
};

class Logger final : public Sink {
public:
    Logger(LoggerConfig config, std::vector<std::unique_ptr<LogOutput>> outputs)
        : m_config(std::move(config))
        , m_outputs(std::move(outputs))
    {
    }

    // The level test only; the filters are applied in `write`.
    bool enabled(Level level, std::string_view target) const override;
    void write(Record const&) override;
    void flush() override;

    LoggerConfig const& config() const { return m_config; }

private:
    LoggerConfig m_config;
    std::vector<std::unique_ptr<LogOutput>> m_outputs;
};

// True when some filter quiets a record of `level` from `target`.
bool is_filtered(std::vector<Filter> const&, Level, std::string_view target);

// Makes the outputs and installs the logger; fails when a logger is already
// installed. A file output that cannot be made is reported on standard error
// and left out. Any thread may log once this returns.
Result<void> init(LoggerConfig);

// The main process: names a new session after the current Unix second, sets
// ZEVRAT_LOG_SESSION_ID, creates the session folder and installs the logger;
// it starts no thread. The session folder is made below the log folder's
// descriptor and never taken through a link: when a link or a file stands
// where it goes, the session is refused with one warning, the variable is
// removed again, and this process and its children log to the terminal only.
Result<void> init_master(LoggerConfig);

// Starts the collection of old sessions in the log folder `init_master` was
// given, on its own thread; later calls, and a process without a log folder,
// start nothing. The main process calls it once it has set its environment:
// a variable set while another thread reads the environment (any library's
// getenv) can pull the variables from under that thread.
void collect_old_sessions();

// Why the installed logger writes no log file although it was given a
// session (the file could not be made or its first line not written: a full
// disk); none when it writes one or was given none.
std::optional<Error> file_output_failure();

// Every other process: joins the session named by ZEVRAT_LOG_SESSION_ID.
Result<void> init_slave(LoggerConfig);

// For tests only: lets `init` run again in the same process.
void reset_for_testing();

// Logs one error record with the target "panic": "thread '<name>' panicked at
// '<message>': <file>:<line>" followed by the stack trace of the calling
// thread. A thread without a name shows "<unnamed>".
void report_panic(std::string_view message, char const* file, int line);

// Routes uncaught exceptions through `report_panic` before the process ends.
void install_panic_hook();

// The calling thread's name as a panic record shows it.
std::string current_thread_name();

}
