// From timeline to file: a screen and a corner camera over two generated
// files, rendered at 1080p the way the export renders (video and audio
// interleaved, 60 frames a second, 48 kHz mono), encoded by our encoder and
// read back by ffprobe. The camera is found in the frames where the metadata
// says it is.

#include <zevrat/encode/encoder.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/render/renderer.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <zevrat/noise_test_support/deep_filter.hpp>

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

    using media_test_support::make_media;

    // Blue, green and red of one pixel of a BGRA frame.
    std::array<int, 3> bgr_at(sample::VideoSample const& frame, std::int64_t x, std::int64_t y)
    {
        // The view stays in a local because `p` below is reached through its planes.
        auto const view = frame.view();
        // Rows are stepped by `bytes_per_row`, not by width x 4, since a row may be padded.
        // Nothing checks the range: x and y must lie inside the frame, and a negative one would
        // turn into a huge offset.
        auto const* p
            = &view.planes[0]
                   .data[static_cast<std::size_t>(y) * view.planes[0].bytes_per_row + static_cast<std::size_t>(x) * 4];
        return { std::to_integer<int>(p[0]), std::to_integer<int>(p[1]), std::to_integer<int>(p[2]) };
    }

    TEST(RenderEncode, ATwoLayerTimelineRendersAt1080pAndEncodes)
    {
        test_support::TempDir dir("zevrat-render-encode");
        // A grey 16:10 screen (inset, rounded, shadowed) and a green 4:3 camera.
        make_media(dir / "screen.mp4", "-f lavfi -i color=c=0x808080:s=960x600:r=30:d=1 -c:v libx264 -pix_fmt yuv420p");
        // This one file serves as the camera's picture and, through its sine track, as the
        // microphone's sound.
        make_media(dir / "camera.mp4",
            "-f lavfi -i color=c=0x00ff00:s=320x240:r=30:d=1 -f lavfi -i sine=d=1:r=48000 -c:v libx264 -pix_fmt "
            "yuv420p -c:a aac "
            "-shortest");

        auto timeline = make_timeline();
        // The layout names its layers by id. "screen" and "camera" must match the ids given to the
        // `video` lambda below.
        timeline.layout
            = std::make_shared<LayoutTrack const>(LayoutTrack { { std::make_shared<LayoutSegment const>(LayoutSegment {
                layout_kind::CornerOverlay { "screen", "camera", corner::BottomRight {} }, 0, 0.5, false }) } });
        timeline.background
            = std::make_shared<BackgroundTrack const>(BackgroundTrack { { std::make_shared<BackgroundSegment const>(
                BackgroundSegment { background::Gradient { Color { 40, 0, 80 }, Color { 0, 40, 80 } }, 0, 0.5 }) } });
        // Adds a layer with one segment from 0 to 0.5 s to the captured timeline, so the calls
        // must come before the timeline is moved into the renderer.
        auto video = [&](std::string id, std::filesystem::path path, ContentKind content) {
            auto layer = std::make_shared<VideoLayer>();
            layer->id = std::move(id);
            layer->content_kind = content;
            layer->segments.push_back(std::make_shared<VideoSegment const>(
                VideoSegment { segment_kind::Video { std::move(path), {}, false }, 0, 0, 0.5 }));
            timeline.video.push_back(std::move(layer));
        };
        video("screen", dir / "screen.mp4", content_kind::Screen {});
        video("camera", dir / "camera.mp4", content_kind::Camera {});
        auto voice = std::make_shared<AudioSegment>();
        voice->path = dir / "camera.mp4";
        voice->segment_end_time = 0.5;
        voice->filters.noise_cancelling_strength = 1.0f;
        auto microphone = std::make_shared<AudioLayer>();
        microphone->id = "microphone";
        microphone->segments.push_back(std::move(voice));
        timeline.audio.push_back(std::move(microphone));

        RendererConfig config;
        // The clip at strength 1 runs the deep filter by default.
        config.deep_filter_model_path = noise_test_support::deep_filter_archive(40.0f);
        config.fps = 60;
        config.width = 1920;
        config.height = 1080;
        auto renderer = Renderer::create(config).value();
        renderer->set_timeline(std::move(timeline));

        auto runtime = test_support::current_thread();
        auto const out = dir / "export.mp4";
        auto encoder = encode::create_encoder(
            { .output_path = out, .has_video = true, .quality = 1, .audio_format = encode::EncoderAudioFormat::Aac })
                           .value();

        // The first frame, with its metadata, checked before it is encoded.
        auto first = runtime->block_on(renderer->render_video());
        ASSERT_TRUE(first && *first) << (first ? "" : first.error().to_string());
        auto const& frame = *(*first)->frame;
        EXPECT_EQ(frame.width(), 1920u);
        EXPECT_EQ(frame.height(), 1080u);
        // The camera was added second, and its box is expected at index 1. `at` throws if the box
        // is missing.
        auto const& camera = (*first)->metadata.layers.at(1);
        // At 1920 wide the side is 15 %, 288, the inset 2 %, 38.4, and the corner radius 1 %,
        // 19.2. The left edge is 1920 - 288 - 38.4 = 1593.6 and the top 1080 - 288 - 38.4 = 753.6;
        // the metadata drops the fractions.
        EXPECT_EQ(camera, (capture::LayerBoundingBox { "camera", 1593, 753, 288, 288, 19, true }));
        // Half of the 288 pixel side, so this is the middle of the square.
        auto const cx = camera.x + 144, cy = camera.y + 144;
        // Offsets count from the box's corner. The square ends 288 pixels on, so 284 is still
        // inside and 291 is past it. The point 4,4 is in the box but cut off by the rounding: it
        // lies 15 pixels each way from the corner's centre at 19,19, about 21 away, more than the
        // radius.
        struct Probe {
            std::int64_t x, y;
            bool green;
        };
        // Inside the square (its middle, just inside each edge) and just
        // outside it.
        Probe const probes[] = { { cx, cy, true }, { camera.x + 3, cy, true }, { camera.x + 284, cy, true },
            { cx, camera.y + 3, true }, { cx, camera.y + 284, true }, { camera.x - 3, cy, false },
            { cx, camera.y + 291, false }, { camera.x + 4, camera.y + 4, false } };
        for (auto const& p : probes) {
            SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
            // The bounds are loose because the colour has been through a lossy codec and a YUV
            // conversion. One comparison with `p.green` covers both the probes that must be green
            // and those that must not.
            auto const [b, g, r] = bgr_at(frame, p.x, p.y);
            EXPECT_EQ(g > 200 && b < 40 && r < 40, p.green) << b << " " << g << " " << r;
        }
        ASSERT_TRUE(encoder->encode_video((*first)->frame));

        // `frames` starts at 1 for the picture encoded above.
        int frames = 1, blocks = 0;
        for (;;) {
            auto unit = runtime->block_on(renderer->render());
            ASSERT_TRUE(unit) << unit.error().to_string();
            if (!*unit)
                break;
            // `*unit` is the optional and `**unit` the variant inside it. `get_if` gives null when
            // the unit holds audio, which leads to the other branch.
            if (auto const* picture = std::get_if<sample::VideoSamplePtr>(&**unit)) {
                ASSERT_TRUE(encoder->encode_video(*picture));
                ++frames;
            } else {
                ASSERT_TRUE(encoder->encode_audio(std::get<sample::AudioSamplePtr>(**unit)));
                ++blocks;
            }
        }
        // The encoder has to finish the file before ffprobe opens it below.
        ASSERT_TRUE(encoder->finalize());
        // 0.5 s at 60 frames a second.
        EXPECT_EQ(frames, 30);
        EXPECT_EQ(blocks, 24); // 23 x 1024 + 448 frames for 0.5 s

        // `-count_frames` makes ffprobe decode the streams and count, which is where
        // `nb_read_frames` comes from.
        auto const probed = media_test_support::probe(out, "-count_frames -show_streams -show_format");
        auto const& streams = probed.at("streams");
        ASSERT_EQ(streams.size(), 2u);
        // The streams are told apart by type, so the test does not depend on the order in which
        // they were written.
        auto const& v = streams.at(0).at("codec_type") == "video" ? streams.at(0) : streams.at(1);
        auto const& a = streams.at(0).at("codec_type") == "video" ? streams.at(1) : streams.at(0);
        EXPECT_EQ(v.at("width"), 1920);
        EXPECT_EQ(v.at("height"), 1080);
        EXPECT_EQ(v.at("nb_read_frames"), "30");
        EXPECT_EQ(v.at("avg_frame_rate"), "60/1");
        EXPECT_EQ(a.at("sample_rate"), "48000");
        EXPECT_EQ(a.at("channels"), 1);
        // The tolerance leaves room for the audio, which AAC stores in packets of 1024 samples,
        // about 21 ms each at 48 kHz, so its length need not be exactly 0.5 s.
        EXPECT_NEAR(std::stod(probed.at("format").at("duration").get<std::string>()), 0.5, 0.05);
    }

}
}
