/*
 * Sends a feedback report in two parts: a JSON post to the web API, then a zip of the log files
 * and the user's attachments put to the address the API answers with. `schedule_feedback` starts
 * two tasks, one running `send_feedback` and one that waits for it and writes the final `Success`
 * or `Failure`; until then the send writes `Pending` with 0.1, 0.3 and 0.6. The archive has one
 * fixed path in the temporary folder, so two sends must not overlap. A `FeedbackArchiveGuard` owns
 * that file from before it is created until the upload is over.
 */
#include "process/main/runtime/actors/account/feedback.hpp"

#include "api/types.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "util/directory.hpp"
#include "version.hpp"

#include <zevrat/async_archive/zip.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/json/format.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store/command.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace zevrat::process::main::runtime::actors::account {

// Named apart: the account actor's own sources may share a unity unit with
// this one.
namespace feedback_steps {

    using store::FeedbackReportingStatus;
    using store::commands::CommandKind;
    using store::commands::GenericCommandBuilder;

    // Keeps the system's number beside its words, as in "Permission denied (os error 13)" on
    // Linux, so a log can be read whatever the message's language.
    Error io_error(std::error_code const& error)
    {
        return Error(fmt::format("{} (os error {})", error.message(), error.value()));
    }

    // An error here means the command was not queued. `send_feedback` ends on it, while
    // `watch_feedback_outcome` ignores it, having no one left to tell.
    asio::awaitable<Result<void>> send_status(command::CommandSender& commands, FeedbackReportingStatus status)
    {
        GenericCommandBuilder builder;
        builder.kind(CommandKind(CommandKind::FeedbackReportingStatusUpdate { std::move(status) }));
        // A builder given its kind always builds.
        auto command = std::move(builder).build().value();
        co_return co_await commands.send(std::move(command));
    }

    asio::awaitable<Result<void>> set_feedback_progress(command::CommandSender& commands, double progress)
    {
        store::FeedbackReportingStatus status { FeedbackReportingStatus::Pending { progress } };
        co_return co_await send_status(commands, std::move(status));
    }

    // The code point starting at `at` and its length in bytes; a byte that
    // starts no valid sequence counts as one code point of its own that is
    // not white space.
    std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at)
    {
        // Plain `char` may be signed: without the cast 0xE3 would be negative, pass the `< 0x80`
        // test below and be taken for ASCII.
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        unsigned char lead = byte(at);
        // The leading bits give the length: 0 is one byte, 110 two, 1110 three, 11110 four. A
        // continuation byte (10 in front) matches none and gets 0.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // The size check also covers a sequence cut off at the end of the text, so the loop below
        // never reads past it.
        if (length == 0 || at + length > text.size())
            return { 0xFFFD, 1 };
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. The bytes E3 80 80 start with 3, become 0xC0 after the second byte and
        // 0x3000 after the third, which `is_white_space` accepts.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(at + i) & 0xC0) != 0x80)
                return { 0xFFFD, 1 };
            code = (code << 6) | (byte(at + i) & 0x3F);
        }
        return { code, length };
    }

    // Unicode's White_Space property.
    bool is_white_space(char32_t c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
            || c == 0x3000;
    }

    // The result points into `text` and is valid only as long as it. Text of nothing but white
    // space gives an empty view, since `begin` then reaches the end and the second loop does not
    // run.
    std::string_view trim_white_space(std::string_view text)
    {
        std::size_t begin = 0;
        while (begin < text.size()) {
            auto [code, length] = decode(text, begin);
            if (!is_white_space(code))
                break;
            begin += length;
        }
        // The end of the last code point that is not white space.
        std::size_t end = begin;
        // Scans forwards, because `decode` can only read from a first byte. For " a b " `begin` is
        // 1, `end` becomes 2 after the a, stays there over the space and becomes 4 after the b,
        // which leaves "a b".
        for (std::size_t at = begin; at < text.size();) {
            auto [code, length] = decode(text, at);
            at += length;
            if (!is_white_space(code))
                end = at;
        }
        return text.substr(begin, end - begin);
    }

    // What an upload failure shows of the answer: where it came from, its
    // status and its headers.
    std::string answer_text(net::Response const& response)
    {
        std::string text = "Response { url: ";
        json::debug_string(text, response.url);
        text += fmt::format(", status: {}, headers: {{", response.status);
        bool first = true;
        for (auto const& header : response.headers) {
            text += first ? " " : ", ";
            first = false;
            json::debug_string(text, header.name);
            text += ": ";
            json::debug_string(text, header.value);
        }
        // `first` is still true when there were no headers, and the braces then close as `{} }`;
        // otherwise a space goes before them, matching the one written before the first header.
        text += first ? "} }" : " } }";
        return text;
    }

    // Without "://" the answer is empty, which equals neither "http" nor "https", so
    // `check_upload_url` refuses such an address.
    std::string_view scheme_of(std::string_view url)
    {
        auto colon = url.find("://");
        return colon == std::string_view::npos ? std::string_view {} : url.substr(0, colon);
    }

    // Folds ASCII letters only and does not depend on the locale. URL schemes ignore case, so
    // "HTTPS" has to match "https".
    bool equals_ignoring_case(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z')
                x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z')
                y = static_cast<char>(y - 'A' + 'a');
            if (x != y)
                return false;
        }
        return true;
    }

    // "5 minutes", or seconds for a deadline of no whole minutes.
    std::string duration_text(rt::Duration duration)
    {
        // Fractions of a second are dropped first. 300 seconds give "5 minutes", 60 give "1
        // minute" and 90, not a multiple of 60, stay "90 seconds".
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
        if (seconds % 60 == 0)
            return fmt::format("{} minute{}", seconds / 60, seconds == 60 ? "" : "s");
        return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
    }

    // Cancels `deadline` once `after` has passed, unless `finished` is
    // cancelled first.
    asio::awaitable<void> cancel_after(rt::CancellationToken deadline, rt::CancellationToken finished, rt::Duration after)
    {
        // Index 1 is the time-out. Waiting for `finished` as well lets this task end with the
        // upload instead of lingering for the rest of the deadline.
        auto event = co_await rt::select(finished, rt::Timeout::after(after));
        if (event.index() == 1)
            deadline.cancel();
    }

    // Sends the upload within `deadline` of its start: past it the transfer
    // is aborted (the HTTP layer looks at the token at least once a second)
    // and the failure says so in words.
    asio::awaitable<Result<net::Response>> send_within_deadline(
        net::HttpClient const& http, net::Request request, rt::Duration deadline)
    {
        // Two tokens, one for each direction: `passed` tells the transfer to stop, `finished`
        // tells the timer that it is no longer needed. With a single token a finished upload would
        // look like a timed-out one.
        rt::CancellationToken passed;
        rt::CancellationToken finished;
        request.cancel = passed;
        auto executor = co_await asio::this_coro::executor;
        (void)rt::spawn(executor, "feedback-upload-deadline", cancel_after(passed, finished, deadline));
        auto sent = co_await http.send(std::move(request));
        finished.cancel();
        // Both conditions count: an upload that succeeded just as the time ran out stays a
        // success, and one that failed earlier keeps its own reason.
        if (sent.is_error() && passed.is_cancelled())
            co_return Error(fmt::format(
                "The upload of the feedback report did not finish within {} and was stopped", duration_text(deadline)));
        co_return sent;
    }

    // The job refers to the caller's `zip`, so the call has to be awaited to its end before the
    // archive is used again or goes away. `file` and `name` are moved into the job and need no
    // such care.
    asio::awaitable<Result<void>> add_to_archive(
        async_archive::ZipArchive& zip, std::filesystem::path file, std::string name)
    {
        // Writing into the archive blocks: on the blocking pool.
        auto job = [&zip, file = std::move(file), name = std::move(name)] { return zip.write_file(file, name); };
        co_return co_await rt::spawn_blocking(std::move(job));
    }

    // An attachment that is no regular file or is too large is logged and left out, and the others
    // still go. An error while reading a size or adding a file ends the whole archive instead.
    asio::awaitable<Result<void>> add_attachments(
        async_archive::ZipArchive& zip, std::vector<std::filesystem::path> attachments)
    {
        for (auto& attachment : attachments) {
            std::error_code error;
            // Links followed; a path that is gone by now is not a file either.
            if (!std::filesystem::is_regular_file(std::filesystem::status(attachment, error))) {
                ZV_ERROR(feedback_log_target, "Failed to add attachment: {} is not a file", attachment.string());
                continue;
            }
            auto size = std::filesystem::file_size(attachment, error);
            // The file can vanish or become unreadable between the two calls, so the size may fail
            // even though the check above passed.
            if (error)
                co_return io_error(error);
            // A file of exactly `max_attachment_bytes` is still taken.
            if (size > max_attachment_bytes) {
                ZV_ERROR(feedback_log_target, "Failed to add attachment: {} is larger than 200MB", attachment.string());
                continue;
            }
            // `attachment` is moved away here, so the log lines that print its path have to come
            // before this.
            auto job = [&zip, file = std::move(attachment)] { return zip.add_file(file, "attachments"); };
            auto added = co_await rt::spawn_blocking(std::move(job));
            ZV_CO_TRY_VOID(std::move(added));
        }
        co_return Result<void> {};
    }

}

// Uses the overload of `remove` that reports through an error code, because an exception leaving a
// destructor would end the program. A failed removal is only logged; the next
// `build_feedback_archive` removes the leftover.
FeedbackArchiveGuard::~FeedbackArchiveGuard()
{
    std::error_code error;
    bool removed = std::filesystem::remove(m_path, error);
    // `remove` answers false without an error when there was nothing to remove. That is turned
    // into an error so it is logged too, for instance when creating the archive failed before any
    // file existed.
    if (!removed && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error)
        ZV_ERROR(feedback_log_target, "Failed to remove feedback report archive: {}", feedback_steps::io_error(error).message());
}

FeedbackOptions FeedbackOptions::application()
{
    FeedbackOptions options;
    // The folders are functions, called by `send_feedback` only once it needs them, so a folder
    // that cannot be found fails that send and is reported like its other errors.
    options.log_dir = [] { return util::directory::log_dir(); };
    options.temp_dir = [] { return util::directory::temp_dir(); };
    options.upload_http = net::ClientOptions::from_environment();
    // Has to follow the line above, which assigns the whole struct and would overwrite these
    // time-outs.
    options.upload_http.timeouts = net::Timeouts::streaming();
    options.context_line = feedback_context_line(release_version, platform::system_info());
    return options;
}

std::string feedback_context_line(std::string_view version, platform::SystemInfo const& system)
{
    return fmt::format("Zevrat: {}, OS: {} ({} - {})", version, system.os_name, system.os_version, system.architecture);
}

std::string feedback_report_request_json(FeedbackReport const& report, std::string_view context_line)
{
    api::FeedbackReportRequest request;
    // An address that is missing or only white space leaves `request.email` unset, so an empty
    // string is never sent.
    if (report.email) {
        auto trimmed = feedback_steps::trim_white_space(*report.email);
        if (!trimmed.empty())
            request.email = std::string(trimmed);
    }
    // `Bug` and `UrgentBug` share one type and differ only in severity, 1 against 2; an idea has
    // 0.
    switch (report.kind) {
    case store::FeedbackReportKind::Idea:
        request.type = api::report_type::Idea {};
        request.severity = 0;
        break;
    case store::FeedbackReportKind::Bug:
        request.type = api::report_type::Bug {};
        request.severity = 1;
        break;
    case store::FeedbackReportKind::UrgentBug:
        request.type = api::report_type::Bug {};
        request.severity = 2;
        break;
    }
    request.context = "app";
    // The context line comes first, then an empty line, then the user's own text unchanged.
    request.description = fmt::format("{}\n\n{}", context_line, report.description);
    // Every report gets an archive: the log folder always goes into it.
    request.has_attachment = true;
    return json::to_text(request);
}

// https is accepted in every case, http only when the API itself is reached over http. With an
// https API an http address is therefore refused, and the error names the schemes that would have
// passed.
Result<void> check_upload_url(std::string_view upload_url, std::string_view api_base_url)
{
    auto scheme = feedback_steps::scheme_of(upload_url);
    if (feedback_steps::equals_ignoring_case(scheme, "https"))
        return {};
    bool const plain_api = feedback_steps::equals_ignoring_case(feedback_steps::scheme_of(api_base_url), "http");
    if (plain_api && feedback_steps::equals_ignoring_case(scheme, "http"))
        return {};
    return Error(fmt::format(
        "Attachment upload URL must be {}: {}", plain_api ? "http or https" : "https", upload_url));
}

// The caller must keep the returned guard until the upload is over, because destroying it deletes
// the archive.
asio::awaitable<Result<std::unique_ptr<FeedbackArchiveGuard>>> build_feedback_archive(
    std::filesystem::path log_dir, std::filesystem::path temp_dir, std::vector<std::filesystem::path> attachments)
{
    auto archive_path = temp_dir / "feedback.zip";
    // A stale archive of an earlier send whose removal failed.
    std::error_code error;
    // `symlink_status` does not follow links: a link at this path, even a dangling one, counts as
    // existing, and the link is removed rather than its target.
    auto stale = std::filesystem::symlink_status(archive_path, error);
    if (std::filesystem::exists(stale)) {
        // `remove` would delete an empty folder, so a folder at this path is refused before it is
        // reached.
        if (std::filesystem::is_directory(stale))
            co_return Error::from_errno("", EISDIR);
        if (!std::filesystem::remove(archive_path, error) || error)
            co_return feedback_steps::io_error(error);
    }

    // From here on every way out removes the file.
    auto guard = std::make_unique<FeedbackArchiveGuard>(archive_path);
    auto create = [archive_path] { return async_archive::ZipArchive::create(archive_path); };
    auto created = co_await rt::spawn_blocking(std::move(create));
    // `zip` is declared after `guard` and so destroyed before it: on an early return the archive
    // object is gone by the time the file is removed.
    ZV_CO_TRY(auto zip, std::move(created));

    // Unlike an unsuitable attachment, a log file that cannot be collected or added fails the
    // whole archive.
    ZV_CO_TRY(auto logs, async_archive::collect_files(log_dir, "logs"));
    for (auto& [file, name] : logs) {
        auto added = co_await feedback_steps::add_to_archive(zip, std::move(file), std::move(name));
        ZV_CO_TRY_VOID(std::move(added));
    }
    auto attached = co_await feedback_steps::add_attachments(zip, std::move(attachments));
    ZV_CO_TRY_VOID(std::move(attached));

    // The central directory, then the file closed: every byte is on disk
    // before the upload opens it again.
    auto close = [&zip] { return zip.close(); };
    // Closing explicitly brings a failure to finish the archive back as a result, so an incomplete
    // file is never uploaded.
    auto closed = co_await rt::spawn_blocking(std::move(close));
    ZV_CO_TRY_VOID(std::move(closed));
    co_return std::move(guard);
}

// Writes only `Pending` statuses; the returned result goes to `watch_feedback_outcome`, which
// writes the final one. A repeated send starts again with the post, even if the earlier one had
// already received a report ID.
asio::awaitable<Result<void>> send_feedback(
    FeedbackReport report, api::ApiClient client, command::CommandSender commands, FeedbackOptions options)
{
    ZV_INFO(feedback_log_target, "Sending feedback...");
    auto started = co_await feedback_steps::set_feedback_progress(commands, 0.1);
    ZV_CO_TRY_VOID(std::move(started));

    std::optional<std::string> body = feedback_report_request_json(report, options.context_line);
    std::string path = "/feedback/report";
    auto answered = co_await client.post(std::move(path), std::move(body));
    ZV_CO_TRY(auto response, std::move(answered));

    // Only this send fails on a 401: the session belongs to the account actor, which clears it
    // when its own refresh gets a 401.
    if (response.status == 401) {
        ZV_ERROR(feedback_log_target, "Failed to send feedback: unauthorized");
        co_return Error("Unauthorized");
    }
    // The server's body goes to the log only; the user sees the short message returned below.
    if (!response.is_success()) {
        ZV_ERROR(feedback_log_target, "Failed to send feedback: {} (status_code={})",
            log_value(async_archive::to_utf8_lossy(response.body)), response.status);
        co_return Error("Failed to send feedback");
    }
    auto decoded = json::from_bytes<api::FeedbackReportResponse>(response.body);
    if (!decoded)
        co_return std::move(decoded).error().context("error decoding response body");
    auto answer = std::move(decoded).value();

    ZV_INFO(feedback_log_target, "Received feedback report ID: {}", answer.report_id);
    auto created = co_await feedback_steps::set_feedback_progress(commands, 0.3);
    ZV_CO_TRY_VOID(std::move(created));

    // The request states that there is an attachment, so an answer without an address for it is a
    // failure, not a report without files.
    if (!answer.attachment_upload_url) {
        ZV_ERROR(feedback_log_target, "No attachment upload URL received");
        co_return Error("No attachment upload URL received");
    }
    auto upload_url = std::move(*answer.attachment_upload_url);
    // The address comes from the server: the logs go nowhere but the web.
    ZV_CO_TRY_VOID(check_upload_url(upload_url, client.base_url()));

    ZV_INFO(feedback_log_target, "Preparing feedback attachments...");
    ZV_CO_TRY(auto log_dir, options.log_dir());
    ZV_CO_TRY(auto temp_dir, options.temp_dir());
    auto built = co_await build_feedback_archive(std::move(log_dir), std::move(temp_dir), std::move(report.attachment_paths));
    // `guard` lives until this coroutine ends, so the file is there for the whole upload and is
    // removed whether that succeeds or fails.
    ZV_CO_TRY(auto guard, std::move(built));

    auto archived = co_await feedback_steps::set_feedback_progress(commands, 0.6);
    ZV_CO_TRY_VOID(std::move(archived));

    ZV_INFO(feedback_log_target, "Uploading feedback report attachment...");
    // The upload has an HTTP client of its own instead of going through `client`, which was made
    // with the user's session. The request carries only the headers set here and what the HTTP
    // layer adds.
    ZV_CO_TRY(auto http, net::HttpClient::create(options.upload_http));
    net::Request upload;
    upload.method = net::Method::Put;
    upload.url = upload_url;
    // Streamed from the file, never held whole; the HTTP layer opens it
    // and announces its size as Content-Length (either failing ends here).
    upload.headers.push_back({ "Content-Type", "application/zip" });
    upload.body = net::FileBody { guard->path() };
    auto uploaded = co_await feedback_steps::send_within_deadline(http, std::move(upload), options.upload_deadline);
    ZV_CO_TRY(auto upload_response, std::move(uploaded));

    ZV_INFO(feedback_log_target, "Feedback report archive uploaded: {}", upload_response.status);
    // The user reads the message; the answer itself (its address and
    // headers) goes to the log as its cause.
    if (!upload_response.is_success())
        co_return Error(feedback_steps::answer_text(upload_response))
            .context(fmt::format("Failed to upload feedback report archive: the server refused it with status {}",
                upload_response.status));
    co_return Result<void> {};
}

// Runs as a task apart from the send so that a final status is written even when the send throws.
// The account actor takes the end of this task as leave to start another report.
asio::awaitable<void> watch_feedback_outcome(rt::JoinHandle<Result<void>> send, command::CommandSender commands)
{
    auto joined = co_await send.join();
    // A send that ended without a result (it threw, or was destroyed) is a
    // failure too, so the status never stays `Pending`.
    Result<void> outcome = joined ? std::move(joined).value() : Result<void>(std::move(joined).error());
    if (outcome) {
        ZV_INFO(feedback_log_target, "Feedback sent successfully");
        store::FeedbackReportingStatus status { store::FeedbackReportingStatus::Success {} };
        (void)co_await feedback_steps::send_status(commands, std::move(status));
        co_return;
    }
    ZV_ERROR(feedback_log_target, "Failed to send feedback: {}", outcome.error().detailed());
    // `message()` is the outermost text only, meant for the user; the causes beneath it are in the
    // log record above.
    store::FeedbackReportingStatus status { store::FeedbackReportingStatus::Failure { outcome.error().message() } };
    (void)co_await feedback_steps::send_status(commands, std::move(status));
}

// Uses a notification and leaves the reporting status alone, because that still shows the progress
// of the send that is running.
asio::awaitable<void> tell_feedback_in_progress(std::string_view target, command::CommandSender commands)
{
    ZV_WARN(target, "Feedback reporting is already in progress, skipping");
    co_await notification::tell(target, std::move(commands), store::NotificationKind::Warning,
        "A feedback report is already being sent",
        "The report asked for now was not sent. Send it again once the first has been sent or has failed.");
}

rt::JoinHandle<void> schedule_feedback(rt::Executor const& executor, FeedbackReport report, api::ApiClient client,
    command::CommandSender commands, FeedbackOptions options)
{
    // `commands` is copied here because the watcher below needs it too and takes the original.
    auto send = rt::spawn(executor, "feedback-send",
        send_feedback(std::move(report), std::move(client), commands, std::move(options)));
    // The handle returned is the watcher's, not the send's: it ends after the final status was
    // handed over, so a new send cannot have its `Pending` overwritten by the old outcome.
    return rt::spawn(executor, "feedback-watch", watch_feedback_outcome(std::move(send), std::move(commands)));
}

}
