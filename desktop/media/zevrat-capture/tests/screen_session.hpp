#pragma once

// What the screen session tests share: a session on one source of the private
// X server with its own channels and pool, its frames, and their pixels.
// Include it after gtest (it includes Xlib through x_client.hpp).

#include "fakes.hpp"
#include "x_client.hpp"
#include "xvfb.hpp"

#include <zevrat/capture/screen/screen.hpp>

#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <array>
#include <dirent.h>
#include <sys/wait.h>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace zevrat::capture::testing {

    using sample::VideoSampleFormat;
    namespace vf = sample::video_format;

    inline void set_cardinal(::Display* display, ::Window window, char const* property, unsigned long value)
    {
        XChangeProperty(display, window, XInternAtom(display, property, False), XA_CARDINAL, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(&value), 1);
    }

    // How a run of this process for one test on a server of its own ended,
    // as `std::system` tells it. The run's own failures come first in the
    // output: this one only says that they are that run's, not a second try.
    inline void expect_passed_on_its_own(int status)
    {
        if (status == -1)
            ADD_FAILURE() << "the run on a server of its own could not start";
        else if (WIFSIGNALED(status))
            ADD_FAILURE() << "the run on a server of its own was ended by signal " << WTERMSIG(status);
        else if (WEXITSTATUS(status) != 0)
            ADD_FAILURE() << "the run on a server of its own failed (exit status " << WEXITSTATUS(status)
                          << "), as its output above tells";
    }

    inline DisplayPtr client()
    {
        Xvfb::instance();
        DisplayPtr display(XOpenDisplay(nullptr));
        EXPECT_TRUE(display);
        return display;
    }

    inline std::shared_ptr<NativeScreenSource const> listed(std::string const& id)
    {
        auto sources = list_screen_sources();
        EXPECT_TRUE(sources) << sources.error().to_string();
        for (auto const& source : *sources)
            if (source->id() == id)
                return std::dynamic_pointer_cast<NativeScreenSource const>(source);
        return nullptr;
    }

    inline std::size_t session_threads()
    {
        std::size_t count = 0;
        if (auto* dir = ::opendir("/proc/self/task")) {
            while (auto* entry = ::readdir(dir)) {
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                if (std::getline(comm, name) && name == "screen-capture-")
                    ++count;
            }
            ::closedir(dir);
        }
        return count;
    }

    // Waits (up to 5 s) until every session thread of the process has ended:
    // the server goes away with the process, and a session still connected
    // then would take the process down.
    inline void await_session_threads()
    {
        for (int i = 0; i < 2500 && session_threads() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // A session on one source with its own channels and pool; the test
    // keeps only the receiving ends, so both close when the thread ends.
    struct Running {
        std::unique_ptr<ScreenCaptureSession> session;
        rt::BroadcastReceiver<CapturePacket> packets;
        rt::BroadcastReceiver<CaptureErrorPacket> errors;
        ~Running()
        {
            session.reset();
            await_session_threads();
        }
    };

    inline shared_pool::ProducerPool test_pool()
    {
        static int count = 0;
        shared_pool::ProducerPoolOptions options;
        options.scope = "screentest-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        auto pool = shared_pool::ProducerPool::create(options);
        EXPECT_TRUE(pool);
        return std::move(*pool);
    }

    inline Running run(ScreenCaptureOptions entry, std::vector<VideoSampleFormat> formats = { vf::BGRA {} }, bool start = true)
    {
        auto [packets, packet_receiver] = rt::broadcast<CapturePacket>(8);
        auto [errors, error_receiver] = rt::broadcast<CaptureErrorPacket>(8);
        auto session = ScreenCaptureSession::create(formats, entry, test_pool(), std::move(packets), std::move(errors));
        EXPECT_TRUE(session) << session.error().to_string();
        if (start) {
            EXPECT_TRUE((*session)->start());
        }
        return { std::move(*session), std::move(packet_receiver), std::move(error_receiver) };
    }

    // The next value within 5 s; nothing when the channel closed or time ran
    // out. Values the receiver lagged behind on count in `missed`, if given.
    template<typename T>
    std::optional<T> next(rt::BroadcastReceiver<T>& receiver, bool& closed, std::uint64_t* missed = nullptr)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        closed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto got = receiver.try_recv()) {
                if (auto* value = std::get_if<T>(&*got))
                    return *value;
                if (std::holds_alternative<rt::Closed>(*got)) {
                    closed = true;
                    return std::nullopt;
                }
                if (auto* lagged = std::get_if<rt::Lagged>(&*got); lagged && missed)
                    *missed += lagged->missed;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

    inline sample::VideoSamplePtr frame(Running& running, std::uint64_t* missed = nullptr)
    {
        bool closed = false;
        auto packet = next(running.packets, closed, missed);
        if (!packet)
            return nullptr;
        return std::get<sample::VideoSamplePtr>(packet->sample);
    }

    // The frame's first three bytes of pixel (x, y).
    inline std::array<int, 3> pixel(sample::VideoSample const& frame, std::uint32_t x, std::uint32_t y)
    {
        auto plane = frame.view().planes.at(0);
        auto at = std::size_t { y } * plane.bytes_per_row + std::size_t { x } * 4;
        return { int(plane.data[at]), int(plane.data[at + 1]), int(plane.data[at + 2]) };
    }

}
