// The main runtime as `zevrat main` runs it, with real `zevrat service`
// children, on projects made where `create_if_not_exist` asks: a missing
// folder is made with its parents, one that cannot be made is told to the
// user with its cause; a take's media whose repair fails for lack of room (a
// file-size limit on the services stands in for a full disk) is left `Error`
// with the cause in words, the user is told, and the next open, with room
// again, repairs it to `Ready`.

#include "../ipc/fixture.hpp"
#include "file_modes.hpp"

#include "main_runtime.hpp"
#include "process/main/runtime/actors/recovery/recovery_handle.hpp"
#include "util/wait.hpp"

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace zevrat::process::main::runtime::kept_recordings_tests {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;
    using service::harness::MainRuntime;
    namespace recovery = actors::recovery;

    constexpr double sound_seconds = 10.0;

    class KeptRecordings : public zevrat::testing::IpcTest {
    protected:
        static void SetUpTestSuite()
        {
            IpcTest::SetUpTestSuite();
            service::harness::make_runtime_folder();
            static media_test_support::PulseServer pulse;
            s_environment.emplace();
            // Services in the sidekick scope: a main of another scope started
            // beside this test would clear their shared memory.
            s_environment->set("ZEVRAT_EXECUTION_SCOPE", "sidekick");
        }
        static void TearDownTestSuite() { s_environment.reset(); }

        static inline std::optional<test_support::ScopedEnvironment> s_environment;
    };

    // The first value `test` gives for the store, waiting for its changes;
    // the limit only catches a hang.
    template<typename T>
    std::optional<T> await_store(MainRuntime& main, std::function<std::optional<T>(store::Store const&)> test,
        std::chrono::seconds limit = 120s)
    {
        auto found = main.runtime->block_on(util::wait::wait_for_condition<T>(main.store, limit, std::move(test)));
        if (found.is_error())
            return std::nullopt;
        return std::move(found).value();
    }

    // The description of the first notification titled `title`.
    std::optional<std::string> told(store::Store const& s, std::string const& title)
    {
        for (auto const& [id, notification] : s.root.app.notifications)
            if (notification.title == title)
                return notification.description.value_or("");
        return std::nullopt;
    }

    // Opens the project in `folder` (made when `create`) and returns its id
    // once its three sources are in the store.
    std::optional<std::string> open_project(MainRuntime& main, fs::path const& folder, bool create)
    {
        main.send(GenericCommand { Kind(Kind::RequestProjectOpen { folder.string(), std::nullopt, create }) });
        return await_store<std::string>(main, [](store::Store const& s) -> std::optional<std::string> {
            if (s.root.projects.size() != 1u || s.root.projects.begin()->second.sources.size() != 3u)
                return std::nullopt;
            return s.root.projects.begin()->first;
        });
    }

    std::optional<store::Media> media_of(store::Store const& s, std::string const& project_id, std::string const& id)
    {
        auto const* media = store::find_media(s.root, project_id, id);
        return media ? std::optional(*media) : std::nullopt;
    }

    // A float WAV of a tone whose header sizes are left unwritten, as a
    // capture cut short leaves them.
    void write_cut_short_wav(fs::path const& file)
    {
        media_test_support::make_media(file, media_test_support::sine_source(sound_seconds) + " -c:a pcm_f32le");
        std::fstream wav(file, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes(4096, '\0');
        wav.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        wav.clear();
        auto const unwritten = std::string(4, '\xff');
        wav.seekp(4);
        wav.write(unwritten.data(), 4);
        auto data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        wav.seekp(static_cast<std::streamoff>(data + 4));
        wav.write(unwritten.data(), 4);
    }

    // Lowers this process's file-size limit, which the services it starts
    // inherit, until dropped; writes past it fail (SIGXFSZ ignored).
    class FileSizeLimit {
    public:
        explicit FileSizeLimit(rlim_t bytes)
        {
            ::getrlimit(RLIMIT_FSIZE, &m_before);
            m_handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit lowered = m_before;
            lowered.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &lowered);
        }
        ~FileSizeLimit()
        {
            ::setrlimit(RLIMIT_FSIZE, &m_before);
            std::signal(SIGXFSZ, m_handler);
        }

    private:
        rlimit m_before {};
        void (*m_handler)(int) = nullptr;
    };

    // A project whose two takes' files are gone when it is next opened
    // (and a third whose file is a picture under its name, two whose files
    // were moved out, and a sixth's closed to the program by its mode): the
    // open tells it in one notice naming each, and their medias are `Error`;
    // the whole take's media stays `Ready`.
    TEST_F(KeptRecordings, AnOpenWithTwoTakesFilesMissingTellsThemInOneNotice)
    {
        auto const modes = projects_testing::bound_by_file_modes("ZEVRAT_TEST_KEPT_BOUND_BY_MODES");
        if (modes == projects_testing::FileModes::Ran)
            return;
        bool const closes = modes == projects_testing::FileModes::Bound;
        test_support::TempDir folder("kept-missing");
        auto const project = folder / "project";
        std::string project_id;
        std::vector<std::string> ids { "first-mic", "second-mic", "picture-mic", "whole-mic", "preview-mov-mic",
            "playback-mov-mic" };
        if (closes)
            ids.push_back("closed-mic");
        {
            MainRuntime main("kept-missing-made");
            auto opened = open_project(main, project, true);
            ASSERT_TRUE(opened);
            project_id = *opened;
            std::string microphone;
            auto const made = main.snapshot();
            for (auto const& [id, source] : made.root.projects.at(project_id).sources)
                if (source.kind.is<store::SourceKind::Microphone>())
                    microphone = id;
            store::Scene scene;
            scene.id = "scene";
            scene.seq = store_core::between(std::nullopt, std::nullopt);
            main.send(GenericCommand { Kind(Kind::ProjectSceneCreate { std::move(scene), std::nullopt, std::nullopt, true }),
                store::Scope(store::ProjectScope { project_id }) });
            for (auto const& id : ids) {
                media_test_support::make_media(project / "medias" / (id + ".wav"), media_test_support::sine_source(1.0));
                store::Media media;
                media.id = id;
                media.kind = store::MediaKind::Audio;
                media.status = store::MediaStatus::Ready {};
                media.duration = 1.0;
                media.source = "mic";
                media.project_source = microphone;
                store::Take take;
                take.id = "take-" + id;
                store::Clip clip;
                clip.id = "clip-" + id;
                clip.media = id;
                clip.source = microphone;
                take.clips.insert_or_assign(clip.id, clip);
                store::SceneScope scope;
                scope.project_id = project_id;
                scope.scene_id = "scene";
                main.send(GenericCommand { Kind(Kind::TakeCreate { std::move(take), { std::move(media) } }), store::Scope(scope) });
            }
            auto const database = project / "project.zvproj";
            auto saved = [&] {
                return test_support::sqlite3_shell(database, "SELECT count(*) FROM medias") == fmt::format("{}\n", ids.size());
            };
            for (auto until = std::chrono::steady_clock::now() + 60s; !saved() && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(saved()) << test_support::sqlite3_shell(database, "SELECT id, status FROM medias") << " "
                                 << main.snapshot().root.projects.at(project_id).medias.size();
            ASSERT_TRUE(main.stop());
        }
        fs::remove(project / "medias" / "first-mic.wav");
        fs::remove(project / "medias" / "second-mic.wav");
        auto const away = folder / "away";
        fs::create_directories(away);
        for (auto const* moved : { "preview-mov-mic.wav", "playback-mov-mic.wav" })
            fs::rename(project / "medias" / moved, away / moved);
        media_test_support::make_media(project / "medias" / "picture-mic.wav",
            media_test_support::picture_source(0.04, 160, 120, 30) + " -frames:v 1 -f image2 -c:v png");
        auto const closed = project / "medias" / "closed-mic.wav";
        if (closes)
            fs::permissions(closed, fs::perms::none);

        MainRuntime main("kept-missing-open");
        ASSERT_TRUE(open_project(main, project, false));
        auto const title = std::string("Recordings are missing or damaged");
        auto notice = await_store<std::string>(main, [&](store::Store const& s) { return told(s, title); }, 60s);
        ASSERT_TRUE(notice);
        std::cout << title << ": " << *notice << "\n";
        std::vector<std::string> named { "\"first-mic\"", "\"second-mic\"", "\"preview-mov-mic\"", "\"playback-mov-mic\"",
            "Recording " + (project / "medias" / "picture-mic.wav").string() + " holds no sound" };
        if (closes)
            named.push_back("Permission denied (os error 13): " + closed.string());
        for (auto const& words : named)
            EXPECT_NE(notice->find(words), std::string::npos) << *notice;
        EXPECT_EQ(notice->find("whole-mic"), std::string::npos) << *notice;
        auto const snapshot = main.snapshot();
        std::size_t notices = 0;
        for (auto const& [id, notification] : snapshot.root.app.notifications)
            notices += notification.title == title || notification.title == "A recording is missing or damaged";
        EXPECT_EQ(notices, 1u);
        for (auto const& id : ids) {
            if (id == "whole-mic")
                continue;
            auto media = media_of(snapshot, project_id, id);
            ASSERT_TRUE(media);
            EXPECT_TRUE(media->status.is<store::MediaStatus::Error>()) << id;
        }
        EXPECT_TRUE(media_of(snapshot, project_id, "whole-mic")->status.is<store::MediaStatus::Ready>());

        // Put back while the project stays open (the closed one given its
        // mode back): the take's preview, or the editor's playback, finds the
        // file where it belongs (by the media's id, whatever its extension)
        // and plays it, `Ready` again; another take's longer file put back in
        // the other's place stays refused, naming the file. Nothing more is
        // told.
        media_test_support::make_media(project / "medias" / "first-mic.wav", media_test_support::sine_source(1.0));
        media_test_support::make_media(project / "medias" / "second-mic.wav", media_test_support::sine_source(3.0));
        fs::rename(away / "preview-mov-mic.wav", project / "medias" / "preview-mov-mic.mov");
        fs::rename(away / "playback-mov-mic.wav", project / "medias" / "playback-mov-mic.mov");
        enum class Reader { Preview, Playback };
        struct Case {
            char const* id;
            char const* extension; // of the file put back
            Reader reader;
            bool plays;
        };
        std::vector<Case> cases { Case { "first-mic", ".wav", Reader::Preview, true },
            Case { "second-mic", ".wav", Reader::Preview, false }, Case { "preview-mov-mic", ".mov", Reader::Preview, true },
            Case { "playback-mov-mic", ".mov", Reader::Playback, true } };
        if (closes) {
            fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write);
            cases.push_back(Case { "closed-mic", ".wav", Reader::Preview, true });
        }
        for (auto const& c : cases) {
            SCOPED_TRACE(c.id);
            auto const file = (project / "medias" / (std::string(c.id) + c.extension)).string();
            bool const preview = c.reader == Reader::Preview;
            if (preview) {
                main.send(Kind::RequestPlayerRegister { "preview", { { c.id, store::MediaKind::Audio, 0.0 } }, true }, project_id);
            } else {
                main.send(Kind::RequestPlaybackRegister {}, project_id);
                main.send(Kind::RequestPlaybackPlay {}, project_id);
            }
            auto const played = await_store<bool>(
                main,
                [&](store::Store const& s) -> std::optional<bool> {
                    auto const* media = store::find_media(s.root, project_id, c.id);
                    if (!media || media->location != file || !media->status.is<store::MediaStatus::Ready>())
                        return std::nullopt;
                    // The playback's service reported the timeline it plays.
                    if (preview ? s.root.player.status == store::PlayerStatus::Playing
                                : s.root.projects.at(project_id).playback.duration > 0)
                        return true;
                    return std::nullopt;
                },
                c.plays ? 30s : 3s);
            EXPECT_EQ(played.has_value(), c.plays);
            auto const media = media_of(main.snapshot(), project_id, c.id);
            ASSERT_TRUE(media);
            EXPECT_EQ(media->location, file);
            if (auto const* failed = media->status.get_if<store::MediaStatus::Error>())
                EXPECT_NE(failed->error.find(file), std::string::npos) << failed->error;
            else
                EXPECT_TRUE(c.plays) << "another take's file is taken for the take's";
            if (preview)
                main.send(Kind::RequestPlayerUnregister { "preview" }, project_id);
            else
                main.send(Kind::RequestPlaybackUnregister {}, project_id);
        }
        EXPECT_EQ(main.snapshot().root.app.notifications.size(), snapshot.root.app.notifications.size()) << "told again";
        ASSERT_TRUE(main.stop());
    }

    TEST_F(KeptRecordings, FoldersAreMadeAndARepairFailedForLackOfRoomIsTriedAgain)
    {
        test_support::TempDir folder("kept-recordings");
        auto const project = folder / "not yet" / "made" / "project";
        auto const blocked = folder / "a file";
        test_support::write_file(blocked, "in the way");
        std::string const media_id = "cut-short-mic";
        std::string project_id;
        {
            MainRuntime main("kept-made");
            // Under a file no folder can be made: the user is told why.
            main.send(GenericCommand { Kind(Kind::RequestProjectOpen { (blocked / "project").string(), std::nullopt, true }) });
            auto cause = await_store<std::string>(
                main, [](store::Store const& s) { return told(s, "Project could not be created"); });
            ASSERT_TRUE(cause);
            EXPECT_NE(cause->find("Not a directory"), std::string::npos) << *cause;
            EXPECT_NE(cause->find((blocked / "project").string()), std::string::npos) << *cause;
            EXPECT_TRUE(main.snapshot().root.projects.empty());

            // A missing folder is made, parents included.
            auto opened = open_project(main, project, true);
            ASSERT_TRUE(opened);
            project_id = *opened;
            EXPECT_TRUE(fs::is_directory(project / "medias"));

            // A take of one microphone media, still recording.
            auto const snapshot = main.snapshot();
            std::string microphone;
            for (auto const& [id, source] : snapshot.root.projects.at(project_id).sources)
                if (source.kind.is<store::SourceKind::Microphone>())
                    microphone = id;
            store::Scene scene;
            scene.id = "scene";
            scene.seq = store_core::between(std::nullopt, std::nullopt);
            main.send(GenericCommand { Kind(Kind::ProjectSceneCreate { std::move(scene), std::nullopt, std::nullopt, true }),
                store::Scope(store::ProjectScope { project_id }) });
            store::Media media;
            media.id = media_id;
            media.kind = store::MediaKind::Audio;
            media.status = store::MediaStatus::Recording {};
            media.source = "mic";
            media.project_source = microphone;
            store::Take take;
            take.id = "take";
            store::Clip clip;
            clip.id = "clip";
            clip.media = media_id;
            clip.source = microphone;
            take.clips.insert_or_assign("clip", std::move(clip));
            store::SceneScope scope;
            scope.project_id = project_id;
            scope.scene_id = "scene";
            main.send(GenericCommand { Kind(Kind::TakeCreate { std::move(take), { std::move(media) } }), store::Scope(scope) });
            // The take reaches the project file.
            auto const database = project / "project.zvproj";
            auto saved = [&] { return test_support::sqlite3_shell(database, "SELECT count(*) FROM medias") == "1\n"; };
            for (auto until = std::chrono::steady_clock::now() + 60s; !saved() && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(saved());
            ASSERT_TRUE(main.stop());
        }
        auto const wav = project / "medias" / (media_id + ".wav");
        write_cut_short_wav(wav);
        if (HasFatalFailure())
            return;

        auto error_of = [&](store::Store const& s) -> std::optional<std::string> {
            auto media = media_of(s, project_id, media_id);
            auto const* failed = media ? media->status.get_if<store::MediaStatus::Error>() : nullptr;
            return failed ? std::optional(failed->error) : std::nullopt;
        };
        {
            // The repair's copy cannot grow past 256 KiB: it fails, as on a
            // full disk, and the file is left as it was.
            FileSizeLimit limit(256 * 1024);
            MainRuntime main("kept-full");
            ASSERT_TRUE(open_project(main, project, false));
            auto error = await_store<std::string>(main, error_of);
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, std::string("File too large") + std::string(recovery::tried_again_note));
            auto description = await_store<std::string>(
                main, [](store::Store const& s) { return told(s, "A recording could not be recovered"); });
            ASSERT_TRUE(description);
            EXPECT_EQ(*description, media_id + ".wav: File too large. Recovery is tried again when the project is next opened.");
            ASSERT_TRUE(main.stop());
        }
        {
            MainRuntime main("kept-room");
            ASSERT_TRUE(open_project(main, project, false));
            auto duration = await_store<double>(main, [&](store::Store const& s) -> std::optional<double> {
                auto media = media_of(s, project_id, media_id);
                if (!media || !media->status.is<store::MediaStatus::Ready>() || !media->duration)
                    return std::nullopt;
                return *media->duration;
            });
            ASSERT_TRUE(duration) << error_of(main.snapshot()).value_or("not Error either");
            EXPECT_NEAR(*duration, sound_seconds, 0.05);
            auto probed = media_test_support::probe(wav);
            EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), sound_seconds, 0.05);
            ASSERT_TRUE(main.stop());
        }
    }

}
}
