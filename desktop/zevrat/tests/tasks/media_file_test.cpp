// Task bodies read a media location only when it is a regular file: a FIFO
// or a device would make them wait or read forever.

#include <zevrat/tasks/media_file.hpp>

#include <zevrat/media_test_support/media.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace zevrat::tasks {
namespace {

    namespace fs = std::filesystem;

    TEST(MediaFile, OnlyRegularFilesAreOpened)
    {
        test_support::TempDir dir("zevrat-media-file");
        test_support::write_file(dir / "take.mp4", "mp4");
        fs::create_symlink(dir / "take.mp4", dir / "linked.mp4");
        fs::create_symlink(dir / "missing.mp4", dir / "dangling.mp4");
        fs::create_symlink("/dev/zero", dir / "zero.mp4");
        fs::create_directory(dir / "folder.mp4");
        ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
        auto refused = [](fs::path const& path) { return "Media file is not a regular file: " + path.string(); };
        struct Case {
            fs::path path;
            std::string error; // empty: opens
        };
        Case const cases[] = {
            { dir / "take.mp4", "" },
            // A link is the user's way of keeping a media elsewhere: its
            // target counts.
            { dir / "linked.mp4", "" },
            { dir / "fifo.mp4", refused(dir / "fifo.mp4") },
            { "/dev/zero", refused("/dev/zero") },
            { dir / "zero.mp4", refused(dir / "zero.mp4") },
            { dir / "folder.mp4", refused(dir / "folder.mp4") },
            { dir / "missing.mp4", "No such file or directory (os error 2): " + (dir / "missing.mp4").string() },
            { dir / "dangling.mp4", "No such file or directory (os error 2): " + (dir / "dangling.mp4").string() },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.path.string());
            auto opened = open_media_file(c.path);
            if (c.error.empty()) {
                ASSERT_TRUE(opened) << opened.error().to_string();
                char bytes[4] {};
                EXPECT_EQ(::read(opened->get(), bytes, sizeof bytes), 3);
            } else {
                ASSERT_FALSE(opened);
                EXPECT_EQ(opened.error().to_string(), c.error);
            }
        }
    }

    // One row per way a recording's file stops being the recording: each is
    // refused naming the file, and once the right file is back the check
    // passes again for the same path.
    TEST(MediaFile, TheCheckTellsEachDamageAndPassesOnceTheFileIsBack)
    {
        using namespace media_test_support;
        using Kind = RecordingExpectation::Kind;
        test_support::TempDir dir("zevrat-recording-check");
        auto const fragmented = std::string(" -c:v libx264 -preset ultrafast -movflags frag_keyframe+empty_moov"
                                            " -frag_duration 500000");
        auto const screen = dir / "kept-screen.mp4";
        auto const other = dir / "kept-other.mp4";
        auto const sound = dir / "kept-sound.wav";
        auto const png = dir / "kept-picture.png";
        make_media(screen, picture_source(4.0, 160, 120, 30) + fragmented);
        make_media(other, picture_source(9.0, 160, 120, 30) + fragmented);
        make_media(sound, sine_source(4.0));
        make_media(png, picture_source(0.04, 160, 120, 30) + " -frames:v 1");
        RecordingExpectation const video { Kind::Video, 4.0 };
        RecordingExpectation const audio { Kind::Audio, 4.0 };

        auto copy = [](fs::path const& from, fs::path const& to) {
            fs::remove_all(to);
            fs::copy_file(from, to);
        };
        auto cut_to_half = [](fs::path const& path) { fs::resize_file(path, fs::file_size(path) / 2); };
        struct Damage {
            char const* name;
            std::function<void(fs::path const& at, fs::path const& kept)> apply;
            std::string words; // what the refusal says after the path
        };
        std::vector<Damage> const damages = {
            { "deleted", [](auto const& at, auto const&) { fs::remove(at); }, "No such file or directory" },
            { "moved out",
                [&](auto const& at, auto const&) { fs::rename(at, dir / "elsewhere"); fs::remove(dir / "elsewhere"); },
                "No such file or directory" },
            { "cut to half", [&](auto const& at, auto const&) { cut_to_half(at); }, "lasts" },
            { "zero bytes", [](auto const& at, auto const&) { fs::resize_file(at, 0); }, "is empty" },
            { "a PNG's content", [&](auto const& at, auto const&) { copy(png, at); }, "holds no" },
            { "another take's recording", [&](auto const& at, auto const&) { copy(other, at); }, "" },
            { "a FIFO", [](auto const& at, auto const&) { fs::remove(at); ::mkfifo(at.c_str(), 0600); },
                "not a regular file" },
            { "a folder", [](auto const& at, auto const&) { fs::remove(at); fs::create_directory(at); },
                "not a regular file" },
        };
        struct Media {
            fs::path kept;
            fs::path at;
            RecordingExpectation expected;
        };
        for (auto const& media : { Media { screen, dir / "take.mp4", video }, Media { sound, dir / "take.wav", audio } })
            for (auto const& damage : damages) {
                std::string const what = std::string(damage.name) + " " + media.at.filename().string();
                SCOPED_TRACE(what);
                // "another take's recording" of a sound is the other take's
                // picture: no sound at all.
                copy(media.kept, media.at);
                ASSERT_TRUE(check_recording(media.at, media.expected)) << what;
                damage.apply(media.at, media.kept);
                auto checked = check_recording(media.at, media.expected);
                ASSERT_FALSE(checked);
                auto const text = checked.error().to_string();
                EXPECT_NE(text.find(media.at.string()), std::string::npos) << text;
                EXPECT_NE(text.find(damage.words), std::string::npos) << text;
                copy(media.kept, media.at);
                auto back = check_recording(media.at, media.expected);
                EXPECT_TRUE(back) << back.error().to_string();
            }
        // Told which length it holds against which one the take recorded.
        copy(other, dir / "take.mp4");
        auto mixed = check_recording(dir / "take.mp4", video);
        ASSERT_FALSE(mixed);
        EXPECT_EQ(mixed.error().to_string(),
            "Recording " + (dir / "take.mp4").string() + " lasts 9.00 s where its take recorded 4.00 s");
        // Without a length to hold to (still recording), kind alone counts.
        EXPECT_TRUE(check_recording(dir / "take.mp4", { Kind::Video, std::nullopt }));
    }

    // The one damage root cannot make: a file its reader may not open. The
    // check runs as another user, owning the file, which the mode 000 keeps
    // out once it passed the check: a mode leaves the file's identity as it
    // was, so the answer kept for it must not hold.
    TEST(MediaFile, AFileTheProgramCannotReadIsRefusedNamingIt)
    {
        using namespace media_test_support;
        test_support::TempDir dir("zevrat-recording-unreadable");
        auto const take = dir / "take.wav";
        make_media(take, sine_source(1.0));
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(take.c_str(), 0600);
        if (::getuid() == 0)
            ASSERT_EQ(::chown(take.c_str(), 65534, 65534), 0);
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            auto const before = check_recording(take, { RecordingExpectation::Kind::Audio, 1.0 });
            ::chmod(take.c_str(), 0000);
            auto checked = check_recording(take, { RecordingExpectation::Kind::Audio, 1.0 });
            std::string const text = !before ? "refused while readable: " + before.error().to_string()
                : checked                    ? "passed"
                                             : checked.error().to_string();
            (void)!::write(pipe_ends[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipe_ends[1]);
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(pipe_ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::chmod(take.c_str(), 0600);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
        EXPECT_NE(text.find(take.string()), std::string::npos) << text;
    }

}
}
