#include "service/worker_thread.hpp"

#include "service/error_report.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <exception>
#include <system_error>

namespace zevrat::service {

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

Result<std::thread> start_worker(std::string name, std::function<void()> body)
{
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

Result<std::thread> start_decode_worker(std::string source_name, std::function<Result<void>()> loop)
{
    return start_worker("decode-worker-" + source_name, [loop = std::move(loop)] {
        auto result = loop();
        if (result.has_value())
            return;
        ZV_ERROR(
            "zevrat_render::video::pipeline::source::video", "Decode worker error: {}", result.error().detailed());
        capture_error(result.error());
    });
}

Result<std::thread> start_player_decoder(std::string media_id, std::function<Result<void>()> decoder)
{
    return start_worker("decoder-" + media_id, [decoder = std::move(decoder)] {
        auto result = decoder();
        if (result.is_error())
            log::logger::report_panic("Failed to run decoder: " + result.error().to_string(), __FILE__, __LINE__);
    });
}

}
