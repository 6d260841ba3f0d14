#include "process/service/service_process.hpp"

#include "ipc/wire.hpp"
#include "process/service/runner.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace zevrat::service {

namespace {

    constexpr char const* target = "zevrat::process::service";

    // The parent's death kills this process. The parent starts services from
    // one thread that lives as long as the parent, so the signal means the
    // parent process is gone. Returns false when the parent already died
    // before the signal was armed.
    bool watch_parent()
    {
        pid_t parent = ::getppid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        return ::getppid() == parent && parent != 1;
    }

}

bool run_process(std::string const& service_name, std::string const& ipc_address, bool)
{
    if (!watch_parent()) {
        ZV_ERROR(target, "Parent process is dead, exiting immediately...");
        return false;
    }

    rt::RuntimeOptions options;
    options.flavor = service_name == "local_capture" ? rt::Flavor::MultiThread : rt::Flavor::CurrentThread;
    auto runtime = rt::Runtime::create(std::move(options));
    if (runtime.is_error())
        fatal("Failed to create runtime: " + runtime.error().to_string());
    auto port = ipc::IpcPort::parse(ipc_address);
    if (port.is_error())
        fatal("Failed to create IPC port: " + port.error().to_string());

    std::atomic<bool> success { false };
    std::thread thread([&, runtime = std::move(runtime).value()]() mutable {
        ::pthread_setname_np(::pthread_self(), "runtime");
        success = runtime->block_on(run(service_name, std::move(port).value()));
        // Dropping the runtime ends what still runs on it: the IPC client's
        // loops and the incoming pump.
        runtime.reset();
    });
    thread.join();
    return success;
}

}
