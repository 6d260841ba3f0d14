// The xmeml writer: its exact layout on a small document, the model read
// back with pugixml (frames, links, file URLs), and the rules for frames,
// file URLs and unique ids.

#include <zevrat/export_timeline/export.hpp>
#include <zevrat/export_timeline/fcp7.hpp>

#include <zevrat/platform/random.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace zevrat::export_timeline {
namespace {

    // Binary mode keeps the bytes as they are, so the layout tests compare exactly what was
    // written. A file that cannot be opened reads as an empty string.
    std::string read_text(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The parameters put the timeline times first, while the aggregate below takes path, media
    // duration, group, source start, start and end. The defaults stand for ten seconds of media,
    // used from its beginning and in no group.
    ExportSegment segment(std::string path, double start, double end, double source_start = 0.0,
        std::optional<std::string> group = std::nullopt, double duration = 10.0)
    {
        return ExportSegment { std::move(path), duration, std::move(group), source_start, start, end };
    }

    TEST(Fcp7Frames, RoundHalvesAwayFromZeroAndClamp)
    {
        struct Case {
            double seconds;
            std::uint32_t frames;
        };
        // At 60 frames a second, 1.5 s is exactly 90, 0.125 s is 7.5 and rounds up to 8, -0.5 s is
        // -30 and becomes 0, and 1e12 s is far above the 32-bit range and stops at its maximum.
        // NaN counts as 0.
        Case const cases[] = {
            { 1.5, 90 },
            { 0.125, 8 },
            { -0.5, 0 },
            { std::nan(""), 0 },
            { 1e12, std::numeric_limits<std::uint32_t>::max() },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.seconds);
            EXPECT_EQ(fcp7::frames(c.seconds, 60), c.frames);
        }
    }

    TEST(Fcp7FileUrl, AbsolutePathsArePercentEncodedComponentByComponent)
    {
        struct Case {
            std::string path;
            std::optional<std::string> url;
        };
        // An ampersand stays as it is, while space, "#", "%" and "?" are encoded; each byte of a
        // two-byte character is encoded on its own. A relative path and a name that is not UTF-8
        // have no URL. In new cases, mind that a \x escape swallows every hex digit after it, so
        // the next character must not be 0-9 or a-f.
        Case const cases[] = {
            { "/home/u/My Film/a.mp4", "file:///home/u/My%20Film/a.mp4" },
            { "/x/a&b #1%?.mp4", "file:///x/a&b%20%231%25%3F.mp4" },
            { "/x/\"<{`}>\x7f", "file:///x/%22%3C%7B%60%7D%3E%7F" },
            { "/x/\xc3\xa9t\xc3\xa9.wav", "file:///x/%C3%A9t%C3%A9.wav" },
            { "/", "file:///" },
            { "relative/a.mp4", std::nullopt },
            { "/x/\xff.mp4", std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(fcp7::file_url(c.path), c.url);
        }
    }

    // The base first, then suffixed names drawn from the random source, all
    // different; a seeded source gives the same suffixes on every run.
    TEST(Fcp7UniqueIds, BaseFirstThenSuffixes)
    {
        // Declared before the scoped object that refers to it, so that it is destroyed after it.
        platform::SeededRandom seeded(7);
        platform::ScopedRandomSource scoped(seeded);
        fcp7::UniqueIdGenerator ids;
        std::set<std::string> seen;
        EXPECT_EQ(ids.generate("x.mp4").value(), "x.mp4");
        seen.insert("x.mp4");
        for (int i = 0; i < 5; ++i) {
            auto id = ids.generate("x.mp4").value();
            // rfind with position 0 is a prefix test: it returns 0 when the id begins with the
            // text and npos otherwise.
            EXPECT_EQ(id.rfind("x.mp4_", 0), 0u) << id;
            // The set already holds the plain name, so the insert fails on a repeat of the base as
            // well as of an earlier suffix.
            EXPECT_TRUE(seen.insert(id).second) << id;
        }
    }

    // Every layout rule on a document without tracks: the empty `audio` on
    // two lines, the empty name on one, no line break at the end.
    TEST(Fcp7Writer, EmptyTimelineLayoutIsExact)
    {
        test_support::TempDir dir("fcp7");
        // The fields are name, video tracks, audio tracks, frame rate, width and height.
        ExportTimeline timeline { "", {}, {}, 60, 1920, 1080 };
        auto const path = dir / "project.xml";
        ASSERT_TRUE(export_file(timeline, { path, ExportFormat::Fcp7 }).has_value());
        // With no segments the duration is 0. The video element still holds its format, which does
        // not depend on tracks.
        EXPECT_EQ(read_text(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE xmeml>\n"
            "<xmeml version=\"5\">\n"
            "  <sequence>\n"
            "    <name></name>\n"
            "    <duration>0</duration>\n"
            "    <rate>\n"
            "      <timebase>60</timebase>\n"
            "      <ntsc>FALSE</ntsc>\n"
            "    </rate>\n"
            "    <media>\n"
            "      <video>\n"
            "        <format>\n"
            "          <samplecharacteristics>\n"
            "            <width>1920</width>\n"
            "            <height>1080</height>\n"
            "            <pixelaspectratio>square</pixelaspectratio>\n"
            "            <rate>\n"
            "              <timebase>60</timebase>\n"
            "              <ntsc>FALSE</ntsc>\n"
            "            </rate>\n"
            "          </samplecharacteristics>\n"
            "        </format>\n"
            "      </video>\n"
            "      <audio>\n"
            "      </audio>\n"
            "    </media>\n"
            "  </sequence>\n"
            "</xmeml>");
    }

    // One audio clip item written in full, with its source track and its
    // link to itself (a group of one), and an empty track.
    TEST(Fcp7Writer, AudioClipItemLayoutIsExact)
    {
        test_support::TempDir dir("fcp7");
        ExportTimeline timeline { "A & B", {}, {}, 60, 2, 2 };
        // The expected numbers follow from 60 frames a second: 1.5 s to 3.0 s gives start 90, end
        // 180 and duration 90; the source start of 0.25 s gives in 15 and out 15 + 90 = 105; the
        // media's 4 s give a file duration of 240.
        timeline.audio_tracks.push_back({ { segment("/m/mic.wav", 1.5, 3.0, 0.25, "g", 4.0) } });
        // A track without segments must still be written, with nothing but its two flags.
        timeline.audio_tracks.push_back({});
        auto const path = dir / "project.xml";
        platform::SeededRandom seeded(1);
        platform::ScopedRandomSource scoped(seeded);
        ASSERT_TRUE(export_file(timeline, { path, ExportFormat::Fcp7 }).has_value());
        auto const text = read_text(path);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(text.c_str()));
        // The suffix comes from the random source, so the id is read back from the document and
        // put into the expected text instead of being fixed here.
        auto const clip_id = std::string(document.select_node("//audio/track/clipitem").node().attribute("id").value());
        EXPECT_EQ(clip_id.rfind("mic.wav_", 0), 0u);
        // The comparison runs from the audio section to the end of the document, so it also covers
        // the closing tags and the missing final line break.
        auto const start = text.find("      <audio>\n");
        ASSERT_NE(start, std::string::npos);
        // The file holds the plain "mic.wav" because it draws its id before the item does. The
        // same item id must appear in the link, since the group's only member links to itself.
        EXPECT_EQ(text.substr(start),
            "      <audio>\n"
            "        <track>\n"
            "          <clipitem id=\""
                + clip_id
                + "\">\n"
                  "            <name>mic.wav</name>\n"
                  "            <duration>90</duration>\n"
                  "            <start>90</start>\n"
                  "            <end>180</end>\n"
                  "            <rate>\n"
                  "              <timebase>60</timebase>\n"
                  "              <ntsc>FALSE</ntsc>\n"
                  "            </rate>\n"
                  "            <enabled>TRUE</enabled>\n"
                  "            <in>15</in>\n"
                  "            <out>105</out>\n"
                  "            <file id=\"mic.wav\">\n"
                  "              <name>mic.wav</name>\n"
                  "              <duration>240</duration>\n"
                  "              <pathurl>file:///m/mic.wav</pathurl>\n"
                  "              <rate>\n"
                  "                <timebase>60</timebase>\n"
                  "                <ntsc>FALSE</ntsc>\n"
                  "              </rate>\n"
                  "            </file>\n"
                  "            <sourcetrack>\n"
                  "              <mediatype>audio</mediatype>\n"
                  "              <trackindex>1</trackindex>\n"
                  "            </sourcetrack>\n"
                  "            <link>\n"
                  "              <linkclipref>"
                + clip_id
                + "</linkclipref>\n"
                  "              <mediatype>audio</mediatype>\n"
                  "            </link>\n"
                  "          </clipitem>\n"
                  "          <enabled>TRUE</enabled>\n"
                  "          <locked>FALSE</locked>\n"
                  "        </track>\n"
                  "        <track>\n"
                  "          <enabled>TRUE</enabled>\n"
                  "          <locked>FALSE</locked>\n"
                  "        </track>\n"
                  "      </audio>\n"
                  "    </media>\n"
                  "  </sequence>\n"
                  "</xmeml>");
        // The sequence name lies before the audio section, so its escaping is checked separately.
        EXPECT_NE(text.find("<name>A &amp; B</name>"), std::string::npos);
    }

    // Read back: one media file in three segments gets six different ids;
    // a collapse group links the video and the audio item both ways; a still
    // image's file lasts one frame (lower-case extensions only); the
    // sequence lasts until the last end; an ampersand in a path stays in the
    // URL and is escaped in the text.
    TEST(Fcp7Writer, ModelReadBack)
    {
        test_support::TempDir dir("fcp7");
        ExportTimeline timeline { "Film", {}, {}, 60, 1280, 720 };
        // The segments share one media path, which makes their ids compete for the same base name.
        // Only the first belongs to the group that the audio item is in.
        timeline.video_tracks.push_back({ {
            segment("/m/x.mp4", 0.0, 1.0, 0.0, "g1"),
            segment("/m/x.mp4", 1.0, 2.0),
            segment("/m/x.mp4", 2.0, 3.0),
        } });
        // The two names differ only in the case of the extension: the first counts as a still
        // image, and the second keeps its ten seconds, 600 frames.
        timeline.video_tracks.push_back({ { segment("/m/still.png", 0.0, 1.0), segment("/m/still.PNG", 1.0, 2.0) } });
        timeline.audio_tracks.push_back({ { segment("/m/a&b.wav", 0.0, 7.5, 0.0, "g1") } });
        auto const path = dir / "project.xml";
        ASSERT_TRUE(export_file(timeline, { path, ExportFormat::Fcp7 }).has_value());
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(path.c_str()));
        auto sequence = document.child("xmeml").child("sequence");
        // The audio segment ends last, at 7.5 s, and 7.5 * 60 = 450.
        EXPECT_EQ(std::string(sequence.child_value("duration")), "450");

        std::set<std::string> ids;
        auto video_tracks = sequence.child("media").child("video").children("track");
        auto track = video_tracks.begin();
        for (auto item : track->children("clipitem")) {
            ids.insert(item.attribute("id").value());
            ids.insert(item.child("file").attribute("id").value());
        }
        // Three items and three files give six ids; a repeated one would make the set smaller.
        EXPECT_EQ(ids.size(), 6u);
        // One of them is the plain file name, taken by the first request for it.
        EXPECT_TRUE(ids.count("x.mp4"));
        ++track;
        std::vector<std::string> still_durations;
        for (auto item : track->children("clipitem"))
            still_durations.push_back(item.child("file").child_value("duration"));
        EXPECT_EQ(still_durations, (std::vector<std::string> { "1", "600" }));

        // select_node gives the first match in document order, so these are the two members of the
        // group.
        auto video_item = sequence.select_node("media/video/track/clipitem").node();
        auto audio_item = sequence.select_node("media/audio/track/clipitem").node();
        std::vector<std::pair<std::string, std::string>> const both = {
            { video_item.attribute("id").value(), "video" },
            { audio_item.attribute("id").value(), "audio" },
        };
        // Both items must carry the same list in the same order, video before audio, each one
        // including itself.
        for (auto item : { video_item, audio_item }) {
            std::vector<std::pair<std::string, std::string>> links;
            for (auto link : item.children("link"))
                links.emplace_back(link.child_value("linkclipref"), link.child_value("mediatype"));
            EXPECT_EQ(links, both);
        }
        // pugixml turns entities back into characters, so the parsed value shows the URL itself.
        // The raw text is searched next to see that the ampersand was escaped on disk.
        EXPECT_EQ(std::string(audio_item.child("file").child_value("pathurl")), "file:///m/a&b.wav");
        EXPECT_NE(read_text(path).find("<pathurl>file:///m/a&amp;b.wav</pathurl>"), std::string::npos);
    }

    // The file is created first; a model that cannot be built leaves it
    // empty; a folder that is not there fails with the system's error.
    TEST(Fcp7Writer, FailuresAndWhatTheyLeave)
    {
        test_support::TempDir dir("fcp7");
        struct Case {
            std::string media_path;
            std::string error;
        };
        // The first path ends in "..", which clip_item refuses as a file name. The second has a
        // proper name but is relative, so file_url gives nothing.
        Case const cases[] = {
            { "/m/..", "Clip media has no file name" },
            { "relative.mp4", "Failed to convert media path to URL: relative.mp4" },
        };
        // Both cases use one path. The second run opens the file left by the first, and it must be
        // empty again afterwards.
        auto const path = dir / "project.xml";
        for (auto const& c : cases) {
            SCOPED_TRACE(c.media_path);
            ExportTimeline timeline { "n", { { { segment(c.media_path, 0.0, 1.0) } } }, {}, 60, 2, 2 };
            auto exported = export_file(timeline, { path, ExportFormat::Fcp7 });
            ASSERT_FALSE(exported.has_value());
            EXPECT_EQ(exported.error().to_string(), c.error);
            // The file exists even though the export failed, because it is opened before the model
            // is built, and its size of 0 shows that no part of a document was written.
            EXPECT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(std::filesystem::file_size(path), 0u);
        }
        // The parent folder does not exist, so opening fails before the timeline is looked at, and
        // an empty one will do.
        auto missing = export_file(ExportTimeline {}, { dir / "gone" / "project.xml", ExportFormat::Fcp7 });
        ASSERT_FALSE(missing.has_value());
        // This is the system's text for ENOENT. Only part of the message is compared, because it
        // also contains the path of the temporary folder.
        EXPECT_NE(missing.error().to_string().find("No such file or directory"), std::string::npos);
    }

}
}
