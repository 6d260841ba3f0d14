// The rendered video, the recordings and the XML timeline exports in real
// `zevrat service --service task_worker` children, under the umasks a user
// may have (077, 022, 002): every file and folder each one makes, finished
// or left as a partial by a worker killed midway, has the mode that umask
// gives (0666 or 0777 less it) and no permission bit beyond it, whatever the
// mode of the medias it was made from (0600 here, as recordings are).

#include "../tasks/process_actor.hpp"
#include "../tasks/real_bodies.hpp"
#include "service_children.hpp"
#include "project_builder.hpp"

#include <zevrat/tasks/generated/tasks.hpp>
#include <zevrat/tasks/replaced_file.hpp>
#include <zevrat/tasks/table.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace zevrat::process::main::runtime::actors::task::export_mode_tests {
namespace {

    namespace fs = std::filesystem;
    namespace tasks = zevrat::tasks;
    namespace forms = zevrat::tasks::forms;
    using media_test_support::make_media;
    using media_test_support::picture_source;
    using media_test_support::sine_source;
    using test_support::TempDir;
    using zevrat::task::TaskPriority;
    using zevrat::testing::exports::ProjectBuilder;

    // Sets the process's umask, which the workers it starts inherit, for
    // the scope.
    struct ScopedUmask {
        explicit ScopedUmask(mode_t mask)
            : previous(::umask(mask))
        {
        }
        ~ScopedUmask() { ::umask(previous); }
        mode_t previous;
    };

    // One export: run to its end, or with `kill` its worker killed once the
    // first update came (the partial it was filling is left as it was).
    // The run's outcome as `task_failure_of` gives it.
    template<typename T> asio::awaitable<std::string> run_export(typename T::Args args, bool kill)
    {
        auto actor = co_await start_process_actor(tasks::kinds(), tasks::registries());
        auto created = co_await actor.template create_request<T>(std::move(args), TaskPriority::High);
        if (created.is_error())
            co_return created.error().to_string();
        auto request = std::move(created).value();
        auto updates = co_await actor.subscribe(request->id);
        auto executor = co_await asio::this_coro::executor;
        auto running = rt::spawn(executor, "export run", actor.template run<T>(request));
        bool killed = false;
        for (;;) {
            auto next = co_await updates.recv();
            if (!std::get_if<zevrat::task::SharedTaskUpdate>(&next))
                break;
            if (kill && !std::exchange(killed, true))
                for (auto child : zevrat::service::harness::service_children("task_worker"))
                    ::kill(child, SIGKILL);
        }
        auto joined = co_await running.join();
        if (joined.is_error())
            co_return joined.error().to_string();
        co_return zevrat::testing::task_failure_of(std::move(joined).value());
    }

    class ExportModes : public zevrat::testing::RealTaskBodiesTest {
    protected:
        void SetUp() override
        {
            make_media(m_screen, picture_source(2, 1920, 1080, 30) + " -c:v libx264 -preset ultrafast");
            make_media(m_mic, sine_source(2));
            // As private as a recording.
            for (auto const& media : { m_screen, m_mic })
                fs::permissions(media, fs::perms::owner_read | fs::perms::owner_write);
            // Long and large: an export reading it is still at it when its
            // worker is killed (a FIFO no longer holds one, it is refused).
            make_media(m_held, picture_source(20, 1920, 1080, 30) + " -c:v libx264 -preset ultrafast");
        }

        // A take of the screen and the microphone on the timeline; `held`
        // adds a third source whose media is the long one, last in every
        // export's order, which holds the export in the middle.
        ProjectBuilder project(bool held) const
        {
            auto built = zevrat::testing::exports::screen_and_mic_take(m_screen, m_mic, 2.0, 2.0, 1920, 1080);
            if (held)
                built.source("zcam", "Camera", store::SourceKind::Camera {})
                    .media("mz", store::MediaKind::Video, "zcam", m_held.string(), 20.0)
                    .clip("s", "t", "cz", "mz", "zcam")
                    .video("s", "z", 0, 20.0, "t", "cz");
            return built;
        }

        TempDir m_dir { "export-modes" };
        fs::path const m_screen = m_dir / "screen.mp4";
        fs::path const m_mic = m_dir / "mic.wav";
        fs::path const m_held = m_dir / "held.mp4";
    };

    // Each entry below `folder` whose mode is not the one the umask gives
    // (or that has a bit the umask takes away): "<name> <mode>".
    std::vector<std::string> wrong_modes(fs::path const& folder, mode_t mask)
    {
        std::vector<std::string> wrong;
        for (auto const& entry : fs::recursive_directory_iterator(folder)) {
            struct stat st { };
            if (::lstat(entry.path().c_str(), &st) != 0) {
                wrong.push_back(entry.path().string() + " gone");
                continue;
            }
            auto const expected = (S_ISDIR(st.st_mode) ? 0777u : 0666u) & ~mask;
            if ((st.st_mode & 07777) != expected)
                wrong.push_back(fmt::format("{} {:04o}", fs::relative(entry.path(), folder).string(), st.st_mode & 07777));
        }
        return wrong;
    }

    TEST_F(ExportModes, EveryFileAndFolderOfAnExportHasTheModeTheUmaskGives)
    {
        struct Export {
            char const* name;
            // Runs the export into `folder`, killed midway with `kill`.
            std::function<asio::awaitable<std::string>(fs::path const& folder, bool kill)> run;
        };
        std::vector<Export> const exports {
            { "video",
                [&](fs::path const& folder, bool kill) {
                    return run_export<tasks::export_video::ExportVideoTask>(
                        tasks::ExportVideoTaskArgs(forms::ExportVideoTaskArgs {
                            project(false).project(), folder / "out.mp4", store::VideoEncoderKind::Hardware }),
                        kill);
                } },
            { "recordings",
                [&](fs::path const& folder, bool kill) {
                    return run_export<tasks::export_recordings::ExportRecordingsTask>(
                        tasks::ExportRecordingsTaskArgs(forms::ExportRecordingsTaskArgs {
                            project(kill).project(), folder, {}, store::VideoEncoderKind::Hardware }),
                        kill);
                } },
            { "timeline",
                [&](fs::path const& folder, bool kill) {
                    return run_export<tasks::export_timeline::ExportTimelineTask>(
                        tasks::ExportTimelineTaskArgs(forms::ExportTimelineTaskArgs { project(kill).project(), folder }),
                        kill);
                } },
        };
        for (mode_t mask : { 077, 022, 002 }) {
            for (auto const& exported : exports) {
                for (bool kill : { false, true }) {
                    SCOPED_TRACE(fmt::format("umask {:03o}, {} export, {}", mask, exported.name, kill ? "partial" : "final"));
                    TempDir folder { "export-modes-out" };
                    std::string outcome;
                    {
                        ScopedUmask umask(mask);
                        run([&]() -> asio::awaitable<void> { outcome = co_await exported.run(folder.path(), kill); });
                    }
                    EXPECT_EQ(outcome, kill ? "Crashed" : "succeeded");
                    // What was left is the export's own: its final entry, or
                    // the hidden partial it was filling.
                    std::size_t partials = 0, entries = 0;
                    for (auto const& entry : fs::directory_iterator(folder.path())) {
                        ++entries;
                        partials += tasks::ReplacedFile::is_temporary_name(entry.path().filename().string());
                    }
                    EXPECT_EQ(entries, 1u);
                    EXPECT_EQ(partials, kill ? 1u : 0u);
                    EXPECT_EQ(wrong_modes(folder.path(), mask), std::vector<std::string> {});
                }
            }
        }
    }

}
}
