#pragma once

// Sending a feedback report: the report goes to the web API as JSON
// ("/feedback/report"), the API answers with the report's id and an upload
// address, and one zip of the log folder and of the user's attachments is
// PUT there. Progress and outcome reach the store as
// "feedback_reporting.status.update" commands: `Pending` 0.1 when the send
// starts, 0.3 once the report exists, 0.6 once the archive is closed, then
// `Success` or `Failure` (written by the watcher, never by the send itself).
//
// The account actor starts a send with `schedule_feedback` and goes on at
// once: two detached tasks on the main runtime, the send and its watcher,
// which share nothing but the end of the first. The one archive path is
// shared by every send, so the actor runs one at a time: the watcher's
// handle finishing is the sign that the previous send has ended.
//
// Log records carry the account actor's target.

#include "api/client.hpp"
#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/net/http_client.hpp>
#include <zevrat/platform/system_info.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/generated/types.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::process::main::runtime::actors::account {

inline constexpr std::string_view feedback_log_target = "zevrat::process::main::runtime::actors::account";

// An attachment larger than this is left out of the archive (logged).
inline constexpr std::uint64_t max_attachment_bytes = 200ull * 1024 * 1024;

// What the user sends: built by the effect handler from the store's draft,
// with the attachment paths that existed when it looked, in the draft's
// order.
struct FeedbackReport {
    store::FeedbackReportKind kind = store::FeedbackReportKind::Bug;
    // As typed, not trimmed; empty when the draft has none.
    std::string description;
    std::optional<std::string> email;
    std::vector<std::filesystem::path> attachment_paths;

    bool operator==(FeedbackReport const&) const = default;
};

// Where a send finds its folders and how it uploads. Tests give their own
// folders and bounds.
struct FeedbackOptions {
    // The log folder archived under "logs" and the folder that holds
    // "feedback.zip"; each returns its folder, created when missing.
    std::function<Result<std::filesystem::path>()> log_dir;
    std::function<Result<std::filesystem::path>()> temp_dir;
    // The upload's own HTTP client (no cookie; not the API client). Its
    // time-outs bound connecting and a stalled transfer, never the upload's
    // length as a whole.
    net::ClientOptions upload_http;
    // The whole upload, request and answer, on the runtime's clock: a peer
    // that keeps the low-speed floor by trickling its answer is cut off here.
    rt::Duration upload_deadline = std::chrono::minutes(5);
    // "Zevrat: <version>, OS: <name> (<version> - <architecture>)".
    std::string context_line;

    // The runtime directory's `logs` and `temp`, the environment's CA bundle
    // with streaming time-outs, and this system's context line.
    static FeedbackOptions application();
};

// "Zevrat: " + version + ", OS: " + name + " (" + os version + " - " +
// architecture + ")".
std::string feedback_context_line(std::string_view version, platform::SystemInfo const& system);

// The body of the report request: compact JSON, keys in the web API's order;
// the e-mail trimmed of white space at both ends (null when nothing is left),
// the description after the context line and two line feeds.
std::string feedback_report_request_json(FeedbackReport const& report, std::string_view context_line);

// Refuses an upload address the archive must not go to: anything but https,
// except http when the API base itself is http (a local or test server).
Result<void> check_upload_url(std::string_view upload_url, std::string_view api_base_url);

// The whole send; ends with success once the upload was answered 2xx, else
// with the error of the step that failed (see the log lines and texts in
// feedback.cpp). `client` carries the session taken when the send was
// scheduled (none: no cookie). Removes "feedback.zip" however it ends,
// dropped tasks included.
asio::awaitable<Result<void>> send_feedback(
    FeedbackReport report, api::ApiClient client, command::CommandSender commands, FeedbackOptions options);

// Waits for the send to end, logs its outcome and writes the final status:
// `Success`, or `Failure` with the error's message (a send that ended without
// a result counts as failed too, so the status never stays `Pending`). A
// status that cannot be sent is dropped silently.
asio::awaitable<void> watch_feedback_outcome(rt::JoinHandle<Result<void>> send, command::CommandSender commands);

// Tells the user that a send was asked while one runs, and logs it under
// `target`; the asked send is dropped.
asio::awaitable<void> tell_feedback_in_progress(std::string_view target, command::CommandSender commands);

// Spawns the send and its watcher on `executor` and returns at once. The
// returned handle ends when the watcher has written the final status: until
// then a second send must not start.
rt::JoinHandle<void> schedule_feedback(rt::Executor const& executor, FeedbackReport report, api::ApiClient client,
    command::CommandSender commands, FeedbackOptions options = FeedbackOptions::application());

// The archive alone: "feedback.zip" in the temp folder, every file of the log
// folder tree under "logs/", then each attachment that is a regular file of
// at most `max_attachment_bytes` under "attachments/<file name>" (others are
// logged and skipped). A stale file at that path is removed first; from
// then on the returned guard owns the file, and on failure it has already
// removed what was written. Blocking file work runs on the runtime's pool.
class FeedbackArchiveGuard;
asio::awaitable<Result<std::unique_ptr<FeedbackArchiveGuard>>> build_feedback_archive(
    std::filesystem::path log_dir, std::filesystem::path temp_dir, std::vector<std::filesystem::path> attachments);

// Removes the archive file when released, whatever ended the send; a failed
// removal is logged ("Failed to remove feedback report archive: ...") and
// changes nothing else.
class FeedbackArchiveGuard {
public:
    explicit FeedbackArchiveGuard(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    FeedbackArchiveGuard(FeedbackArchiveGuard const&) = delete;
    FeedbackArchiveGuard& operator=(FeedbackArchiveGuard const&) = delete;
    ~FeedbackArchiveGuard();

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}
