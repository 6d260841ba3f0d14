// Model files that are cut short or damaged: every one fails with
// `InitError` and the reader never reads past the bytes it was given (the
// ASan tree runs these).

#include "engine/model.hpp"
#include "reference_fixture.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/whisper/context.hpp>
#include <zevrat/whisper/whisper_sys_log.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace zevrat::whisper {
namespace {

    using Bytes = std::vector<std::uint8_t>;

    Bytes read_bytes(std::filesystem::path const& path)
    {
        std::ifstream file(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // Overwrites four bytes in place, in the machine's byte order; `offset + 4` must lie within
    // the bytes. It goes through memcpy because the fields after the vocabulary's words need not
    // be aligned.
    void put_i32(Bytes& bytes, std::size_t offset, std::int32_t value)
    {
        std::memcpy(bytes.data() + offset, &value, 4);
    }

    std::int32_t get_i32(Bytes const& bytes, std::size_t offset)
    {
        std::int32_t value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }

    // Where the parts of the reference model's file begin.
    constexpr std::size_t hparams_at = 4;
    // Four bytes of magic and 44 of hyper-parameters, eleven 32-bit fields, come first.
    constexpr std::size_t filters_at = 48;
    // Two 4-byte counts, then 80 filters of 201 floats: 48 + 8 + 64320 = 64376.
    constexpr std::size_t vocab_at = filters_at + 8 + 80 * 201 * 4;

    // Walks the vocabulary: a word count, then for each word a 4-byte length and that many bytes,
    // so a word of 5 bytes moves the offset by 9. Nothing here checks the bounds, so it is meant
    // for bytes that `read_model` has accepted.
    std::size_t first_tensor_at(Bytes const& bytes)
    {
        std::size_t offset = vocab_at + 4;
        for (std::int32_t i = 0; i < get_i32(bytes, vocab_at); ++i)
            offset += 4 + static_cast<std::uint32_t>(get_i32(bytes, offset));
        return offset;
    }

    TEST(ModelFile, DamagedFilesFailWithInitError)
    {
        auto const* set = testing::reference_set();
        ASSERT_TRUE(set);
        Bytes const good = read_bytes(set->q5_1.model);
        ASSERT_TRUE(engine::read_model(good));
        std::size_t const tensors = first_tensor_at(good);

        struct Case {
            std::string name;
            std::function<void(Bytes&)> damage;
            std::string_view reason; // in the log line of the refusal
        };
        auto cut = [](std::size_t size) { return [size](Bytes& b) { b.resize(size); }; };
        // The offsets follow a tensor's header: dimension count at 0, name length at 4, type at 8,
        // the dimensions from 12 and the name after them. With two dimensions the name starts at
        // 20.
        std::vector<Case> const cases = {
            { "empty", cut(0), "magic needs 4 bytes" },
            { "inside the magic", cut(3), "magic needs 4 bytes" },
            { "inside the hyper-parameters", cut(20), "needs 4 bytes" },
            { "inside the mel filters", cut(filters_at + 100), "mel filters needs" },
            { "inside the vocabulary", cut(vocab_at + 6), "token" },
            { "inside a tensor header", cut(tensors + 6), "tensor" },
            { "inside a tensor's data", cut(tensors + 4000), "tensor" },
            { "one byte short", cut(good.size() - 1), "tensor" },
            { "after the last whole tensor", [&](Bytes& b) { b.resize(b.size() - 64 * 4); }, "" },
            { "bad magic", [](Bytes& b) { b[0] ^= 0xFF; }, "bad magic" },
            { "negative layer count", [](Bytes& b) { put_i32(b, hparams_at + 16, -1); }, "n_audio_layer is -1" },
            { "huge vocabulary", [](Bytes& b) { put_i32(b, hparams_at, 0x7FFFFFFF); }, "n_vocab is 2147483647" },
            { "width not a multiple of the heads", [](Bytes& b) { put_i32(b, hparams_at + 12, 3); }, "head count" },
            { "mel filter count unlike the model's", [](Bytes& b) { put_i32(b, filters_at, 81); }, "mel filters are" },
            { "more words than tokens", [](Bytes& b) { put_i32(b, vocab_at, 60000); }, "vocabulary size is 60000" },
            { "a word longer than the file", [](Bytes& b) { put_i32(b, vocab_at + 4, 0x7FFFFFF0); }, "token text needs" },
            { "a tensor of nine dimensions", [&](Bytes& b) { put_i32(b, tensors, 9); }, "dimension count is 9" },
            { "a tensor name longer than the file", [&](Bytes& b) { put_i32(b, tensors + 4, 1 << 30); },
                "name length" },
            { "a tensor type we do not read", [&](Bytes& b) { put_i32(b, tensors + 8, 2); }, "has type 2" },
            { "a tensor dimension beyond the file", [&](Bytes& b) { put_i32(b, tensors + 12, 1 << 20); }, "" },
            { "an unknown tensor", [&](Bytes& b) { b[tensors + 12 + 4 * static_cast<std::size_t>(get_i32(b, tensors))] = 'X'; },
                "unknown tensor" },
            { "a tensor given twice",
                [&](Bytes& b) {
                    // The first tensor whole: 12 bytes of fixed header, 8 for two dimensions, 28
                    // of name and 1500 * 64 floats, 384048 bytes in all. It is copied out first
                    // because a vector may not insert a range of itself.
                    auto const copy = Bytes(b.begin() + static_cast<std::ptrdiff_t>(tensors), b.begin() + static_cast<std::ptrdiff_t>(tensors) + 12 + 8 + 28 + 1500 * 64 * 4);
                    b.insert(b.end(), copy.begin(), copy.end());
                },
                "appears twice" },
        };
        test_support::TempDir dir("zevrat-whisper-model");
        install_log_hook();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Each case damages its own copy, so the damage does not add up and the offsets taken
            // from the good file stay right.
            Bytes bytes = good;
            c.damage(bytes);
            auto const path = dir / "model.bin";
            // Opening truncates the file, so no tail of a longer earlier case remains. The
            // temporary stream closes at the end of the statement, before the file is loaded.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // A new log for each case, so that a line from an earlier refusal cannot match.
            test_support::CapturedLog log;
            auto context = WhisperContext::create(path, {});
            ASSERT_FALSE(context);
            EXPECT_EQ(context.error().kind(), ErrorKind::InitError);
            // The error kind is the same in every case, so the logged reason is what tells one
            // refusal from another.
            EXPECT_TRUE(log.contains(c.reason)) << ::testing::PrintToString(log.lines());
        }
    }

}
}
