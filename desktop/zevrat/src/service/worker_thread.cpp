/*
 * Starts named threads whose failures are logged. Each body runs inside run_reporting_panics,
 * because an exception that leaves a thread's function ends the whole process.
 */
#include "service/worker_thread.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <exception>
#include <system_error>

namespace zevrat::service {

// Returns nothing when the body finishes normally. An empty std::function counts as a failure too,
// since calling it throws std::bad_function_call.
std::optional<std::string> run_reporting_panics(std::function<void()> const& body)
{
    std::optional<std::string> panic;
    try {
        body();
    } catch (std::exception const& error) {
        panic = error.what();
    } catch (...) {
        panic = "Box<Any>";
    }
    if (panic)
        log::logger::report_panic(*panic, __FILE__, __LINE__);
    return panic;
}

// The caller owns the returned thread and must join or detach it before it is destroyed.
Result<std::thread> start_worker(std::string name, std::function<void()> body)
{
    // A copy for the error text, since name has been moved into the lambda by the time the catch
    // block runs.
    std::string shown = name;
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            platform::set_current_thread_name(name);
            run_reporting_panics(body);
        });
    } catch (std::system_error const& error) {
        return Error(fmt::format("Failed to spawn thread {}: {}", shown, error.what()));
    }
}

Result<std::thread> start_player_decoder(std::string media_id, std::function<Result<void>()> decoder)
{
    return start_worker("decoder-" + media_id, [decoder = std::move(decoder)] {
        // A returned error is not an exception and would pass run_reporting_panics unnoticed, so
        // it is reported here.
        auto result = decoder();
        if (result.is_error())
            log::logger::report_panic("Failed to run decoder: " + result.error().to_string(), __FILE__, __LINE__);
    });
}

}
