#include "service/worker_thread.hpp"

#include "service/error_report.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/log/logger.hpp>

#include <exception>
#include <pthread.h>
#include <system_error>

namespace zevrat::service {

namespace {

    // What the system keeps of a thread name, without its terminating zero.
    constexpr std::size_t system_name_limit = 15;

}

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

void set_thread_name(std::string_view name)
{
    std::string cut(name.substr(0, system_name_limit));
    // Never end inside a UTF-8 sequence: drop continuation bytes and the lead
    // byte they belonged to.
    if (name.size() > system_name_limit) {
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
            cut.pop_back();
        if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0)
            cut.pop_back();
    }
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

Result<std::thread> start_worker(std::string name, std::function<void()> body)
{
    std::string shown = name;
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            set_thread_name(name);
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
            "zevrat_render::video::pipeline::source::video", "Decode worker error: {}", detailed_error(result.error()));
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
