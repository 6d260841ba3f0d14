#include <zevrat/sample/serialization.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/helper_process.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zevrat::sample {
namespace {

    namespace ts = test_support;

    // The helper's role: a producer process that writes one 4x2 BGRA frame
    // into its pool and prints the frame's packet, keeping the frame.
    TEST(SampleProducerHelper, Role)
    {
        if (ts::helper_role() != "produce")
            GTEST_SKIP() << "runs only as a helper process";
        shared_pool::ProducerPoolOptions options;
        options.scope = ts::helper_args().at(0);
        auto pool = std::move(shared_pool::ProducerPool::create(options)).value();
        std::vector<std::byte> pixels(32);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::byte(static_cast<unsigned char>(i * 3));
        auto frame = std::make_shared<OwnedVideoSample>(
            4, 2, Time { 5, 1000 }, video_format::BGRA {}, std::vector<OwnedVideoSample::Plane> { { pixels, 16 } });
        auto shared = video::into_shared(frame, pool);
        if (!shared) {
            ts::helper_say("packet " + shared.error().to_string());
            return;
        }
        ts::helper_say("packet " + json::to_text(video::to_packet(**shared)));
        ts::helper_park();
    }

    TEST(SamplePacket, AFrameFromAnotherProcessIsReadInPlaceAndGoesOutByReference)
    {
        auto scope = "sp" + std::to_string(::getpid());
        // The producer is a service of this process's session: it inherits
        // the session's key, as the main process's services do.
        ts::ScopedEnvironment env;
        env.set("ZEVRAT_SHARED_POOL_KEY", "00112233445566778899aabbccddeeff");
        ts::HelperProcess producer("SampleProducerHelper.Role", "produce", { scope });
        auto line = producer.wait_for_line("packet ");
        ASSERT_TRUE(line);
        auto packet = json::from_text<VideoSamplePacket>(line->substr(7));
        ASSERT_TRUE(packet) << *line;

        shared_pool::ConsumerPool pool;
        {
            auto sample = video::from_packet(*packet, pool);
            ASSERT_TRUE(sample) << sample.error().to_string();
            auto plane = (*sample)->view().planes.at(0);
            ASSERT_EQ(plane.data.size(), 32u);
            EXPECT_EQ(plane.data[31], std::byte { 93 });
            EXPECT_EQ((*sample)->time(), (Time { 5, 1000 }));
            EXPECT_EQ(video::to_packet(**sample), *packet);
        }

        // A reference whose slot has moved on finds nothing.
        auto stale = *packet;
        std::get<video_data::Shared>(stale.data).shared_ref.version += 1;
        auto refused = video::from_packet(stale, pool);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Shared buffer not found");

        // A killed producer leaves its objects; whoever owns the scope removes them.
        producer.kill();
        shared_pool::remove_scope_objects(scope);
        EXPECT_EQ(pool.open(std::get<video_data::Shared>(stale.data).shared_ref).value(), nullptr);
    }

}
}
