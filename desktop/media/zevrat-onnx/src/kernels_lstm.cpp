// The recurrent layers. LSTM with ONNX's gate order (input, output, forget, cell), its default
// activations (sigmoid, tanh, tanh), peepholes, clipping, coupled input and
// forget gates, per-batch sequence lengths, both layouts and all three
// directions.

#include "dot.hpp"
#include "kernel.hpp"
#include "vectorized.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace zevrat::onnx::detail {

namespace {

    // Runs LSTM and GRU layers over float tensors, one direction, one batch entry and one time
    // step at a time, carrying a hidden state from step to step. The factories at the end turn
    // node attributes into a kernel and refuse settings the loops do not implement. A kernel's run
    // first checks sizes through read_recurrence and read_steps, and its pointer arithmetic then
    // relies on them. Recurrence holds those sizes and hides the layout behind its offsets, so the
    // loops are the same for both layouts. The GRU can also pack constant weights once at
    // creation, and run uses the packed form only while it is handed those same weights.
    enum class Direction : std::uint8_t { Forward, Reverse, Bidirectional };

    // For a very negative x the exponential overflows to infinity and the quotient becomes 0, so
    // the result stays within 0 to 1 without a range check.
    float sigmoid(float x)
    {
        return 1.0f / (1.0f + std::exp(-x));
    }

    // What a recurrent layer reads off its input and weights, and where
    // element (t, b) of X, (t, d, b) of Y and (d, b) of the states sit in
    // either layout.
    struct Recurrence {
        // Picks the order of the leading axes: X is (batch, seq, in_size) when set and (seq,
        // batch, in_size) otherwise. The shapes and offsets below must agree on this.
        bool batch_first;
        std::int64_t dirs;
        std::int64_t seq;
        std::int64_t batch;
        std::int64_t in_size;
        std::int64_t hidden;

        Shape state_shape() const
        {
            return batch_first ? Shape { batch, dirs, hidden } : Shape { dirs, batch, hidden };
        }
        Shape y_shape() const
        {
            return batch_first ? Shape { batch, seq, dirs, hidden } : Shape { seq, dirs, batch, hidden };
        }
        // Index of the first of in_size contiguous values. With seq 5, batch 2 and in_size 3,
        // element t = 1, b = 1 starts at (1 * 5 + 1) * 3 = 18 batch first and at (1 * 2 + 1) * 3 =
        // 9 otherwise.
        std::int64_t x_offset(std::int64_t t, std::int64_t b) const
        {
            return (batch_first ? b * seq + t : t * batch + b) * in_size;
        }
        // Follows the axis order of y_shape. With seq 5, dirs 2, batch 3 and hidden 4, element t =
        // 1, d = 1, b = 2 starts at ((2 * 5 + 1) * 2 + 1) * 4 = 92 batch first and at ((1 * 2 + 1)
        // * 3 + 2) * 4 = 44 otherwise.
        std::int64_t y_offset(std::int64_t t, std::int64_t d, std::int64_t b) const
        {
            return (batch_first ? (b * seq + t) * dirs + d : (t * dirs + d) * batch + b) * hidden;
        }
        // Follows the axis order of state_shape and serves both the initial states read and the
        // final states written, so the two share one layout.
        std::int64_t state_offset(std::int64_t d, std::int64_t b) const
        {
            return (batch_first ? b * dirs + d : d * batch + b) * hidden;
        }
    };

    // An absent tensor fits any shape, which lets callers check optional inputs without testing
    // for null first.
    bool fits(Tensor const* t, Shape const& shape) { return !t || t->shape() == shape; }
    // The same against sizes listed in place, which build no shape.
    bool fits(Tensor const* t, std::initializer_list<std::int64_t> dims)
    {
        // With both end iterators given, std::equal also compares the lengths, so a tensor of
        // another rank is a mismatch and neither list is read past its end.
        return !t || std::equal(t->shape().begin(), t->shape().end(), dims.begin(), dims.end());
    }

    // The sizes of a layer of `gates_per_value` gates per hidden value, once
    // its weights, bias and (for LSTM) peepholes fit them.
    Result<Recurrence> read_recurrence(std::string_view op_type, Direction direction, std::int64_t hidden_size,
        bool batch_first, std::int64_t gates_per_value, Tensor const& x, Tensor const& w, Tensor const& r,
        Tensor const* bias, Tensor const* peepholes)
    {
        // Must come first, as the dim calls below take three axes for granted.
        if (x.rank() != 3 || w.rank() != 3 || r.rank() != 3)
            return Error(fmt::format("{} takes inputs and weights of rank 3", op_type));
        // A hidden_size of 0 or less counts as not given, and the size then comes from the last
        // axis of the recurrent weights.
        Recurrence const shape { .batch_first = batch_first,
            .dirs = direction == Direction::Bidirectional ? 2 : 1,
            .seq = batch_first ? x.dim(1) : x.dim(0),
            .batch = batch_first ? x.dim(0) : x.dim(1),
            .in_size = x.dim(2),
            .hidden = hidden_size > 0 ? hidden_size : r.dim(2) };
        std::int64_t const dirs = shape.dirs;
        // Rows of the weight matrices per direction: with hidden 4 that is 16 for the LSTM's four
        // gates and 12 for the GRU's three.
        std::int64_t const gates = gates_per_value * shape.hidden;
        // The bias has 2 * gates values per direction, the input biases followed by the recurrent
        // ones, and the peepholes have one value per hidden value for three gates. The input size
        // is taken from X, so weights made for another input width fail here. The kernels index
        // raw pointers by these sizes without further checks.
        if (!fits(&w, { dirs, gates, shape.in_size }) || !fits(&r, { dirs, gates, shape.hidden })
            || !fits(bias, { dirs, 2 * gates }) || !fits(peepholes, { dirs, 3 * shape.hidden }))
            return Error(fmt::format("Its weights do not fit {} directions of {} hidden values over inputs of {}",
                dirs, shape.hidden, shape.in_size));
        return shape;
    }

    // How many steps each batch entry takes: its sequence length, or the
    // whole sequence without `lengths`.
    Result<std::vector<std::int64_t>> read_steps(Tensor const* lengths, Recurrence const& shape)
    {
        // Starts out as the full sequence for each entry, which is already the answer when no
        // lengths are given.
        std::vector<std::int64_t> steps(static_cast<std::size_t>(shape.batch), shape.seq);
        if (!lengths)
            return steps;
        ZV_TRY(steps, integer_values(*lengths, "Its sequence lengths"));
        // The kernels index this vector by batch entry, so the count has to match exactly.
        if (static_cast<std::int64_t>(steps.size()) != shape.batch)
            return Error("It has not one sequence length per batch entry");
        // A length above seq would make the loops read past X. Length 0 is allowed: the entry
        // takes no step and its initial state comes out as its final state.
        for (auto length : steps) {
            if (length < 0 || length > shape.seq)
                return Error(fmt::format("Sequence length {} is outside 0 to {}", length, shape.seq));
        }
        return steps;
    }

    // Keeps nothing but the node's settings. The states and working buffers are local to run, so
    // no state passes from one call to the next.
    class LstmKernel final : public Kernel {
    public:
        LstmKernel(Direction direction, std::int64_t hidden_size, std::optional<float> clip, bool input_forget,
            bool batch_first)
            : m_direction(direction)
            , m_hidden_size(hidden_size)
            , m_clip(clip)
            , m_input_forget(input_forget)
            , m_batch_first(batch_first)
        {
        }

        // The first three inputs are dereferenced unchecked and three outputs are assigned, so the
        // caller must provide at least those.
        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            // An optional input can be missing in two ways, by a list that ends before it or by a
            // null entry, and both come out as null here.
            auto input = [&](std::size_t i) { return i < in.size() ? in[i] : nullptr; };
            auto const& x = *in[0];
            auto const& w = *in[1];
            auto const& r = *in[2];
            Tensor const* bias = input(3);
            Tensor const* lengths = input(4);
            Tensor const* initial_h = input(5);
            Tensor const* initial_c = input(6);
            Tensor const* peepholes = input(7);
            // The sequence lengths are left out of this check because they are integers, which
            // read_steps converts.
            for (Tensor const* t : { &x, &w, &r, bias, initial_h, initial_c, peepholes }) {
                if (t && t->type() != ElementType::Float)
                    return Error("LSTM takes float tensors (and integer sequence lengths)");
            }
            ZV_TRY(auto shape,
                read_recurrence("LSTM", m_direction, m_hidden_size, m_batch_first, 4, x, w, r, bias, peepholes));
            Shape const state_shape = shape.state_shape();
            if (!fits(initial_h, state_shape) || !fits(initial_c, state_shape))
                return Error(fmt::format("Its initial states must have the shape {}", shape_text(state_shape)));
            ZV_TRY(auto steps, read_steps(lengths, shape));
            std::int64_t const dirs = shape.dirs;
            std::int64_t const batch = shape.batch;
            std::int64_t const in_size = shape.in_size;
            std::int64_t const hidden = shape.hidden;
            std::int64_t const gates = 4 * hidden;

            // The zeros matter for Y: steps past an entry's sequence length are not written below
            // and must read as 0.
            Tensor y = Tensor::zeros(ElementType::Float, shape.y_shape());
            Tensor y_h = Tensor::zeros(ElementType::Float, state_shape);
            Tensor y_c = Tensor::zeros(ElementType::Float, state_shape);
            float* ys = y.mutable_values<float>().data();
            float const* xs = x.values<float>().data();

            // h and c hold the running state of one batch entry, and g holds the sums of all four
            // gates for one step.
            std::vector<float> h(static_cast<std::size_t>(hidden));
            std::vector<float> c(static_cast<std::size_t>(hidden));
            std::vector<float> g(static_cast<std::size_t>(gates));
            std::vector<float> input_bias(static_cast<std::size_t>(gates));
            for (std::int64_t d = 0; d < dirs; ++d) {
                float const* wd = w.values<float>().data() + d * gates * in_size;
                float const* rd = r.values<float>().data() + d * gates * hidden;
                float const* pd = peepholes ? peepholes->values<float>().data() + d * 3 * hidden : nullptr;
                // Each gate row has an input bias and a recurrent bias that are simply added, so
                // their sum is taken once per direction. With hidden 2 there are 8 rows, and
                // direction 1 adds values 16 to 23 to values 24 to 31.
                for (std::int64_t j = 0; j < gates; ++j) {
                    input_bias[static_cast<std::size_t>(j)] = bias
                        ? bias->values<float>()[static_cast<std::size_t>(d * 2 * gates + j)]
                            + bias->values<float>()[static_cast<std::size_t>(d * 2 * gates + gates + j)]
                        : 0.0f;
                }
                // A reverse layer has the single direction 0, while index 1 exists only in a
                // bidirectional layer, where it is the backward half.
                bool const backward = m_direction == Direction::Reverse || d == 1;
                for (std::int64_t b = 0; b < batch; ++b) {
                    auto const state = static_cast<std::size_t>(shape.state_offset(d, b));
                    // The buffers are shared by all batch entries, so each entry must start from
                    // its own initial state, or from zero, and not from where the previous entry
                    // ended.
                    for (std::int64_t k = 0; k < hidden; ++k) {
                        auto const i = static_cast<std::size_t>(k);
                        h[i] = initial_h ? initial_h->values<float>()[state + i] : 0.0f;
                        c[i] = initial_c ? initial_c->values<float>()[state + i] : 0.0f;
                    }
                    std::int64_t const length = steps[static_cast<std::size_t>(b)];
                    for (std::int64_t step = 0; step < length; ++step) {
                        // The backward pass begins at the entry's own last step, not at the end of
                        // the padded sequence: with length 3 and seq 5 it visits 2, 1, 0. The
                        // result is stored at t, so Y keeps the time order of X.
                        std::int64_t const t = backward ? length - 1 - step : step;
                        float const* xt = xs + shape.x_offset(t, b);
                        // All gate sums are finished before the next loop overwrites h. Merging
                        // the two loops would feed new hidden values into the sums of later ones.
                        for (std::int64_t j = 0; j < gates; ++j) {
                            g[static_cast<std::size_t>(j)] = input_bias[static_cast<std::size_t>(j)]
                                + dot(wd + j * in_size, xt, static_cast<std::size_t>(in_size))
                                + dot(rd + j * hidden, h.data(), static_cast<std::size_t>(hidden));
                        }
                        float* yt = ys + shape.y_offset(t, d, b);
                        for (std::int64_t k = 0; k < hidden; ++k) {
                            auto const i = static_cast<std::size_t>(k);
                            auto const hs = static_cast<std::size_t>(hidden);
                            // The sums lie in four blocks of hidden values. With hidden 2, g holds
                            // input at 0 and 1, output at 2 and 3, forget at 4 and 5, and cell at
                            // 6 and 7.
                            float gi = g[i];
                            float go = g[hs + i];
                            float gf = g[2 * hs + i];
                            float gc = g[3 * hs + i];
                            // The input and forget gates look at the cell value from the previous
                            // step, so this has to happen before c is updated. The peephole blocks
                            // are ordered input, output, forget.
                            if (pd) {
                                gi += pd[i] * c[i];
                                gf += pd[2 * hs + i] * c[i];
                            }
                            // Clipping bounds the sums before their activations, peephole terms
                            // included: with a clip of 3, a sum of 5 enters the activation as 3.
                            // The output gate's sum is not complete yet and is clipped further
                            // down.
                            if (m_clip) {
                                gi = std::clamp(gi, -*m_clip, *m_clip);
                                gf = std::clamp(gf, -*m_clip, *m_clip);
                                gc = std::clamp(gc, -*m_clip, *m_clip);
                            }
                            float const input_gate = sigmoid(gi);
                            // With coupled gates the forget gate's own sum is ignored: an input
                            // gate of 0.3 makes a forget gate of 0.7.
                            float const forget_gate = m_input_forget ? 1.0f - input_gate : sigmoid(gf);
                            c[i] = forget_gate * c[i] + input_gate * std::tanh(gc);
                            // Unlike the other two, the output gate's peephole reads the cell
                            // value just computed, which is why this term and its clipping follow
                            // the update of c.
                            if (pd)
                                go += pd[hs + i] * c[i];
                            if (m_clip)
                                go = std::clamp(go, -*m_clip, *m_clip);
                            h[i] = sigmoid(go) * std::tanh(c[i]);
                            yt[k] = h[i];
                        }
                    }
                    // h and c now hold the state after the last step taken, which for a backward
                    // pass is the one at t = 0.
                    std::copy(
                        h.begin(), h.end(), y_h.mutable_values<float>().begin() + static_cast<std::ptrdiff_t>(state));
                    std::copy(
                        c.begin(), c.end(), y_c.mutable_values<float>().begin() + static_cast<std::ptrdiff_t>(state));
                }
            }
            // The outputs are replaced only once everything is computed, so an error return above
            // leaves them as they were.
            out[0] = std::move(y);
            out[1] = std::move(y_h);
            out[2] = std::move(y_c);
            return {};
        }

    private:
        Direction m_direction;
        std::int64_t m_hidden_size;
        // Empty means no clipping.
        std::optional<float> m_clip;
        bool m_input_forget;
        bool m_batch_first;
    };

    // GRU with ONNX's gate order (update, reset, hidden), its default
    // activations (sigmoid, tanh), the reset applied before or after the
    // recurrent product, per-batch sequence lengths, both layouts and all
    // three directions.
    class GruKernel final : public Kernel {
    public:
        GruKernel(Direction direction, std::int64_t hidden_size, bool linear_before_reset, bool batch_first)
            : m_direction(direction)
            , m_hidden_size(hidden_size)
            , m_linear_before_reset(linear_before_reset)
            , m_batch_first(batch_first)
        {
        }

        // Constant weights are also kept turned and packed: for each
        // direction, all gates' weights of one input (or hidden) value as one
        // row, which a frame's product then reads once straight through, all
        // three gates in one pass. Without the reset applied after the
        // product, the candidate's recurrent weights go apart, as it reads
        // the reset state.
        void turn_weights(Tensor const* w, Tensor const* r)
        {
            // Any mismatch simply leaves the weights unpacked, and run then uses the plain row
            // products. Requiring three rows per hidden value makes the column split below land on
            // gate boundaries. The fit with X is not known yet and is checked in run.
            if (!w || !r || w->type() != ElementType::Float || r->type() != ElementType::Float || w->rank() != 3
                || r->rank() != 3 || w->dim(0) != r->dim(0) || w->dim(1) != r->dim(1) || r->dim(1) != 3 * r->dim(2)
                || !PackedColumns::packable(r->dim(2)))
                return;
            std::int64_t const dirs = w->dim(0), gates = w->dim(1), in_size = w->dim(2), hidden = r->dim(2);
            // Transposes direction d from one row per gate value to one row per input or hidden
            // value. With 6 gate rows, 2 columns and d = 1, the value at i = 2, j = 1 is read from
            // (6 + 2) * 2 + 1 = 17 and written to 1 * 6 + 2 = 8.
            auto turned = [&](Tensor const& t, std::int64_t d, std::int64_t columns) {
                std::vector<float> rows(static_cast<std::size_t>(columns * gates));
                auto const values = t.values<float>();
                for (std::int64_t i = 0; i < gates; ++i) {
                    for (std::int64_t j = 0; j < columns; ++j)
                        rows[static_cast<std::size_t>(j * gates + i)]
                            = values[static_cast<std::size_t>((d * gates + i) * columns + j)];
                }
                return rows;
            };
            m_packed.clear();
            for (std::int64_t d = 0; d < dirs; ++d) {
                PackedDirection packed;
                auto const wt = turned(*w, d, in_size);
                packed.w = PackedColumns(wt.data(), in_size, gates, gates);
                auto const rt = turned(*r, d, hidden);
                if (m_linear_before_reset) {
                    packed.r = PackedColumns(rt.data(), hidden, gates, gates);
                } else {
                    // Each turned row lists update, reset and candidate columns in that order. The
                    // first block takes 2 * hidden of them and the second starts right after, both
                    // stepping by the full row of gates values.
                    packed.r = PackedColumns(rt.data(), hidden, 2 * hidden, gates);
                    packed.r_candidate = PackedColumns(rt.data() + 2 * hidden, hidden, hidden, gates);
                }
                m_packed.push_back(std::move(packed));
            }
            // The address and shape identify the packed weights for run. The packed form is not
            // refreshed, so the values at these addresses must not change while the kernel is in
            // use.
            m_packed_w = w->bytes();
            m_packed_r = r->bytes();
            m_packed_w_shape = w->shape();
            m_packed_r_shape = r->shape();
        }

        // The first three inputs are dereferenced unchecked and two outputs are rebuilt in place,
        // so the caller must provide at least those.
        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto input = [&](std::size_t i) { return i < in.size() ? in[i] : nullptr; };
            auto const& x = *in[0];
            auto const& w = *in[1];
            auto const& r = *in[2];
            Tensor const* bias = input(3);
            Tensor const* lengths = input(4);
            Tensor const* initial_h = input(5);
            for (Tensor const* t : { &x, &w, &r, bias, initial_h }) {
                if (t && t->type() != ElementType::Float)
                    return Error("GRU takes float tensors (and integer sequence lengths)");
            }
            // Three gates per hidden value, and no peepholes, which count as fitting when null.
            ZV_TRY(auto shape,
                read_recurrence("GRU", m_direction, m_hidden_size, m_batch_first, 3, x, w, r, bias, nullptr));
            Shape const state_shape = shape.state_shape();
            if (!fits(initial_h, state_shape))
                return Error(fmt::format("Its initial state must have the shape {}", shape_text(state_shape)));
            ZV_TRY(auto steps, read_steps(lengths, shape));
            std::int64_t const dirs = shape.dirs;
            std::int64_t const batch = shape.batch;
            std::int64_t const in_size = shape.in_size;
            std::int64_t const hidden = shape.hidden;
            std::int64_t const gates = 3 * hidden;

            // Steps past a sequence's length stay zero.
            Tensor& y = out[0];
            Tensor& y_h = out[1];
            // Y needs clearing only when lengths are given, since otherwise each step of each
            // entry is written. The final state is filled completely by the copies below and needs
            // no clearing.
            Tensor::remake(y, ElementType::Float, shape.y_shape(), lengths != nullptr);
            Tensor::remake(y_h, ElementType::Float, state_shape, false);
            float* ys = y.mutable_values<float>().data();
            float const* xs = x.values<float>().data();

            auto const hs = static_cast<std::size_t>(hidden);
            // Kept from run to run on each thread: a stream runs the layer
            // once a frame.
            thread_local std::vector<float> h, reset_h, gx, gh;
            // The buffers are shared by all GRU kernels on a thread, which may differ in size, so
            // each run sizes and clears them anew. No state survives here: a streaming caller has
            // to pass the final state back in as the initial one.
            h.assign(hs, 0.0f);
            reset_h.assign(hs, 0.0f);
            gx.assign(static_cast<std::size_t>(gates), 0.0f);
            gh.assign(static_cast<std::size_t>(gates), 0.0f);
            // Weights at another address or of another shape fall back to the row products. Since
            // the shapes passed read_recurrence, a match also means that m_packed has an entry for
            // each direction.
            bool const packed = m_packed_w == w.bytes() && m_packed_w_shape == w.shape() && m_packed_r == r.bytes()
                && m_packed_r_shape == r.shape();
            for (std::int64_t d = 0; d < dirs; ++d) {
                float const* wd = w.values<float>().data() + d * gates * in_size;
                float const* rd = r.values<float>().data() + d * gates * hidden;
                // The two biases stay apart, unlike in the LSTM, because the reset gate may scale
                // the recurrent product together with its bias but must not touch the input bias.
                float const* wb = bias ? bias->values<float>().data() + d * 2 * gates : nullptr;
                float const* rb = wb ? wb + gates : nullptr;
                bool const backward = m_direction == Direction::Reverse || d == 1;
                for (std::int64_t b = 0; b < batch; ++b) {
                    auto const state = static_cast<std::size_t>(shape.state_offset(d, b));
                    for (std::size_t i = 0; i < hs; ++i)
                        h[i] = initial_h ? initial_h->values<float>()[state + i] : 0.0f;
                    std::int64_t const length = steps[static_cast<std::size_t>(b)];
                    for (std::int64_t step = 0; step < length; ++step) {
                        std::int64_t const t = backward ? length - 1 - step : step;
                        float const* xt = xs + shape.x_offset(t, b);
                        // Update and reset gates read the previous state as is,
                        // and so does the candidate's linear part before the
                        // reset when `linear_before_reset`.
                        std::int64_t const state_gates = m_linear_before_reset ? gates : 2 * hidden;
                        // Both branches fill gx with the input part of all three gates and gh with
                        // the recurrent part. The packed recurrent block was cut to the same width
                        // as state_gates. Without linear_before_reset, the last third of gh still
                        // holds old values at this point and is filled by the candidate product
                        // below.
                        if (packed) {
                            auto const& weights = m_packed[static_cast<std::size_t>(d)];
                            multiply_packed(xt, 1, in_size, weights.w, wb, false, gx.data(), gates);
                            multiply_packed(h.data(), 1, hidden, weights.r, rb, false, gh.data(), gates);
                        } else {
                            multiply_rows(wd, gates, in_size, xt, wb, gx.data());
                            multiply_rows(rd, state_gates, hidden, h.data(), rb, gh.data());
                        }
                        // Update and reset gates.
                        for (std::size_t i = 0; i < 2 * hs; ++i)
                            gx[i] += gh[i];
                        // Covers only the update and reset blocks. The candidate block stays a raw
                        // sum, because its recurrent part is still to be added and it takes tanh
                        // instead.
                        sigmoid_values(gx.data(), gx.data(), 2 * hidden);
                        if (m_linear_before_reset) {
                            for (std::size_t i = 0; i < hs; ++i)
                                gh[2 * hs + i] *= gx[hs + i];
                        } else {
                            // The reset state goes to its own buffer because the blend at the end
                            // of the step still needs the unscaled h.
                            for (std::size_t i = 0; i < hs; ++i)
                                reset_h[i] = gx[hs + i] * h[i];
                            // The candidate's rows follow those of the update and reset gates.
                            // With hidden 4 they begin 2 * 4 * 4 = 32 values into the direction's
                            // recurrent weights, and their biases 8 values into the recurrent
                            // bias. r_candidate was already cut at that point.
                            if (packed)
                                multiply_packed(reset_h.data(), 1, hidden,
                                    m_packed[static_cast<std::size_t>(d)].r_candidate, rb ? rb + 2 * hidden : nullptr,
                                    false, gh.data() + 2 * hs, hidden);
                            else
                                multiply_rows(rd + 2 * hidden * hidden, hidden, hidden, reset_h.data(),
                                    rb ? rb + 2 * hidden : nullptr, gh.data() + 2 * hs);
                        }
                        for (std::size_t i = 0; i < hs; ++i)
                            gx[2 * hs + i] += gh[2 * hs + i];
                        tanh_values(gx.data() + 2 * hs, gx.data() + 2 * hs, hidden);
                        float* yt = ys + shape.y_offset(t, d, b);
                        for (std::size_t i = 0; i < hs; ++i) {
                            // The update gate says how much of the old state to keep. With z =
                            // 0.25, a candidate of 0.4 and an old value of 0.8, the new value is
                            // 0.75 * 0.4 + 0.25 * 0.8 = 0.5.
                            float const z = gx[i];
                            float const candidate = gx[2 * hs + i];
                            h[i] = (1.0f - z) * candidate + z * h[i];
                            yt[i] = h[i];
                        }
                    }
                    std::copy(
                        h.begin(), h.end(), y_h.mutable_values<float>().begin() + static_cast<std::ptrdiff_t>(state));
                }
            }
            return {};
        }

    private:
        // One direction's packed weights: the input's and the recurrent
        // ones of all gates, or of the update and reset gates only and the
        // candidate's apart.
        struct PackedDirection {
            PackedColumns w;
            PackedColumns r;
            // Left default-constructed when linear_before_reset is set, as r then covers all three
            // gates and run does not read this.
            PackedColumns r_candidate;
        };

        Direction m_direction;
        std::int64_t m_hidden_size;
        bool m_linear_before_reset;
        bool m_batch_first;
        // One entry per direction, empty when the weights were not packed.
        std::vector<PackedDirection> m_packed;
        // These addresses are only compared in run, not read through.
        std::byte const* m_packed_w { nullptr };
        std::byte const* m_packed_r { nullptr };
        Shape m_packed_w_shape;
        Shape m_packed_r_shape;
    };

    // A missing attribute means forward, and names must match exactly, including case.
    Result<Direction> read_direction(KernelContext const& context, std::string_view op_type)
    {
        auto const direction_name = context.string_attribute("direction", "forward");
        if (direction_name == "forward")
            return Direction::Forward;
        if (direction_name == "reverse")
            return Direction::Reverse;
        if (direction_name == "bidirectional")
            return Direction::Bidirectional;
        return Error(fmt::format("{} direction '{}' is not supported", op_type, direction_name));
    }

    Result<std::unique_ptr<Kernel>> make_gru(KernelContext const& context)
    {
        ZV_TRY(auto direction, read_direction(context, "GRU"));
        if (auto const* activations = context.node.attribute("activations")) {
            std::size_t const dirs = direction == Direction::Bidirectional ? 2 : 1;
            // The list must name one pair per direction, so a bidirectional layer needs four
            // names: Sigmoid, Tanh, Sigmoid, Tanh. The size is tested first, and the loop stops at
            // the first name that differs.
            bool standard = activations->strings.size() == 2 * dirs;
            for (std::size_t i = 0; standard && i < activations->strings.size(); ++i)
                standard = activations->strings[i] == (i % 2 == 0 ? "Sigmoid" : "Tanh");
            if (!standard)
                return Error("GRU activations other than Sigmoid, Tanh are not supported");
        }
        // The mere presence of the attribute is refused, whatever its value, because GruKernel has
        // no clipping step.
        if (context.node.attribute("clip"))
            return Error("GRU clip is not supported");
        std::int64_t const layout = context.int_attribute("layout", 0);
        if (layout != 0 && layout != 1)
            return Error(fmt::format("GRU layout {} is not supported", layout));
        auto kernel = std::make_unique<GruKernel>(direction, context.int_attribute("hidden_size", 0),
            context.int_attribute("linear_before_reset", 0) != 0, layout == 1);
        // Needs the finished kernel, since its linear_before_reset setting decides how the
        // recurrent weights are split. Null weights are accepted and leave the kernel on the row
        // products.
        kernel->turn_weights(context.constant_input(1), context.constant_input(2));
        return std::unique_ptr<Kernel>(std::move(kernel));
    }

    Result<std::unique_ptr<Kernel>> make_lstm(KernelContext const& context)
    {
        ZV_TRY(auto direction, read_direction(context, "LSTM"));
        if (auto const* activations = context.node.attribute("activations")) {
            std::size_t const dirs = direction == Direction::Bidirectional ? 2 : 1;
            // Three names per direction, so a bidirectional layer must list six, with Sigmoid at
            // positions 0 and 3.
            bool standard = activations->strings.size() == 3 * dirs;
            for (std::size_t i = 0; standard && i < activations->strings.size(); ++i)
                standard = activations->strings[i] == (i % 3 == 0 ? "Sigmoid" : "Tanh");
            if (!standard)
                return Error("LSTM activations other than Sigmoid, Tanh, Tanh are not supported");
        }
        std::optional<float> clip;
        // Presence is tested apart from the value, so a node without the attribute gets no
        // clipping rather than a default bound.
        if (context.node.attribute("clip"))
            clip = context.float_attribute("clip", 0.0f);
        std::int64_t const layout = context.int_attribute("layout", 0);
        if (layout != 0 && layout != 1)
            return Error(fmt::format("LSTM layout {} is not supported", layout));
        return std::unique_ptr<Kernel>(std::make_unique<LstmKernel>(direction, context.int_attribute("hidden_size", 0),
            clip, context.int_attribute("input_forget", 0) != 0, layout == 1));
    }

    // The numbers agree with what the run methods read: three inputs that must exist, then
    // optional ones up to index 5 for the GRU and index 7 for the LSTM.
    constexpr OperatorEntry lstm_entries[] = {
        { "GRU", 3, 6, make_gru },
        { "LSTM", 3, 8, make_lstm },
    };

}

// make_gru has internal linkage, so this wrapper is what lets other translation units create a GRU
// kernel directly, without going through the operator table.
Result<std::unique_ptr<Kernel>> make_gru_kernel(KernelContext const& context)
{
    return make_gru(context);
}

// The span refers to a constant array with static storage, so it stays valid for the whole run of
// the program.
std::span<OperatorEntry const> lstm_operators()
{
    return lstm_entries;
}

}
