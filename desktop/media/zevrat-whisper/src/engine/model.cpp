/*
 * Parses a ggml whisper file from memory into a Model, checking each part before use. A cursor
 * reads the hyperparameters, mel filters and vocabulary in file order. The hyperparameters then
 * fix the list of expected tensors, and the tensor records that fill the rest of the file are
 * matched to that list by name. Any failure ends the parse with an error, so a caller gets either
 * a model with all its weights or none. Tensor data is copied, so the input bytes are not needed
 * afterwards.
 */
#include "model.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace zevrat::whisper::engine {

namespace {

    constexpr std::uint32_t ggml_magic = 0x67676d6c; // "ggml", little-endian
    constexpr std::int32_t type_f32 = 0;
    constexpr std::int32_t type_f16 = 1;
    constexpr std::int32_t type_q5_1 = 7;
    // Generous limits that keep every product below in range.
    constexpr std::int32_t max_dimension = 1 << 20;
    constexpr std::int32_t max_name = 256;
    // The published multilingual vocabulary; the special tokens follow it.
    constexpr std::int32_t min_vocab = 51865;

    // Reads the file front to back; each read fails rather than pass the end.
    class Cursor {
    public:
        explicit Cursor(std::span<std::uint8_t const> bytes)
            : m_bytes(bytes)
        {
        }

        std::size_t remaining() const { return m_bytes.size() - m_offset; }
        std::size_t offset() const { return m_offset; }

        Result<std::span<std::uint8_t const>> take(std::uint64_t n, std::string_view what)
        {
            // Comparing with the remainder, rather than adding n to the offset, cannot overflow
            // for a huge n. The offset moves only after this check, so remaining() never wraps
            // below zero.
            if (n > remaining())
                return Error(fmt::format("{} needs {} bytes at offset {}, only {} remain", what, n, m_offset, remaining()));
            auto out = m_bytes.subspan(m_offset, static_cast<std::size_t>(n));
            m_offset += static_cast<std::size_t>(n);
            return out;
        }

        template<typename T> Result<T> read(std::string_view what)
        {
            ZV_TRY(auto bytes, take(sizeof(T), what));
            T value;
            // Copied because the value may lie at an unaligned address. The bytes are taken in
            // host order, which has to be little-endian to match the file.
            std::memcpy(&value, bytes.data(), sizeof(T));
            return value;
        }

    private:
        std::span<std::uint8_t const> m_bytes;
        std::size_t m_offset = 0;
    };

    Result<std::int32_t> read_count(Cursor& cursor, std::string_view what, std::int32_t low, std::int32_t high)
    {
        ZV_TRY(auto value, cursor.read<std::int32_t>(what));
        // Both bounds are inclusive. Callers pass a low of 1 for sizes that are later multiplied
        // or divided by.
        if (value < low || value > high)
            return Error(fmt::format("{} is {}, not within {}..{}", what, value, low, high));
        return value;
    }

    Result<HParams> read_hparams(Cursor& cursor)
    {
        HParams hp;
        struct Field {
            std::int32_t* field;
            char const* name;
        };
        // This is the order of the values in the file, so rows must not be rearranged; n_mels
        // comes right before ftype.
        Field const fields[] = {
            { &hp.n_vocab, "n_vocab" },
            { &hp.n_audio_ctx, "n_audio_ctx" },
            { &hp.n_audio_state, "n_audio_state" },
            { &hp.n_audio_head, "n_audio_head" },
            { &hp.n_audio_layer, "n_audio_layer" },
            { &hp.n_text_ctx, "n_text_ctx" },
            { &hp.n_text_state, "n_text_state" },
            { &hp.n_text_head, "n_text_head" },
            { &hp.n_text_layer, "n_text_layer" },
            { &hp.n_mels, "n_mels" },
        };
        for (auto const& f : fields) {
            ZV_TRY(*f.field, read_count(cursor, f.name, 1, max_dimension));
        }
        // Only stored here: the type given in each tensor's own record decides how its data is
        // read.
        ZV_TRY(hp.ftype, cursor.read<std::int32_t>("ftype"));
        if (hp.n_vocab < min_vocab)
            return Error(fmt::format("n_vocab is {}, below the multilingual vocabulary's {}", hp.n_vocab, min_vocab));
        // Attention splits the width evenly over the heads: 384 over 6 gives 64 each. The counts
        // are at least 1, so the remainder is defined.
        if (hp.n_audio_state % hp.n_audio_head != 0 || hp.n_text_state % hp.n_text_head != 0)
            return Error("the model width is not a multiple of its head count");
        // The general limit of 2^20 would still allow a huge number of layers, each with its own
        // set of weights to register, so these counts are held lower.
        if (hp.n_audio_layer > 256 || hp.n_text_layer > 256 || hp.n_text_ctx > 65536 || hp.n_audio_ctx > 65536)
            return Error("the model has more layers or positions than any whisper model");
        return hp;
    }

    struct RawTensor {
        std::int32_t type = 0;
        std::int64_t ne[4] = { 1, 1, 1, 1 };
        int n_dims = 0;
        std::span<std::uint8_t const> data;
    };

    // A record holds the dimension count, name length, type, dimensions, name and data, in that
    // order and without padding. The data span points into the input and is copied only in
    // Expected::fill.
    Result<RawTensor> read_tensor(Cursor& cursor, std::string& name)
    {
        RawTensor tensor;
        ZV_TRY(tensor.n_dims, read_count(cursor, "tensor dimension count", 1, 4));
        ZV_TRY(auto name_length, read_count(cursor, "tensor name length", 1, max_name));
        ZV_TRY(tensor.type, cursor.read<std::int32_t>("tensor type"));
        std::uint64_t elements = 1;
        for (int i = 0; i < tensor.n_dims; ++i) {
            ZV_TRY(tensor.ne[i], read_count(cursor, "tensor dimension", 1, max_dimension));
            elements *= static_cast<std::uint64_t>(tensor.ne[i]);
            // Testing inside the loop keeps the product in range: before each multiplication it is
            // at most about twice the bytes left, and the next factor is at most 2^20.
            if (elements / 2 > cursor.remaining()) // no element takes less than half a byte
                return Error(fmt::format("tensor of {} elements is larger than the file", elements));
        }
        ZV_TRY(auto name_bytes, cursor.take(static_cast<std::uint64_t>(name_length), "tensor name"));
        name.assign(reinterpret_cast<char const*>(name_bytes.data()), name_bytes.size());
        std::uint64_t size;
        switch (tensor.type) {
        case type_f32:
            size = elements * 4;
            break;
        case type_f16:
            size = elements * 2;
            break;
        case type_q5_1:
            // Blocks never span two rows, so each row has to fill whole blocks; this also makes
            // the division below exact.
            if (tensor.ne[0] % qk5_1 != 0)
                return Error(fmt::format("q5_1 tensor '{}' has rows of {} values, not a multiple of 32", name, tensor.ne[0]));
            // A 384 x 384 tensor has 147456 values and so 4608 blocks.
            size = elements / qk5_1 * sizeof(BlockQ5_1);
            break;
        default:
            return Error(fmt::format("tensor '{}' has type {}, not f32, f16 or q5_1", name, tensor.type));
        }
        ZV_TRY(tensor.data, cursor.take(size, fmt::format("tensor '{}'", name)));
        return tensor;
    }

    // The weights the model expects, by name, with their shapes (ne[0] first).
    class Expected {
    public:
        // Keeps a pointer to `weight`, which must stay at the same address until the last call of
        // fill.
        void add(Weight& weight, std::string name, std::initializer_list<std::int64_t> shape, bool may_quantize)
        {
            m_slots.emplace(std::move(name), Slot { &weight, std::vector<std::int64_t>(shape), may_quantize, false });
        }

        // Matches one tensor record to its slot, checks it and copies the data in. f32 and f16
        // both end up as f32, while q5_1 stays in blocks. Data may be partly written when an error
        // is returned, so the model must then be dropped, as read_model does.
        Result<void> fill(std::string const& name, RawTensor const& raw)
        {
            auto it = m_slots.find(name);
            if (it == m_slots.end())
                return Error(fmt::format("unknown tensor '{}'", name));
            Slot& slot = it->second;
            if (slot.filled)
                return Error(fmt::format("tensor '{}' appears twice", name));
            // A bias may come as a column ([1, n]) as well as a row ([n]).
            std::vector<std::int64_t> shape(raw.ne, raw.ne + raw.n_dims);
            // Trailing dimensions of 1 carry no information, so [384, 1] becomes [384]. A leading
            // 1 is dropped only where a one-dimensional weight is expected, which turns [1, 384]
            // into [384] as well.
            while (shape.size() > 1 && shape.back() == 1)
                shape.pop_back();
            if (shape.size() > 1 && shape.front() == 1 && slot.shape.size() == 1)
                shape.erase(shape.begin());
            if (shape != slot.shape)
                return Error(fmt::format("tensor '{}' has the wrong shape", name));
            // Only matrix weights are registered as quantizable; biases, norms, convolutions and
            // positions are used straight from f32 elsewhere, as in the bias loop of
            // Compute::linear.
            if (raw.type == type_q5_1 && !slot.may_quantize)
                return Error(fmt::format("tensor '{}' may not be quantized", name));
            Weight& weight = *slot.weight;
            // One row per step of the outermost dimension (a convolution
            // kernel's row holds all its taps over all input channels).
            weight.rows = slot.shape.size() == 1 ? 1 : slot.shape.back();
            weight.cols = 1;
            // Multiplies all dimensions but the last, or the only one there is. A kernel of shape
            // [3, 80, 384] gives 384 rows of 240 values, a matrix [384, 1536] gives 1536 rows of
            // 384, and a bias [384] a single row.
            for (std::size_t i = 0; i + (slot.shape.size() == 1 ? 0 : 1) < slot.shape.size(); ++i)
                weight.cols *= slot.shape[i];
            std::size_t const elements = static_cast<std::size_t>(weight.cols * weight.rows);
            if (raw.type == type_f32) {
                weight.f32.resize(elements);
                // The sizes agree because the shape check fixed the element count and read_tensor
                // took exactly 4 bytes for each.
                std::memcpy(weight.f32.data(), raw.data.data(), elements * 4);
                for (float value : weight.f32)
                    if (!std::isfinite(value))
                        return Error(fmt::format("tensor '{}' holds a value that is not finite", name));
            } else if (raw.type == type_f16) {
                weight.f32.resize(elements);
                for (std::size_t i = 0; i < elements; ++i) {
                    std::uint16_t h;
                    // Halves are copied out two bytes at a time, since the data may start at an
                    // odd address.
                    std::memcpy(&h, raw.data.data() + 2 * i, 2);
                    weight.f32[i] = half_to_float(h);
                    if (!std::isfinite(weight.f32[i]))
                        return Error(fmt::format("tensor '{}' holds a value that is not finite", name));
                }
            } else {
                weight.q5_1.resize(elements / qk5_1);
                // raw.data.size() is the block count times the block size, which is exactly what
                // the resize made room for.
                std::memcpy(weight.q5_1.data(), raw.data.data(), raw.data.size());
            }
            // Set last, so a slot counts as filled only once its data has passed the checks.
            slot.filled = true;
            return {};
        }

        Result<void> check_complete() const
        {
            // The map is sorted by name, so the first gap reported is the alphabetically first
            // one.
            for (auto const& [name, slot] : m_slots)
                if (!slot.filled)
                    return Error(fmt::format("tensor '{}' is missing", name));
            return {};
        }

    private:
        struct Slot {
            // Not owned: it points into the Model being built.
            Weight* weight;
            std::vector<std::int64_t> shape;
            bool may_quantize;
            bool filled;
        };
        std::map<std::string, Slot> m_slots;
    };

    // All projections are square, n to n. The key has no bias, so a file that holds one fails in
    // fill as an unknown tensor.
    void expect_attention(Expected& expected, AttentionWeights& attn, std::string const& prefix, std::int64_t n)
    {
        expected.add(attn.query_w, prefix + ".query.weight", { n, n }, true);
        expected.add(attn.query_b, prefix + ".query.bias", { n }, false);
        expected.add(attn.key_w, prefix + ".key.weight", { n, n }, true);
        expected.add(attn.value_w, prefix + ".value.weight", { n, n }, true);
        expected.add(attn.value_b, prefix + ".value.bias", { n }, false);
        expected.add(attn.out_w, prefix + ".out.weight", { n, n }, true);
        expected.add(attn.out_b, prefix + ".out.bias", { n }, false);
    }

    void expect_norm(Expected& expected, LayerNormWeights& norm, std::string const& prefix, std::int64_t n)
    {
        expected.add(norm.weight, prefix + ".weight", { n }, false);
        expected.add(norm.bias, prefix + ".bias", { n }, false);
    }

    template<typename Layer> void expect_mlp(Expected& expected, Layer& layer, std::string const& prefix, std::int64_t n)
    {
        expect_norm(expected, layer.mlp_ln, prefix + ".mlp_ln", n);
        // Shapes put the input width first: this layer widens n to 4n, so its weight has 4n rows
        // of n values, and the second narrows 4n back to n.
        expected.add(layer.mlp0_w, prefix + ".mlp.0.weight", { n, 4 * n }, true);
        expected.add(layer.mlp0_b, prefix + ".mlp.0.bias", { 4 * n }, false);
        expected.add(layer.mlp2_w, prefix + ".mlp.2.weight", { 4 * n, n }, true);
        expected.add(layer.mlp2_b, prefix + ".mlp.2.bias", { n }, false);
    }

    // Registers every weight of the model under its name in the file. The hyperparameters must
    // have been read, as they give all shapes and layer counts.
    void expect_weights(Expected& expected, Model& model)
    {
        auto const& hp = model.hparams;
        std::int64_t const na = hp.n_audio_state;
        std::int64_t const nt = hp.n_text_state;
        expected.add(model.encoder_pos, "encoder.positional_embedding", { na, hp.n_audio_ctx }, false);
        expected.add(model.conv1_w, "encoder.conv1.weight", { 3, hp.n_mels, na }, false);
        expected.add(model.conv1_b, "encoder.conv1.bias", { na }, false);
        expected.add(model.conv2_w, "encoder.conv2.weight", { 3, na, na }, false);
        expected.add(model.conv2_b, "encoder.conv2.bias", { na }, false);
        // The layers must be sized before their weights are registered; a later resize would move
        // them and leave the slots with dangling pointers.
        model.encoder_layers.resize(static_cast<std::size_t>(hp.n_audio_layer));
        for (std::size_t i = 0; i < model.encoder_layers.size(); ++i) {
            auto& layer = model.encoder_layers[i];
            std::string const prefix = fmt::format("encoder.blocks.{}", i);
            expect_norm(expected, layer.attn_ln, prefix + ".attn_ln", na);
            expect_attention(expected, layer.attn, prefix + ".attn", na);
            expect_mlp(expected, layer, prefix, na);
        }
        expect_norm(expected, model.encoder_ln_post, "encoder.ln_post", na);

        expected.add(model.decoder_pos, "decoder.positional_embedding", { nt, hp.n_text_ctx }, false);
        // One row of nt values for each token. This is the only quantizable weight outside the
        // layers.
        expected.add(model.token_embedding, "decoder.token_embedding.weight", { nt, hp.n_vocab }, true);
        model.decoder_layers.resize(static_cast<std::size_t>(hp.n_text_layer));
        for (std::size_t i = 0; i < model.decoder_layers.size(); ++i) {
            auto& layer = model.decoder_layers[i];
            std::string const prefix = fmt::format("decoder.blocks.{}", i);
            expect_norm(expected, layer.attn_ln, prefix + ".attn_ln", nt);
            expect_attention(expected, layer.attn, prefix + ".attn", nt);
            // Decoder blocks differ from encoder blocks by this second attention and its norm.
            expect_norm(expected, layer.cross_attn_ln, prefix + ".cross_attn_ln", nt);
            expect_attention(expected, layer.cross_attn, prefix + ".cross_attn", nt);
            expect_mlp(expected, layer, prefix, nt);
        }
        expect_norm(expected, model.decoder_ln, "decoder.ln", nt);
    }

    void set_special_tokens(Vocab& vocab, std::int32_t n_vocab)
    {
        // Multilingual layout: end of text right after the 50256 text tokens
        // and the language tokens right after the start token.
        vocab.eot = 50257;
        vocab.sot = 50258;
        // Every vocabulary entry beyond the smallest size is counted as one more language: 51865
        // gives 99 and 51866 gives 100.
        vocab.n_languages = n_vocab - 51765 - 1;
        // The tokens after the languages shift with their number. With 99 languages they take ids
        // 50259 to 50357, translate is 50358 and the six that follow run up to `beg` at 50364.
        vocab.translate = vocab.sot + 1 + vocab.n_languages;
        vocab.transcribe = vocab.translate + 1;
        vocab.solm = vocab.transcribe + 1;
        vocab.prev = vocab.solm + 1;
        vocab.nosp = vocab.prev + 1;
        vocab.not_ = vocab.nosp + 1;
        // This works out as n_vocab - 1501 for any size, so there are 1501 timestamp tokens and
        // all of them lie within the vocabulary.
        vocab.beg = vocab.not_ + 1;
    }

}

// Writes `cols` floats to `out`, whatever the storage type. Compute::linear uses it to widen q5_1
// rows panel by panel.
void Weight::row(std::int64_t index, float* out) const
{
    if (!quantized()) {
        std::memcpy(out, row_f32(index), static_cast<std::size_t>(cols) * sizeof(float));
        return;
    }
    BlockQ5_1 const* blocks = row_q5_1(index);
    // `cols` is a multiple of the block size for q5_1 weights, which read_tensor enforces, so no
    // values are left over.
    for (std::int64_t b = 0; b < cols / qk5_1; ++b)
        dequantize_block(blocks[b], out + b * qk5_1);
}

std::string special_token_text(Vocab const& vocab, std::int32_t id)
{
    if (id == vocab.eot)
        return "[_EOT_]";
    if (id == vocab.sot)
        return "[_SOT_]";
    if (id == vocab.translate)
        return "[_TRANSLATE_]";
    if (id == vocab.transcribe)
        return "[_TRANSCRIBE_]";
    if (id == vocab.solm)
        return "[_SOLM_]";
    if (id == vocab.prev)
        return "[_PREV_]";
    if (id == vocab.nosp)
        return "[_NOSP_]";
    if (id == vocab.not_)
        return "[_NOT_]";
    if (id == vocab.beg)
        return "[_BEG_]";
    // The number counts steps from `beg`, so `beg` + 50 reads [_TT_50].
    if (id > vocab.beg)
        return fmt::format("[_TT_{}]", id - vocab.beg);
    // The number is the index into the language table: `sot` + 3 gives [_LANG_2], which is "de"
    // there.
    if (id > vocab.sot && id <= vocab.sot + vocab.n_languages)
        return fmt::format("[_LANG_{}]", id - vocab.sot - 1);
    // With the layout from set_special_tokens, each id from `eot` up has matched above, so only
    // ids below `eot` get here.
    return fmt::format("[_extra_token_{}]", id);
}

::zevrat::Result<Model> read_model(std::span<std::uint8_t const> bytes)
{
    Cursor cursor(bytes);
    ZV_TRY(auto magic, cursor.read<std::uint32_t>("magic"));
    if (magic != ggml_magic)
        return Error(fmt::format("bad magic {:#010x}, not a ggml file", magic));
    Model model;
    ZV_TRY(model.hparams, read_hparams(cursor));
    auto const& hp = model.hparams;

    ZV_TRY(model.filter_n_mel, read_count(cursor, "mel filter count", 1, max_dimension));
    ZV_TRY(model.filter_n_fft, read_count(cursor, "mel filter length", 1, max_dimension));
    // The filter bank must have as many bands as the model takes as input, or its output would not
    // fit the first convolution.
    if (model.filter_n_mel != hp.n_mels || model.filter_n_fft != 201)
        return Error(fmt::format("mel filters are {} x {}, expected {} x 201", model.filter_n_mel, model.filter_n_fft, hp.n_mels));
    std::uint64_t const filter_values = static_cast<std::uint64_t>(model.filter_n_mel) * 201u;
    // Taken before the vector is sized, so a header with a large count and too few bytes fails
    // without a large allocation. For 80 bands this is 80 * 201 * 4 = 64320 bytes.
    ZV_TRY(auto filter_bytes, cursor.take(filter_values * 4, "mel filters"));
    model.filters.resize(static_cast<std::size_t>(filter_values));
    std::memcpy(model.filters.data(), filter_bytes.data(), filter_bytes.size());
    for (float value : model.filters)
        if (!std::isfinite(value))
            return Error("a mel filter weight is not finite");

    // The file may list fewer words than n_vocab but not more, so the index below stays within the
    // table. Text ids without a word keep an empty string.
    ZV_TRY(auto n_words, read_count(cursor, "vocabulary size", 0, hp.n_vocab));
    model.vocab.tokens.resize(static_cast<std::size_t>(hp.n_vocab));
    for (std::int32_t i = 0; i < n_words; ++i) {
        ZV_TRY(auto length, cursor.read<std::uint32_t>("token length"));
        // The length is an unchecked 32-bit number up to here; take() turns down one that passes
        // the end of the file.
        ZV_TRY(auto word, cursor.take(length, "token text"));
        model.vocab.tokens[static_cast<std::size_t>(i)].assign(reinterpret_cast<char const*>(word.data()), word.size());
    }
    // The special tokens get the texts the transcriber knows them by, whatever
    // the file calls them.
    set_special_tokens(model.vocab, hp.n_vocab);
    // Starts at `eot`, so it leaves the text tokens alone and overwrites any special names read
    // from the file.
    for (std::int32_t id = model.vocab.eot; id < hp.n_vocab; ++id)
        model.vocab.tokens[static_cast<std::size_t>(id)] = special_token_text(model.vocab, id);

    // Its slots point into `model`, so the model must not be moved or its layers resized until the
    // tensors are filled.
    Expected expected;
    expect_weights(expected, model);
    std::string name;
    // Tensors may come in any order and their number is not stored, so reading goes on to the last
    // byte. Stray bytes at the end are parsed as another tensor record, and too few of them for
    // one give an error.
    while (cursor.remaining() > 0) {
        ZV_TRY(auto tensor, read_tensor(cursor, name));
        ZV_TRY_VOID(expected.fill(name, tensor));
    }
    // fill only judges the tensors that are present; this finds those the file lacks.
    ZV_TRY_VOID(expected.check_complete());
    return model;
}

}
