/*
 * Checks how the block buffer cuts, joins and ends a stream, using a source that plays back a
 * script of blocks. Each value equals its frame's position, so a wrong copy offset shows up as a
 * wrong number. The source also counts reads and records accepted seeks, which lets the tests tell
 * whether the buffer answered from its held block or went back to the source.
 */
#include <zevrat/audio_filter/buffer.hpp>

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

using namespace zevrat;
using namespace zevrat::audio_filter;

namespace {

// A source that hands out scripted blocks: each a start and a frame count,
// the values being start + frame index (mono) so that copies can be traced.
class ScriptedSource final : public AudioSource {
public:
    struct Block {
        std::int64_t start;
        std::uint64_t frames;
    };
    explicit ScriptedSource(std::deque<Block> blocks)
        : blocks(std::move(blocks))
    {
    }

    Result<void> seek(std::int64_t position) override
    {
        // A refused seek is not recorded, so `seeks` lists only those that succeeded.
        if (fail_seek)
            return Error("seek refused");
        seeks.push_back(position);
        return {};
    }

    Result<Read> read(std::uint64_t channels, std::span<float> destination) override
    {
        ++reads;
        // The end is not latched here: a block pushed later is delivered by the next read, so a
        // lasting end must come from the buffer itself.
        if (blocks.empty())
            return End {};
        auto block = blocks.front();
        blocks.pop_front();
        EXPECT_LE(block.frames * channels, destination.size());
        // Dividing by the channel count gives all values of a frame the same number: in stereo,
        // indices 600 and 601 are both frame 300.
        for (std::uint64_t i = 0; i < block.frames * channels; ++i)
            destination[i] = static_cast<float>(block.start + static_cast<std::int64_t>(i / channels));
        return Samples { block.start, block.frames };
    }

    std::deque<Block> blocks;
    std::vector<std::int64_t> seeks;
    int reads { 0 };
    bool fail_seek { false };
};

// Blocks that follow one another without a gap: size 300 and count 3 give starts 0, 300 and 600.
std::deque<ScriptedSource::Block> contiguous(std::uint64_t size, int count)
{
    std::deque<ScriptedSource::Block> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back({ static_cast<std::int64_t>(size) * i, size });
    return blocks;
}

// 480-frame requests over 1024-frame blocks come out at 0, 480, 960, ...;
// the third spans two blocks and reads on without a gap.
TEST(AudioBlockBuffer, ReCutsBlocksIntoRequestedSizes)
{
    test_support::CapturedLog log;
    auto source = std::make_shared<ScriptedSource>(contiguous(1024, 4));
    AudioBlockBuffer buffer(source);
    std::vector<float> out(480);
    // Eight requests take 3840 of the 4096 scripted frames, so the end is not reached. The third
    // takes the 64 frames left of the first block and 416 of the second.
    for (std::int64_t i = 0; i < 8; ++i) {
        auto read = buffer.read(480, 1, out);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::get<Samples>(*read), (Samples { 480 * i, 480 }));
        for (std::size_t k = 0; k < out.size(); ++k)
            ASSERT_EQ(out[k], static_cast<float>(480 * i + static_cast<std::int64_t>(k))) << i << " " << k;
    }
    EXPECT_FALSE(log.contains("not contiguous"));
}

TEST(AudioBlockBuffer, WarnsAboutAGapAndGoesOn)
{
    test_support::CapturedLog log;
    auto source = std::make_shared<ScriptedSource>(std::deque<ScriptedSource::Block> { { 0, 1024 }, { 1100, 1024 } });
    AudioBlockBuffer buffer(source);
    std::vector<float> out(480);
    ASSERT_TRUE(buffer.read(480, 1, out));
    ASSERT_TRUE(buffer.read(480, 1, out));
    auto spanning = buffer.read(480, 1, out);
    ASSERT_TRUE(spanning);
    // The result keeps the start of its first part, although most of its frames come from the
    // block at 1100.
    EXPECT_EQ(std::get<Samples>(*spanning), (Samples { 960, 480 }));
    // After two requests 1024 - 960 = 64 frames remain, so index 63 is the last of the first block
    // and index 64 the first after the gap.
    EXPECT_EQ(out[63], 1023.0f);
    EXPECT_EQ(out[64], 1100.0f);
    EXPECT_EQ(log.count("WARN zevrat_audio_filter::buffer: Buffered audio is not contiguous. Expected 1024 but got 1100"), 1u);
}

// The end is reported once the last frames are out, without asking the
// source again; a seek makes the buffer read again.
TEST(AudioBlockBuffer, EndsAfterTheLastFramesAndSeeksBack)
{
    auto source = std::make_shared<ScriptedSource>(std::deque<ScriptedSource::Block> { { 0, 1000 } });
    AudioBlockBuffer buffer(source);
    std::vector<float> out(1024, -1.0f);
    auto first = buffer.read(1024, 1, out);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<Samples>(*first), (Samples { 0, 1000 }));
    // One read brought the 1000 frames; the second, made for the missing 24, met the end.
    EXPECT_EQ(source->reads, 2);

    auto second = buffer.read(1024, 1, out);
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<End>(*second));
    EXPECT_EQ(source->reads, 2);

    source->fail_seek = true;
    EXPECT_EQ(buffer.seek(5).error().message(), "seek refused");
    // The refused seek leaves the buffer ended.
    EXPECT_TRUE(std::holds_alternative<End>(*buffer.read(16, 1, out)));

    source->fail_seek = false;
    // The source ignores the position it is given, so the block a seek to 5 should lead to is
    // scripted by hand.
    source->blocks.push_back({ 5, 100 });
    ASSERT_TRUE(buffer.seek(5));
    EXPECT_EQ(source->seeks, std::vector<std::int64_t> { 5 });
    auto after = buffer.read(16, 1, out);
    ASSERT_TRUE(after);
    EXPECT_EQ(std::get<Samples>(*after), (Samples { 5, 16 }));
}

// A failed seek keeps the held block: the next read continues from it.
TEST(AudioBlockBuffer, FailedSeekKeepsTheHeldBlock)
{
    auto source = std::make_shared<ScriptedSource>(contiguous(1024, 1));
    AudioBlockBuffer buffer(source);
    std::vector<float> out(480);
    ASSERT_TRUE(buffer.read(480, 1, out));
    source->fail_seek = true;
    EXPECT_FALSE(buffer.seek(0));
    auto next = buffer.read(480, 1, out);
    ASSERT_TRUE(next);
    EXPECT_EQ(std::get<Samples>(*next), (Samples { 480, 480 }));
    // The single block of 1024 frames covers both requests, 960 frames in all, so the source is
    // not asked again.
    EXPECT_EQ(source->reads, 1);
}

TEST(AudioBlockBuffer, RefusesADestinationTooSmall)
{
    auto source = std::make_shared<ScriptedSource>(contiguous(1024, 1));
    AudioBlockBuffer buffer(source);
    std::vector<float> out(1024);
    // 1024 stereo frames need 2048 values, twice what `out` holds; the read count below shows that
    // the refusal comes before the source is touched.
    auto read = buffer.read(1024, 2, out);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "Buffer is too small. Requested 2048 samples, but buffer only has size 1024");
    EXPECT_EQ(source->reads, 0);
}

// Stereo blocks keep their frames whole across requests.
TEST(AudioBlockBuffer, StereoFramesStayInterleaved)
{
    auto source = std::make_shared<ScriptedSource>(contiguous(300, 3));
    AudioBlockBuffer buffer(source);
    std::vector<float> out(2 * 480);
    // Takes all 300 frames of the first block and 180 of the second, so the join falls between
    // frames 299 and 300.
    auto read = buffer.read(480, 2, out);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<Samples>(*read), (Samples { 0, 480 }));
    EXPECT_EQ(out[2 * 299], 299.0f);
    EXPECT_EQ(out[2 * 299 + 1], 299.0f);
    EXPECT_EQ(out[2 * 300 + 1], 300.0f);
    // The last frame requested is number 179 of the second block: 300 + 179 = 479.
    EXPECT_EQ(out[2 * 479], 479.0f);
}

}
