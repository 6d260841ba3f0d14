// Pixels of the CPU canvas, with tolerances: fills and gradients, rounded
// corners, decal edges, the drop shadow's band, and the painting steps'
// motion blur, skipped transitions and refused pixel formats.

#include "video/pipeline/source/still.hpp"
#include "video/pipeline/transformers/paint.hpp"

#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zevrat::render {
namespace {

    // Channels are held as signed ints in the order a, r, g, b, so that a tolerance can be applied
    // to them without unsigned wrap-around. Every brace list of four numbers in the tests below
    // follows this order, alpha first.
    struct Argb {
        int a, r, g, b;
    };
    // Splits a pixel with alpha in the top byte and blue in the lowest: 0x80112233 becomes { 128,
    // 17, 34, 51 }. The shifts work on the value, so the byte order of the machine plays no part.
    Argb argb(std::uint32_t p) { return { int(p >> 24), int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff) }; }

    // Compares channel by channel, so a pixel passes when each one is within the tolerance on its
    // own. The default of 3 allows for rounding in blending and resampling; a caller that needs an
    // exact match compares whole pixel vectors instead.
    void expect_pixel(Canvas const& canvas, int x, int y, Argb expected, int tolerance = 3)
    {
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
        auto const p = argb(canvas.pixel(x, y));
        EXPECT_NEAR(p.a, expected.a, tolerance);
        EXPECT_NEAR(p.r, expected.r, tolerance);
        EXPECT_NEAR(p.g, expected.g, tolerance);
        EXPECT_NEAR(p.b, expected.b, tolerance);
    }

    // An RGBA picture, `left` on its left half and `right` on its right half.
    sample::VideoSamplePtr picture(std::uint32_t width, std::uint32_t height, Argb left, Argb right,
        sample::VideoSampleFormat format = sample::video_format::RGBA {})
    {
        std::vector<std::byte> bytes(width * height * 4);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                // With an odd width the middle column belongs to the right half. For the usual
                // width of 100, columns 0 to 49 are `left` and 50 to 99 are `right`.
                auto const c = x < width / 2 ? left : right;
                auto* p = &bytes[(y * width + x) * 4];
                // The bytes go in as r, g, b, a, unlike the alpha-first order of Argb. Nothing is
                // premultiplied here, which makes no difference for the opaque colours the tests
                // pass.
                p[0] = std::byte(c.r), p[1] = std::byte(c.g), p[2] = std::byte(c.b), p[3] = std::byte(c.a);
            }
        // `format` is only a label on the sample: the data is one plane of four bytes per pixel
        // whatever it says. A sample labelled NV12 therefore serves to test the refusal, not the
        // reading, of that format.
        return std::make_shared<sample::OwnedVideoSample>(width, height, time::Time {}, format,
            std::vector<sample::OwnedVideoSample::Plane> { { std::move(bytes), width * 4 } });
    }

    constexpr Argb white { 255, 255, 255, 255 }, black { 255, 0, 0, 0 }, red { 255, 255, 0, 0 }, blue { 255, 0, 0, 255 };

    Canvas canvas(int width, int height)
    {
        auto made = Canvas::create(width, height);
        // ASSERT_TRUE returns from a void function and cannot be used in a helper that returns a
        // canvas, so a failed creation is reported here and value() is still called on the next
        // line.
        EXPECT_TRUE(made);
        return std::move(made).value();
    }

    // Without a kind the timeline stays as make_timeline() built it; with one it gets a track of a
    // single segment holding that background.
    Timeline with_background(std::optional<Background> kind)
    {
        auto timeline = make_timeline();
        if (kind)
            timeline.background = std::make_shared<BackgroundTrack const>(
                BackgroundTrack { { std::make_shared<BackgroundSegment const>(BackgroundSegment { *kind, 0, 10 }) } });
        return timeline;
    }

    // Both size pairs are 200 x 200 whatever canvas is painted, matching the one in Painted. The
    // background test paints a 100 x 100 canvas with this input and still expects the gradient's
    // end colour in that canvas's last corner. Without `previous` there is no earlier frame to
    // measure movement against.
    FrameInput input_for(Timeline const& timeline, RenderContext const* previous = nullptr)
    {
        return FrameInput { timeline, nullptr, 30, previous, { 200, 200 }, { 200, 200 }, 1, false };
    }

    TEST(Canvas, SizesThatCannotBeASurface)
    {
        // One side of zero is enough for a refusal, and the message must carry both sides as they
        // were asked for.
        auto made = Canvas::create(0, 1080);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().to_string(), "Unable to create raster surface with dimensions 0x1080");
    }

    TEST(Canvas, BackgroundsReplaceThePixels)
    {
        struct Case {
            char const* name;
            std::optional<Background> kind;
            Argb top_left, top_right, bottom_right;
        };
        // Halfway along the red to blue gradient each of the two channels is near 127.5, hence 128
        // and 127 for the top-right corner; the tolerance absorbs which way each is rounded.
        Case const cases[] = {
            { "none is opaque black", std::nullopt, black, black, black },
            { "solid", Background { background::Solid { { 10, 20, 30 } } }, { 255, 10, 20, 30 }, { 255, 10, 20, 30 },
                { 255, 10, 20, 30 } },
            // Diagonal: the top-right corner lies halfway along it.
            { "gradient", Background { background::Gradient { { 255, 0, 0 }, { 0, 0, 255 } } }, red, { 255, 128, 0, 127 },
                blue },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto surface = canvas(100, 100);
            // The canvas starts out half transparent and coloured, so a background that blended
            // with the old pixels instead of replacing them would miss the expected values.
            // Filling 100 * 100 values in one go relies on the rows lying next to each other
            // without padding.
            std::fill_n(const_cast<std::uint32_t*>(surface.pixels()), 100 * 100, 0x80112233u);
            auto timeline = with_background(c.kind);
            RenderContext context { {}, {}, 1.0 };
            transformers::draw_background(input_for(timeline), context, surface);
            expect_pixel(surface, 0, 0, c.top_left);
            expect_pixel(surface, 99, 0, c.top_right);
            expect_pixel(surface, 99, 99, c.bottom_right);
        }
    }

    TEST(Canvas, RoundedCornersAreAntiAliasedAndDecalEdgesStayTransparent)
    {
        // The picture is 100 x 100 and lands on a 100 x 100 rectangle, so nothing is scaled. With
        // radius 20 the top-left arc is centred on 30, 30, and distances are measured from pixel
        // centres.
        auto surface = canvas(200, 200);
        surface.fill({});
        auto paint = draw_layer_image(picture(100, 100, white, white), { {}, Edges { 10, 10, 110, 110 } });
        ASSERT_TRUE(paint);
        surface.draw_rounded_rect({ 10, 10, 110, 110 }, 20, *paint);
        expect_pixel(surface, 10, 10, black);   // the corner is cut off
        expect_pixel(surface, 15, 15, black);   // 20.5 px from the corner's centre
        expect_pixel(surface, 20, 20, white);   // inside the arc
        expect_pixel(surface, 60, 10, white);   // the straight top edge
        expect_pixel(surface, 60, 9, black);
        // A pixel on the arc is partly covered.
        auto const edge = argb(surface.pixel(15, 16)).r;
        // The centre of pixel 15, 16 is 14.5 and 13.5 away from the arc's centre, a distance of
        // about 19.8 against the radius of 20. The arc therefore passes through the pixel, and the
        // bounds only require that it is neither left out nor filled completely.
        EXPECT_GT(edge, 10);
        EXPECT_LT(edge, 245);

        // A source rectangle reaching past the picture: nothing is drawn there.
        auto decal = draw_layer_image(picture(50, 50, red, red), { Edges { -50, 0, 50, 50 }, Edges { 100, 150, 200, 200 } });
        ASSERT_TRUE(decal);
        // The source is as large as its target, so canvas x 120 reads picture column -30 and x 170
        // reads column 20. Repeating the picture's edge pixels outwards would turn the first of
        // them red; it has to keep the black that was there.
        surface.draw_rounded_rect({ 100, 150, 200, 200 }, 0, *decal);
        expect_pixel(surface, 120, 170, black);
        expect_pixel(surface, 170, 170, red);
    }

    TEST(Canvas, DropShadowFallsBelowTheLayer)
    {
        // The canvas is taller than it is wide to leave room for the shadow. Moved down by 20, the
        // shadow's own rectangle spans y 70 to 170, and three times 20 beyond that edge ends at
        // 230, short of the sample at 235.
        auto surface = canvas(200, 260);
        surface.fill({ 255, 255, 255 });
        auto paint = draw_layer_image(picture(100, 100, red, red),
            { {}, Edges { 50, 50, 150, 150 }, DropShadow { 0, 20, 20, 0x64000000u } });
        ASSERT_TRUE(paint);
        surface.draw_rounded_rect({ 50, 50, 150, 150 }, 0, *paint);
        expect_pixel(surface, 100, 100, red);
        // Just below the layer the shadow is darkest; it fades with distance and
        // is gone 3 sigma past the offset edge. Above the layer there is less.
        int const near = argb(surface.pixel(100, 155)).r, far = argb(surface.pixel(100, 200)).r;
        int const above = argb(surface.pixel(100, 45)).r, gone = argb(surface.pixel(100, 235)).r;
        // Row 155 lies 15 pixels inside the shadow's lower edge, row 200 lies 30 beyond it, and
        // row 45 lies 25 above its upper edge at 70. That gives the order checked here: darkest at
        // 155, lighter at both 200 and 45. The lower bound follows from full shadow on white, 255
        // - 100 = 155.
        EXPECT_LT(near, 235);
        EXPECT_GT(near, 155); // alpha 100 of 255 at most
        EXPECT_GT(far, near);
        EXPECT_GT(above, near);
        EXPECT_GE(gone, 253);
    }

    // One frame's worth of state for the painting steps. The input built in draw() is given the
    // timeline and the address of `previous`, so both live here beside the canvas and a test fills
    // the contexts in before it draws.
    struct Painted {
        Timeline timeline = make_timeline();
        RenderContext previous;
        RenderContext context;
        Canvas surface = canvas(200, 200);

        // The animated position comes from x and y, while the layout rectangle stays at 50, 50
        // with a size of 100 x 100 whatever they are. That difference is what the test of skipped
        // transitions relies on. The crop covers the whole picture, so its red-blue boundary falls
        // 50 pixels right of the layer's left edge.
        static RenderLayer layer(float x, float y, sample::VideoSamplePtr sample = picture(100, 100, red, blue))
        {
            RenderLayer layer;
            layer.id = "screen";
            layer.sample = sample;
            layer.crop_target = { 0, 0, 100, 100 };
            layer.layout_rect = layer.destination = { 50, 50, 100, 100 };
            for (auto* v : { &layer.crop_x, &layer.crop_y })
                v->rest_at(0);
            for (auto* v : { &layer.crop_width, &layer.crop_height, &layer.width, &layer.height })
                v->rest_at(100);
            layer.x.rest_at(x);
            layer.y.rest_at(y);
            return layer;
        }

        // The background comes first because the layers are painted over it; without it, whatever
        // the canvas held would show around them. Only the layers' result is returned, so a
        // refusal surfaces after the background has been painted.
        Result<void> draw(bool skip_transitions = false)
        {
            auto input = input_for(timeline, &previous);
            input.skip_transitions = skip_transitions;
            transformers::draw_background(input, context, surface);
            return transformers::draw_layers(input, context, surface);
        }
        // Like the fill in the background test, this reads the canvas as one run of 200 * 200
        // values without padding between rows.
        std::vector<std::uint32_t> pixels() const { return { surface.pixels(), surface.pixels() + 200 * 200 }; }
    };

    TEST(Painting, MotionBlurStartsAboveOnePixelOfMovement)
    {
        // Moving by exactly one pixel on both axes must not blur. The diagonal distance is about
        // 1.41, so the threshold cannot be applied to that: it has to hold for each axis
        // separately. The lambda is called at once and leaves only the pixels.
        auto still = [] {
            Painted p;
            p.previous.layers = { Painted::layer(50, 50) };
            p.context.layers = { Painted::layer(51, 51) };
            EXPECT_TRUE(p.draw());
            return p.pixels();
        }();
        // This frame has no layer in its previous context and so no movement at all. It is the
        // sharp reference for both comparisons, exact to the last bit.
        Painted unmoved;
        unmoved.context.layers = { Painted::layer(51, 51) };
        ASSERT_TRUE(unmoved.draw());
        EXPECT_EQ(still, unmoved.pixels());

        Painted moving;
        moving.previous.layers = { Painted::layer(50, 50) };
        // Now x moves by 1.01 pixels and y still by 1, so the horizontal movement alone crosses
        // the threshold.
        moving.context.layers = { Painted::layer(51.01f, 51) };
        ASSERT_TRUE(moving.draw());
        // The red-blue boundary of the picture is smeared.
        EXPECT_NE(moving.pixels(), unmoved.pixels());
    }

    TEST(Painting, SkippedTransitionsDrawAtTheLayoutRectangle)
    {
        Painted p;
        p.context.layers = { Painted::layer(0, 0) }; // animated far from its layout
        p.context.layers[0].opacity.rest_at(1);
        // Drawn where it is animated, the layer would cover 0 to 100 and turn pixel 10, 10 red. At
        // its layout rectangle it covers 50 to 150: x 60 is picture column 10 and red, x 140 is
        // column 90 and blue, and 10, 10 keeps the background.
        ASSERT_TRUE(p.draw(true));
        expect_pixel(p.surface, 60, 60, red);
        expect_pixel(p.surface, 140, 60, blue);
        expect_pixel(p.surface, 10, 10, black);
    }

    TEST(Painting, Nv12PicturesAreRefused)
    {
        Painted p;
        // The bytes are the same RGBA ones as elsewhere, so the refusal has to come from the
        // format label.
        p.context.layers = { Painted::layer(50, 50, picture(100, 100, red, red, sample::video_format::NV12 {})) };
        auto result = p.draw();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "NV12 format is not supported");
    }

    TEST(Painting, TheCursorIsDrawnOnTopTurnedAboutItsCorner)
    {
        // Each call starts from a new Painted, so the two pictures differ in the rotation and in
        // nothing else. The background has to be drawn before the cursor, which would otherwise be
        // covered by it.
        auto draw = [](float rotation) {
            Painted p;
            auto arrow = load_cursor_picture(0);
            EXPECT_TRUE(arrow);
            CursorState cursor;
            cursor.image = image_sample(*arrow);
            cursor.x.rest_at(100);
            cursor.y.rest_at(60);
            cursor.width.rest_at(51);
            cursor.height.rest_at(69);
            cursor.rotation.rest_at(rotation);
            p.context.cursor = cursor;
            auto input = input_for(p.timeline);
            transformers::draw_background(input, p.context, p.surface);
            EXPECT_TRUE(transformers::draw_cursor_image(input, p.context, p.surface));
            return p;
        };
        auto upright = draw(0);
        // The arrow's white body lies right of and below its tip at 13.5, 11.1.
        expect_pixel(upright.surface, 100 + 18, 60 + 30, white, 40);
        // This point is inside the cursor's 51 x 69 rectangle but beside the arrow, where the
        // picture is transparent and the black background has to show through.
        expect_pixel(upright.surface, 100 + 45, 60 + 5, black);
        // Turned by 30 degrees about its top-left corner it lies elsewhere.
        auto turned = draw(30);
        EXPECT_NE(upright.pixels(), turned.pixels());
    }

    // A premultiplied RGBA picture of pseudo-random pixels, some of them
    // partly transparent, so that any pixel computed from the wrong
    // neighbours shows.
    sample::VideoSamplePtr noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
    {
        std::vector<std::byte> bytes(width * height * 4);
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            // Unsigned arithmetic wraps, so the sequence is well defined and the same seed gives
            // the same picture on every run. Other tests depend on that to make two pictures with
            // equal bytes.
            seed = seed * 1664525u + 1013904223u;
            // A top byte below 64, about a quarter of the pixels, gives an alpha of four times
            // that byte, from 0 to 252; the others are opaque. A top byte of 32 gives 128.
            auto const a = (seed >> 24) < 64 ? (seed >> 24) * 4 : 255u;
            // Scaling by alpha keeps each colour channel at or below it, as premultiplied pixels
            // require: 200 at alpha 128 becomes 25600 / 255 = 100.
            for (int c = 0; c < 3; ++c)
                bytes[i + c] = std::byte((((seed >> (8 * c)) & 0xff) * a) / 255);
            bytes[i + 3] = std::byte(a);
        }
        return std::make_shared<sample::OwnedVideoSample>(width, height, time::Time {}, sample::video_format::RGBA {},
            std::vector<sample::OwnedVideoSample::Plane> { { std::move(bytes), width * 4 } });
    }

    // Bands on the pool's threads paint exactly the pixels one thread paints:
    // a scaled-up picture with rounded corners, opacity, shadow and motion
    // blur, a scaled-down one reaching off the canvas, and a turned one.
    TEST(Canvas, BandsOnThePoolPaintTheSamePixelsAsOneThread)
    {
        auto runtime = test_support::current_thread();
        DropShadow const shadow { 0, 20, 20, 0x64000000u };
        // The bands are the one thing that differs between the two calls. They are handed to the
        // canvas before the first fill, so the gradient is split up as well.
        auto paint = [&](Bands bands) {
            auto surface = canvas(320, 720);
            surface.set_bands(std::move(bands));
            surface.fill_gradient({ 200, 30, 10 }, { 10, 90, 220 });
            // Fractional edges leave partly covered pixels on all four sides. The second set of
            // edges is about 10 pixels away from the first, which gives the motion blur something
            // to smear.
            auto big = draw_layer_image(noise(160, 90, 1), { {}, Edges { 20.3f, 40.7f, 300.2f, 600.9f }, shadow,
                                                               Edges { 10, 30, 290, 590 }, 0.75f, 0.8f });
            auto small = draw_layer_image(noise(400, 300, 2), { Edges { 10, 5, 390, 290 }, Edges { -30, 500, 150, 650 }, shadow });
            auto turned = draw_layer_image(noise(60, 80, 3), { {}, Edges { 150, 300, 210, 380 }, shadow });
            EXPECT_TRUE(big && small && turned);
            surface.draw_rounded_rect({ 20.3f, 40.7f, 300.2f, 600.9f }, 24.5f, *big);
            surface.draw_rounded_rect({ -30, 500, 150, 650 }, 10, *small);
            // The turn is about the picture's own top-left corner. Turning back by the same angle
            // afterwards leaves the canvas upright again for whatever is drawn next.
            surface.rotate(25, 150, 300);
            surface.draw_rounded_rect({ 150, 300, 210, 380 }, 6, *turned);
            surface.rotate(-25, 150, 300);
            std::vector<std::byte> out(320 * 720 * 4);
            surface.copy_pixels(out.data());
            return out;
        };
        auto const serial = paint(Bands());
        auto const parallel = paint(Bands(runtime->executor()));
        // The comparison is byte for byte, without a tolerance: a pixel at a band's border that
        // came out even one step different would fail it.
        EXPECT_TRUE(serial == parallel);
    }


    // An opaque layer covers its own shadow, which is then not drawn under
    // it: every pixel is the one drawn with the shadow drawn whole, here
    // beside a picture with a transparent spot in its middle (whose shadow is
    // drawn whole), on a gradient, with the shadow offset both ways and the
    // layer reaching past the canvas. Only the spot itself differs.
    TEST(Canvas, AnOpaqueLayerHidesOnlyTheShadowItCovers)
    {
        DropShadow const shadow { -7, 20, 20, 0x64000000u };
        // The sizes are constexpr so that the integer sums in `place` may be used in braces for
        // floating-point edges; with run-time values that would be a narrowing error.
        constexpr int width = 200, height = 180, spot_x = 99, spot_y = 89;
        auto opaque = [&](bool spot) {
            std::vector<std::byte> bytes(width * height * 4);
            std::uint32_t seed = 7;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The seed advances for the pixels of the hole too, so outside the 3 x 3 spot
                    // both pictures hold identical bytes. Skipping it there would shift every
                    // later pixel and make the comparison meaningless.
                    seed = seed * 1664525u + 1013904223u;
                    auto* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
                    bool const hole = spot && std::abs(x - spot_x) <= 1 && std::abs(y - spot_y) <= 1;
                    for (int c = 0; c < 3; ++c)
                        p[c] = hole ? std::byte {} : std::byte((seed >> (8 * c)) & 0xff);
                    // The hole is zero in all four channels, since a premultiplied transparent
                    // pixel has no colour left. It is also what makes this picture not opaque.
                    p[3] = hole ? std::byte {} : std::byte { 0xff };
                }
            return std::make_shared<sample::OwnedVideoSample>(width, height, time::Time {}, sample::video_format::RGBA {},
                std::vector<sample::OwnedVideoSample::Plane> { { std::move(bytes), width * 4 } });
        };
        // The rectangle is exactly as large as the picture, 200 x 180, so pixels map one to one
        // and the hole stays within its 3 x 3 canvas pixels. It spans x 10 to 210 and y -30 to
        // 150, with its top 30 rows off the canvas.
        Edges const place { 10, -30, 10 + width, -30 + height };
        auto paint = [&](sample::VideoSamplePtr picture) {
            auto surface = canvas(240, 260);
            surface.fill_gradient({ 200, 30, 10 }, { 10, 90, 220 });
            auto layer = draw_layer_image(std::move(picture), { {}, place, shadow });
            EXPECT_TRUE(layer);
            // With rounded corners even the opaque layer does not cover its whole rectangle: the
            // shadow has to be drawn in the cut-off corners as well as outside.
            surface.draw_rounded_rect(place, 12, *layer);
            std::vector<std::uint32_t> out(240 * 260);
            surface.copy_pixels(reinterpret_cast<std::byte*>(out.data()));
            return out;
        };
        auto const covered = paint(opaque(false));
        auto const whole = paint(opaque(true));
        int differing = 0;
        for (int y = 0; y < 260; ++y)
            for (int x = 0; x < 240; ++x) {
                // In canvas coordinates the spot is centred on 109, 59. Its pixels are left out,
                // as the background shows through in one picture and not in the other.
                bool const spot = std::abs(x - (10 + spot_x)) <= 1 && std::abs(y - (-30 + spot_y)) <= 1;
                auto const i = static_cast<std::size_t>(y) * 240 + x;
                if (spot)
                    continue;
                // The counter goes up only for pixels that differ, because && skips the increment
                // otherwise. The first five are printed and the rest are just counted, which keeps
                // a broad failure readable.
                if (covered[i] != whole[i] && ++differing <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << covered[i] << " vs " << whole[i];
            }
        EXPECT_EQ(differing, 0);
        // The shadow is there: below the layer the gradient is darker.
        auto bare = canvas(240, 260);
        bare.fill_gradient({ 200, 30, 10 }, { 10, 90, 220 });
        // Pixel 100, 155 lies five rows below the layer's lower edge at 150 and inside the shadow,
        // whose edge is at 170. This rules out the case where both pictures agree because neither
        // has a shadow.
        EXPECT_LT(argb(covered[static_cast<std::size_t>(155) * 240 + 100]).b, argb(bare.pixel(100, 155)).b - 10);
    }

    // A frame asked again with the same pictures is the frame the canvas
    // holds and is not drawn again; any other frame is drawn, and its pixels
    // are those a fresh canvas draws.
    TEST(Canvas, AFrameAskedAgainIsReusedAndNoOtherIs)
    {
        DropShadow const shadow { 0, 20, 20, 0x64000000u };
        // `screen` and `same_bytes_elsewhere` come from the same seed and are equal byte for byte,
        // yet are separate samples. The frame that swaps one for the other must be drawn again, so
        // equal contents do not count as the same picture.
        auto const screen = noise(160, 90, 1), camera = noise(60, 60, 2), same_bytes_elsewhere = noise(160, 90, 1);
        struct Frame {
            char const* name;
            sample::VideoSamplePtr picture;
            float left = 20;
            bool fill = true;
            float rotation = 0;
            bool reused = false;
        };
        // The order of the rows matters, since each one is judged against what the rows before it
        // left on the canvas. Going back to an older frame is drawn again, so only the latest
        // frame counts as held. After a frame painted without a fill, the same filled frame has to
        // be drawn once before it can be reused.
        Frame const frames[] = {
            { "first", screen },
            { "again", screen, 20, true, 0, true },
            { "again, once more", screen, 20, true, 0, true },
            { "another picture", same_bytes_elsewhere },
            { "moved half a pixel", same_bytes_elsewhere, 20.5f },
            { "back to an older frame", screen },
            { "turned", screen, 20, true, 10 },
            { "no fill first", screen, 20, false },
            { "a fill after drawing on top", screen },
            { "and again", screen, 20, true, 0, true },
        };
        // An ASSERT in here leaves only this lambda, and the loop goes on to its checks. The
        // rotation is undone before the second picture, so the corner picture stays upright and
        // the next frame starts from an unturned canvas.
        auto ask = [&](Canvas& surface, Frame const& frame) {
            if (frame.fill)
                surface.fill_gradient({ 200, 30, 10 }, { 10, 90, 220 });
            auto layer = draw_layer_image(frame.picture, { {}, Edges { frame.left, 40, 300, 600 }, shadow });
            auto corner = draw_layer_image(camera, { {}, Edges { 200, 500, 280, 580 }, shadow });
            ASSERT_TRUE(layer && corner);
            surface.rotate(frame.rotation, 100, 100);
            surface.draw_rounded_rect({ frame.left, 40, 300, 600 }, 24.5f, *layer);
            surface.rotate(-frame.rotation, 100, 100);
            surface.draw_rounded_rect({ 200, 500, 280, 580 }, 8, *corner);
        };
        auto read = [](Canvas const& surface) {
            std::vector<std::byte> out(320 * 720 * 4);
            surface.copy_pixels(out.data());
            return out;
        };
        // This canvas lives through the whole table, which is what gives it a frame to reuse; the
        // fresh one is made anew in each round.
        auto surface = canvas(320, 720);
        for (std::size_t i = 0; i < std::size(frames); ++i) {
            auto const& frame = frames[i];
            SCOPED_TRACE(frame.name);
            ask(surface, frame);
            EXPECT_EQ(surface.draw(), frame.reused);
            auto const pixels = read(surface);
            auto fresh = canvas(320, 720);
            // A frame without a fill is painted over the one before it, so the fresh canvas needs
            // that one first. Going back one step is enough because the row before it fills, and
            // the first row fills too, so i - 1 does not fall below zero.
            if (!frame.fill)
                ask(fresh, frames[i - 1]);
            ask(fresh, frame);
            // The fresh canvas is read without a call to draw(), so copying the pixels has to
            // deliver everything asked for up to then.
            EXPECT_TRUE(pixels == read(fresh));
        }
    }

}
}
