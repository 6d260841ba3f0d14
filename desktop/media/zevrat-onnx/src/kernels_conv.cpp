// Conv and ConvTranspose over one or two spatial dimensions (a 1-D
// convolution runs as a 2-D one of height 1), with groups, strides,
// dilations and padding; and MatMul with NumPy's broadcasting of the leading
// dimensions.

#include "kernel.hpp"
#include "vectorized.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace zevrat::onnx::detail {

namespace {

    // Decides where the padding comes from. Conv reads explicit pads under NotSet alone; Valid
    // leaves them at zero, and the two Same modes work them out from the input size. They differ
    // in which end takes the odd element: the end of the axis for SameUpper, its beginning for
    // SameLower.
    enum class AutoPad : std::uint8_t { NotSet, Valid, SameUpper, SameLower };

    // A frame's rows are a few dozen floats, their padding one or two: copies
    // in blocks of four with the rest one by one, which the compiler keeps
    // inline, beat a library call for each.
    void copy_floats(float* to, float const* from, std::int64_t n)
    {
        // A memcpy of a constant 16 bytes can become a plain vector load and store. For n = 7 one
        // block goes this way and three floats are left to the loop below.
        for (; n >= 4; n -= 4, to += 4, from += 4)
            std::memcpy(to, from, 4 * sizeof(float));
        // At most three floats are left here, so a fixed count with a test inside does the same
        // work as a loop up to n, and gives the compiler a bound it can unroll. An n of zero or
        // less copies nothing.
        for (std::int64_t i = 0; i < 3; ++i) {
            if (i < n)
                to[i] = from[i];
        }
    }

    // Same shape as copy_floats: blocks of four, then up to three single floats. An n of zero or
    // less writes nothing, which the row padding relies on when a row has no padding at one end.
    void zero_floats(float* to, std::int64_t n)
    {
        constexpr float zeros[4] = {};
        for (; n >= 4; n -= 4, to += 4)
            std::memcpy(to, zeros, sizeof zeros);
        for (std::int64_t i = 0; i < 3; ++i) {
            if (i < n)
                to[i] = 0.0f;
        }
    }

    // The defaults describe an axis that changes nothing. The height axis of a 1-D convolution
    // keeps them, so with a kernel and input of height 1 it comes out with size 1. In
    // ConvTranspose pad_end may go negative, which lengthens the output.
    struct Axis {
        std::int64_t stride { 1 };
        std::int64_t dilation { 1 };
        std::int64_t pad_begin { 0 };
        std::int64_t pad_end { 0 };
    };

    // Each run checks the shapes, works out padding and output size, then picks one of several
    // ways to lay out the same matrix product. The choice affects speed and memory order, while
    // the sums computed are the same ones.
    class ConvKernel final : public Kernel {
    public:
        ConvKernel(AutoPad auto_pad, std::int64_t group, std::vector<std::int64_t> strides,
            std::vector<std::int64_t> dilations, std::vector<std::int64_t> pads)
            : m_auto_pad(auto_pad)
            , m_group(group)
            , m_strides(std::move(strides))
            , m_dilations(std::move(dilations))
            , m_pads(std::move(pads))
        {
        }

        // Constant weights are also kept turned, each group's as rows of
        // its features' weights for one patch element, for the products
        // that run along the features.
        void turn_weights(Tensor const& w)
        {
            // Weights that cannot be turned are left alone rather than refused: m_turned_shape
            // stays empty, so run never takes the turned path, and run itself reports the shapes
            // that do not fit.
            if (w.type() != ElementType::Float || w.rank() < 3 || m_group <= 0 || w.dim(0) % m_group != 0)
                return;
            std::int64_t const features = w.dim(0);
            std::int64_t const group_features = features / m_group;
            // The number of weights per feature: channels of a group times kernel height times
            // kernel width. The max keeps weights with zero features from dividing by zero.
            std::int64_t const patch = w.element_count() / std::max<std::int64_t>(features, 1);
            auto const weights = w.values<float>();
            m_turned.resize(weights.size());
            for (std::int64_t g = 0; g < m_group; ++g) {
                for (std::int64_t f = 0; f < group_features; ++f) {
                    for (std::int64_t e = 0; e < patch; ++e)
                        m_turned[static_cast<std::size_t>((g * patch + e) * group_features + f)]
                            = weights[static_cast<std::size_t>((g * group_features + f) * patch + e)];
                }
            }
            // Remembered so that run can tell whether the weights it is handed are the ones turned
            // here. Both the address and the shape have to match.
            m_turned_from = w.bytes();
            m_turned_shape = w.shape();
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            auto const& w = *in[1];
            // The bias may be missing in two ways, as a shorter input list or as a null entry, and
            // both end up as a null pointer here.
            Tensor const* bias = in.size() > 2 ? in[2] : nullptr;
            if (x.type() != ElementType::Float || w.type() != ElementType::Float
                || (bias && bias->type() != ElementType::Float))
                return Error("Conv takes float tensors");
            // The rank is unsigned, so subtracting 2 from a smaller one would wrap round to a huge
            // count. Such ranks become 0 and are refused by the next test.
            std::size_t const spatial = x.rank() >= 2 ? x.rank() - 2 : 0;
            if (spatial < 1 || spatial > 2)
                return Error(
                    fmt::format("Conv takes one or two spatial dimensions, not the shape {}", shape_text(x.shape())));
            // An empty list means the attribute was not given and the defaults of Axis hold. Pads
            // need two values per spatial dimension. This has to come before the loop over the
            // axes, which indexes these lists without further tests.
            if ((!m_strides.empty() && m_strides.size() != spatial)
                || (!m_dilations.empty() && m_dilations.size() != spatial)
                || (!m_pads.empty() && m_pads.size() != 2 * spatial))
                return Error(fmt::format(
                    "Its strides, dilations or pads do not fit the input of shape {}", shape_text(x.shape())));
            if (w.rank() != x.rank())
                return Error(fmt::format("Its weights of shape {} do not fit the input of shape {}",
                    shape_text(w.shape()), shape_text(x.shape())));
            std::int64_t const batch = x.dim(0);
            std::int64_t const channels = x.dim(1);
            std::int64_t const features = w.dim(0);
            // The order of the tests matters: a group count of zero or less is caught first, so
            // that the remainders and the division after it are never taken by zero.
            if (m_group <= 0 || channels % m_group != 0 || features % m_group != 0 || w.dim(1) != channels / m_group)
                return Error(fmt::format("Its weights of shape {} do not fit {} channels in {} groups",
                    shape_text(w.shape()), channels, m_group));
            if (bias && bias->element_count() != features)
                return Error(fmt::format("Its bias has {} values for {} features", bias->element_count(), features));

            // Height and width; a 1-D convolution has height 1.
            std::int64_t const in_h = spatial == 2 ? x.dim(2) : 1;
            std::int64_t const in_w = x.dim(x.rank() - 1);
            std::int64_t const k_h = spatial == 2 ? w.dim(2) : 1;
            std::int64_t const k_w = w.dim(w.rank() - 1);
            Axis axes[2];
            std::int64_t sizes[2] = { in_h, in_w };
            std::int64_t kernels[2] = { k_h, k_w };
            std::int64_t out_sizes[2];
            for (std::size_t a = 0; a < 2; ++a) {
                // The index of this axis among the node's spatial attributes.
                bool const present = spatial == 2 || a == 1;
                // A 1-D node has one entry per attribute and it belongs to the width, axis 1 here,
                // so its index is 0. For two dimensions the indices agree.
                std::size_t const i = spatial == 2 ? a : 0;
                if (present) {
                    if (!m_strides.empty())
                        axes[a].stride = m_strides[i];
                    if (!m_dilations.empty())
                        axes[a].dilation = m_dilations[i];
                    // Pads given along with another auto_pad mode are ignored: Valid keeps zeros
                    // and the Same modes set their own below.
                    if (!m_pads.empty() && m_auto_pad == AutoPad::NotSet) {
                        axes[a].pad_begin = m_pads[i];
                        // The list holds the beginnings of all axes and then the ends. For two
                        // dimensions it reads top, left, bottom, right, so the width takes entries
                        // 1 and 3.
                        axes[a].pad_end = m_pads[i + spatial];
                    }
                }
                auto& axis = axes[a];
                // Both are checked before use, since the stride divides below and a dilation of
                // zero or less would give a meaningless extent.
                if (axis.stride <= 0 || axis.dilation <= 0)
                    return Error("Its strides and dilations must be positive");
                // The input length the kernel covers, gaps included: 3 elements with dilation 2
                // span 2 * 2 + 1 = 5.
                std::int64_t const extent = axis.dilation * (kernels[a] - 1) + 1;
                if (present && (m_auto_pad == AutoPad::SameUpper || m_auto_pad == AutoPad::SameLower)) {
                    // The Same modes want the input size divided by the stride, rounded up, and
                    // pad just enough to get it. For size 10, stride 2 and extent 5, wanted is 5
                    // and total is 4 * 2 + 5 - 10 = 3, split as 1 and 2 for SameUpper and 2 and 1
                    // for SameLower. The max covers strides that skip past the kernel, where no
                    // padding is needed.
                    std::int64_t const wanted = (sizes[a] + axis.stride - 1) / axis.stride;
                    std::int64_t const total
                        = std::max<std::int64_t>(0, (wanted - 1) * axis.stride + extent - sizes[a]);
                    axis.pad_begin = m_auto_pad == AutoPad::SameUpper ? total / 2 : total - total / 2;
                    axis.pad_end = total - axis.pad_begin;
                }
                std::int64_t const padded = sizes[a] + axis.pad_begin + axis.pad_end;
                // Has to precede the division below, which rounds towards zero: a padded size one
                // short of the extent with stride 2 would give -1 / 2 + 1 = 1, an output that does
                // not exist.
                if (padded < extent)
                    return Error(fmt::format("Its kernel of shape {} is larger than the padded input of shape {}",
                        shape_text(w.shape()), shape_text(x.shape())));
                // Counts the positions at which the whole kernel fits. A padded size of 10 with
                // extent 3 and stride 2 gives 7 / 2 + 1 = 4, and the last padded element is not
                // read.
                out_sizes[a] = (padded - extent) / axis.stride + 1;
            }
            // Kept from run to run on each thread, as the shapes of a stream repeat.
            thread_local Shape shape;
            // The shape is shared by all Conv kernels that run on the thread, so it is assigned
            // afresh, dropping whatever the previous run left in it.
            shape.assign({ batch, features });
            if (spatial == 2)
                shape.push_back(out_sizes[0]);
            shape.push_back(out_sizes[1]);
            Tensor::remake(out[0], ElementType::Float, shape, false);

            std::int64_t const out_h = out_sizes[0];
            std::int64_t const out_w = out_sizes[1];
            std::int64_t const group_channels = channels / m_group;
            std::int64_t const group_features = features / m_group;
            float const* xs = x.values<float>().data();
            float const* ws = w.values<float>().data();
            float const* bs = bias ? bias->values<float>().data() : nullptr;
            float* os = out[0].mutable_values<float>().data();
            Axis const& ay = axes[0];
            Axis const& ax = axes[1];
            // Each group's output planes are its weights (features by patch
            // elements) times the patches of input under the kernel laid out
            // as rows (one per channel, kernel row and kernel column, in the
            // weights' order) along the output positions, zero where the
            // kernel covers padding. A 1x1 kernel reads the input as it is,
            // and so does a kernel one column wide that spans the whole
            // height of its input (a frame of a stream, its past frames
            // above it): its patches are the input's rows.
            std::int64_t const patch = group_channels * k_h * k_w;
            std::int64_t const positions = out_h * out_w;
            // No test of pad_end is needed: with a kernel one wide, stride 1 and no padding at the
            // beginning, the output is as wide as the input exactly when pad_end is zero.
            bool const whole_columns = k_w == 1 && ax.stride == 1 && ax.pad_begin == 0 && out_w == in_w;
            // In both cases the group's input already is a matrix of patch rows by positions
            // columns, so nothing is copied. The second case need not look at the vertical stride,
            // as there is a single output row and the kernel never moves down.
            bool const direct = whole_columns
                && ((k_h == 1 && ay.stride == 1 && ay.pad_begin == 0 && out_h == in_h)
                    || (out_h == 1 && k_h == in_h && ay.pad_begin == 0 && ay.dilation == 1));
            // These buffers keep their capacity between runs and are shared by the thread's Conv
            // kernels, so their old contents mean nothing: what a run reads from them it has first
            // written.
            thread_local std::vector<float> columns;
            thread_local std::vector<float> turned_out;
            // Few positions for many features (a frame of a stream) fill the
            // vectors better along the features, with the turned weights.
            // A patch of a few elements makes short sums, which the turn of
            // the products back into planes would outweigh.
            bool const along_features = positions < group_features && patch >= 16 && m_turned_from == w.bytes()
                && m_turned_shape == w.shape();
            // Kernel column kx reads input column first + ox * stride, which
            // lies inside the input for ox from `low` to `high`.
            struct Span {
                std::int64_t first;
                std::int64_t low;
                std::int64_t high;
            };
            thread_local std::vector<Span> spans;
            // A single row of output positions (a frame of a stream) reads
            // its patches straight from the input rows, each padded once,
            // through a table of where each patch element's row starts; the
            // product steps along a row by the stride.
            bool const by_rows = along_features && !direct && out_h == 1;
            // Such a row with few features and many channels: one product
            // per kernel element over the channels, each reading the padded
            // rows shifted by the element's column.
            bool const by_taps = !along_features && !direct && out_h == 1 && ax.stride == 1 && group_channels >= 16;
            bool const padded_rows = by_rows || by_taps;
            // One past the last padded column that gets read: the last output position under the
            // last kernel column. For out_w 3, stride 2 and kernel width 3 that is 4 + 2 + 1 = 7.
            // It can be smaller than the padded width when the stride does not come out even.
            std::int64_t const needed_w = (out_w - 1) * ax.stride + (k_w - 1) * ax.dilation + 1;
            // Padded column q is input column q - pad_begin, which lies
            // inside the input for q from `inside_low` to `inside_high`.
            std::int64_t const inside_low = std::clamp<std::int64_t>(ax.pad_begin, 0, needed_w);
            std::int64_t const inside_high = std::clamp<std::int64_t>(in_w + ax.pad_begin, inside_low, needed_w);
            thread_local std::vector<float> lines;
            thread_local std::vector<float const*> rows;
            // Sized before the table below is filled, since the table points into this buffer and
            // a later resize could move it.
            if (padded_rows)
                lines.resize(static_cast<std::size_t>(group_channels * k_h * needed_w));
            // The table is in the weights' order: channel, kernel row, kernel column. Entries for
            // neighbouring kernel columns point into the same padded line, one dilation apart. It
            // is filled once per run and stays valid for all batches and groups, because they
            // refill the lines in place.
            if (by_rows) {
                rows.resize(static_cast<std::size_t>(patch));
                float const** row = rows.data();
                for (std::int64_t line = 0; line < group_channels * k_h; ++line) {
                    for (std::int64_t kx = 0; kx < k_w; ++kx)
                        *row++ = lines.data() + line * needed_w + kx * ax.dilation;
                }
            } else if (!direct && !by_taps) {
                // One float for each pair of patch element and output position, enough for one
                // group of one batch entry. The groups take turns with it.
                columns.resize(static_cast<std::size_t>(positions * patch));
                spans.resize(static_cast<std::size_t>(k_w));
                for (std::int64_t kx = 0; kx < k_w; ++kx) {
                    // With in_w 5, pad_begin 1, pad_end 1, stride 2 and kernel width 3, out_w is
                    // 3. Kernel column 0 has first = -1, low = 1 and high = 3, so output column 0
                    // sees padding. Kernel column 2 has first = 1, low = 0 and high = 2, as output
                    // column 2 would read input column 5.
                    std::int64_t const first = kx * ax.dilation - ax.pad_begin;
                    std::int64_t const low = first >= 0 ? 0 : (-first + ax.stride - 1) / ax.stride;
                    std::int64_t const high = first >= in_w ? 0 : (in_w - 1 - first) / ax.stride + 1;
                    // The raw bounds can lie beyond the output, or cross when a kernel column
                    // never meets the input. Both are limited to out_w and `high` is raised to at
                    // least `low`, which leaves an empty range.
                    spans[static_cast<std::size_t>(kx)]
                        = { first, std::min(low, out_w), std::max(std::min(low, out_w), std::min(high, out_w)) };
                }
            }
            // Whether the Relu went in with the turned products already.
            bool done_relu = false;
            for (std::int64_t n = 0; n < batch; ++n) {
                for (std::int64_t g = 0; g < m_group; ++g) {
                    float const* group_input = xs + (n * channels + g * group_channels) * in_h * in_w;
                    if (padded_rows) {
                        float* line = lines.data();
                        for (std::int64_t c = 0; c < group_channels; ++c) {
                            for (std::int64_t ky = 0; ky < k_h; ++ky, line += needed_w) {
                                // There is one output row, at position 0, so the vertical stride
                                // plays no part in choosing the input row.
                                std::int64_t const iy = ky * ay.dilation - ay.pad_begin;
                                // This kernel row lies wholly in the padding above or below the
                                // input. The loop's own step still moves `line` on, so the next
                                // row lands in its place.
                                if (iy < 0 || iy >= in_h) {
                                    zero_floats(line, needed_w);
                                    continue;
                                }
                                float const* input = group_input + (c * in_h + iy) * in_w;
                                zero_floats(line, inside_low);
                                // Subtracting pad_begin turns the padded column back into an input
                                // column. With a negative pad_begin inside_low is 0 and the copy
                                // starts that many columns into the input, which crops it.
                                copy_floats(line + inside_low, input + (inside_low - ax.pad_begin),
                                    inside_high - inside_low);
                                zero_floats(line + inside_high, needed_w - inside_high);
                            }
                        }
                    } else if (!direct) {
                        float* row = columns.data();
                        for (std::int64_t c = 0; c < group_channels; ++c) {
                            float const* input = group_input + c * in_h * in_w;
                            for (std::int64_t ky = 0; ky < k_h; ++ky) {
                                for (std::int64_t kx = 0; kx < k_w; ++kx) {
                                    Span const span = spans[static_cast<std::size_t>(kx)];
                                    // `row` moves on by out_w for every output row and is never
                                    // reset, so the nesting of these loops, channel, kernel row,
                                    // kernel column, output row, is what puts the patch elements
                                    // in the weights' order. Reordering them would pair inputs
                                    // with the wrong weights.
                                    for (std::int64_t oy = 0; oy < out_h; ++oy, row += out_w) {
                                        std::int64_t const iy = oy * ay.stride - ay.pad_begin + ky * ay.dilation;
                                        bool const inside = iy >= 0 && iy < in_h;
                                        // Rows are short: plain loops, which the
                                        // compiler vectorizes, beat library calls.
                                        std::int64_t const low = inside ? span.low : out_w;
                                        std::int64_t const high = inside ? span.high : out_w;
                                        std::int64_t ox = 0;
                                        for (; ox < low; ++ox)
                                            row[ox] = 0.0f;
                                        float const* line = input + (inside ? iy * in_w : 0);
                                        // Splitting off stride 1 leaves a loop over consecutive
                                        // floats, which vectorizes as a plain copy.
                                        if (ax.stride == 1) {
                                            for (; ox < high; ++ox)
                                                row[ox] = line[span.first + ox];
                                        } else {
                                            for (; ox < high; ++ox)
                                                row[ox] = line[span.first + ox * ax.stride];
                                        }
                                        for (; ox < out_w; ++ox)
                                            row[ox] = 0.0f;
                                    }
                                }
                            }
                        }
                    }
                    float const* patches = direct ? group_input : columns.data();
                    // Where this group's features begin in the output: batch entry first, then
                    // feature, with `positions` floats per plane.
                    float* planes = os + (n * features + g * group_features) * positions;
                    float const* offsets = bs ? bs + g * group_features : nullptr;
                    // The convolution is split into k_h * k_w products of features by channels
                    // with channels by positions, summed in the planes. A 1x3 kernel takes three.
                    if (by_taps) {
                        for (std::int64_t ky = 0; ky < k_h; ++ky) {
                            for (std::int64_t kx = 0; kx < k_w; ++kx) {
                                bool const first = ky == 0 && kx == 0;
                                // The weights of one tap are spread out: the next channel is k_h *
                                // k_w floats on and the next feature is `patch` floats on. The
                                // first product starts the planes off and brings in the bias, and
                                // the later ones accumulate, so the bias is counted once and old
                                // contents of the output do not leak in.
                                multiply({ .m = group_features,
                                    .n = positions,
                                    .k = group_channels,
                                    .a = ws + g * group_features * patch + ky * k_w + kx,
                                    .a_row = patch,
                                    .a_col = k_h * k_w,
                                    .b = lines.data() + ky * needed_w + kx * ax.dilation,
                                    .ldb = k_h * needed_w,
                                    .c = planes,
                                    .ldc = positions,
                                    .bias = first ? offsets : nullptr,
                                    .accumulate = !first });
                            }
                        }
                        continue;
                    }
                    if (!along_features) {
                        // Weights on the left, patches on the right: features by patch times patch
                        // by positions gives the planes directly in output order, bias included.
                        multiply({ .m = group_features,
                            .n = positions,
                            .k = patch,
                            .a = ws + g * group_features * patch,
                            .a_row = patch,
                            .a_col = 1,
                            .b = patches,
                            .ldb = positions,
                            .c = planes,
                            .ldc = positions,
                            .bias = offsets });
                        continue;
                    }
                    // Positions by features, then turned into the planes.
                    turned_out.resize(static_cast<std::size_t>(positions * group_features));
                    // The factors are swapped: positions by patch times patch by features. The
                    // next patch element of a position is `positions` floats on in the patch
                    // matrix. With by_rows the table gives each element's row instead, `columns`
                    // is not filled in that case, and a step of one position moves by the stride.
                    multiply({ .m = positions,
                        .n = group_features,
                        .k = patch,
                        .a = patches,
                        .a_row = by_rows ? ax.stride : 1,
                        .a_col = positions,
                        .b = m_turned.data() + g * patch * group_features,
                        .ldb = group_features,
                        .c = turned_out.data(),
                        .ldc = group_features,
                        .a_rows = by_rows ? rows.data() : nullptr });
                    for (std::int64_t f = 0; f < group_features; ++f) {
                        // The bias was left out of the product above, whose rows run along the
                        // features, and is added here while one feature's values are gathered.
                        float const offset = offsets ? offsets[f] : 0.0f;
                        float* plane = planes + f * positions;
                        float const* column = turned_out.data() + f;
                        if (m_relu) {
                            for (std::int64_t p = 0; p < positions; ++p) {
                                // The Relu has to follow the bias, so it is applied to their sum.
                                // Doing it while turning spares a second pass over the output.
                                float const v = offset + column[p * group_features];
                                plane[p] = v > 0.0f ? v : 0.0f;
                            }
                        } else {
                            for (std::int64_t p = 0; p < positions; ++p)
                                plane[p] = offset + column[p * group_features];
                        }
                    }
                    done_relu = m_relu;
                }
            }
            // The other paths leave the Relu to this pass over the finished output.
            if (m_relu && !done_relu)
                relu_in_place(out[0]);
            return {};
        }

        // The true result tells the caller that this kernel takes the Relu over; from then on run
        // clamps its own output, in one of two places depending on the path.
        bool fuse_relu() override
        {
            m_relu = true;
            return true;
        }

    private:
        AutoPad m_auto_pad;
        // Kept as the node gave it; run refuses zero or less before dividing by it.
        std::int64_t m_group;
        std::vector<std::int64_t> m_strides;
        std::vector<std::int64_t> m_dilations;
        // Either empty or the beginnings of all spatial axes followed by their ends.
        std::vector<std::int64_t> m_pads;
        bool m_relu { false };
        // Group, then patch element, then feature. Empty when the weights were not constant or
        // could not be turned.
        std::vector<float> m_turned;
        // Only compared with the address of a run's weights, never read through.
        std::byte const* m_turned_from { nullptr };
        Shape m_turned_shape;
    };

    // Each input element scatters its products with the kernel into the
    // output: the transpose of Conv's gather.
    class ConvTransposeKernel final : public Kernel {
    public:
        ConvTransposeKernel(AutoPad auto_pad, std::int64_t group, std::vector<std::int64_t> strides,
            std::vector<std::int64_t> dilations, std::vector<std::int64_t> pads,
            std::vector<std::int64_t> output_padding, std::vector<std::int64_t> output_shape)
            : m_auto_pad(auto_pad)
            , m_group(group)
            , m_strides(std::move(strides))
            , m_dilations(std::move(dilations))
            , m_pads(std::move(pads))
            , m_output_padding(std::move(output_padding))
            , m_output_shape(std::move(output_shape))
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            auto const& w = *in[1];
            Tensor const* bias = in.size() > 2 ? in[2] : nullptr;
            if (x.type() != ElementType::Float || w.type() != ElementType::Float
                || (bias && bias->type() != ElementType::Float))
                return Error("ConvTranspose takes float tensors");
            std::size_t const spatial = x.rank() >= 2 ? x.rank() - 2 : 0;
            if (spatial < 1 || spatial > 2)
                return Error(fmt::format(
                    "ConvTranspose takes one or two spatial dimensions, not the shape {}", shape_text(x.shape())));
            // An empty list counts as fitting and leaves the defaults in place.
            auto sized = [&](std::vector<std::int64_t> const& v, std::size_t n) { return v.empty() || v.size() == n; };
            if (!sized(m_strides, spatial) || !sized(m_dilations, spatial) || !sized(m_pads, 2 * spatial)
                || !sized(m_output_padding, spatial) || !sized(m_output_shape, spatial) || w.rank() != x.rank())
                return Error(fmt::format("Its attributes or weights of shape {} do not fit the input of shape {}",
                    shape_text(w.shape()), shape_text(x.shape())));
            std::int64_t const batch = x.dim(0);
            std::int64_t const channels = x.dim(1);
            // The weights are laid out the other way round from Conv's: their first dimension
            // counts the input channels and the second the features of one group.
            if (m_group <= 0 || channels % m_group != 0 || w.dim(0) != channels)
                return Error(fmt::format("Its weights of shape {} do not fit {} channels in {} groups",
                    shape_text(w.shape()), channels, m_group));
            std::int64_t const group_features = w.dim(1);
            std::int64_t const features = group_features * m_group;
            if (bias && bias->element_count() != features)
                return Error(fmt::format("Its bias has {} values for {} features", bias->element_count(), features));

            std::int64_t sizes[2] = { spatial == 2 ? x.dim(2) : 1, x.dim(x.rank() - 1) };
            std::int64_t kernels[2] = { spatial == 2 ? w.dim(2) : 1, w.dim(w.rank() - 1) };
            Axis axes[2];
            std::int64_t out_sizes[2];
            for (std::size_t a = 0; a < 2; ++a) {
                bool const present = spatial == 2 || a == 1;
                std::size_t const i = spatial == 2 ? a : 0;
                auto& axis = axes[a];
                std::int64_t output_padding = 0;
                if (present) {
                    if (!m_strides.empty())
                        axis.stride = m_strides[i];
                    if (!m_dilations.empty())
                        axis.dilation = m_dilations[i];
                    if (!m_pads.empty()) {
                        axis.pad_begin = m_pads[i];
                        axis.pad_end = m_pads[i + spatial];
                    }
                    if (!m_output_padding.empty())
                        output_padding = m_output_padding[i];
                }
                if (axis.stride <= 0 || axis.dilation <= 0)
                    return Error("Its strides and dilations must be positive");
                std::int64_t const extent = axis.dilation * (kernels[a] - 1) + 1;
                // The output length before any padding is cut away. With 4 inputs, stride 2, a
                // kernel of 3 and output padding 1 it is 6 + 1 + 3 = 10, and pads of 1 and 1 leave
                // 8.
                std::int64_t const full = axis.stride * (sizes[a] - 1) + output_padding + extent;
                bool const same = m_auto_pad == AutoPad::SameUpper || m_auto_pad == AutoPad::SameLower;
                // A given output shape or a Same mode overrides explicit pads: the wanted size is
                // fixed first and the padding follows from it. The output shape wins when both are
                // present.
                if (present && (!m_output_shape.empty() || same)) {
                    std::int64_t const wanted = !m_output_shape.empty() ? m_output_shape[i] : sizes[a] * axis.stride;
                    // With 4 inputs, stride 2 and a kernel of 3 under a Same mode, full is 9,
                    // wanted is 8 and total is 1. SameUpper cuts that one at the end, and the
                    // other branch, which also serves an output shape without a Same mode, cuts it
                    // at the beginning.
                    std::int64_t const total = full - wanted;
                    // A wanted size beyond the full one grows the end, as
                    // output padding would.
                    if (total < 0) {
                        axis.pad_begin = 0;
                        // Subtracting this negative value below makes the output exactly as long
                        // as wanted. No kernel tap reaches the extra elements, so they hold zero
                        // plus the bias.
                        axis.pad_end = total;
                    } else if (m_auto_pad == AutoPad::SameUpper) {
                        axis.pad_begin = total / 2;
                        axis.pad_end = total - total / 2;
                    } else {
                        axis.pad_begin = total - total / 2;
                        axis.pad_end = total / 2;
                    }
                }
                out_sizes[a] = full - axis.pad_begin - axis.pad_end;
                // Pads larger than the full size would give an empty or negative output, so they
                // are refused before the output is made.
                if (out_sizes[a] <= 0)
                    return Error(
                        fmt::format("Its padding leaves no output for the input of shape {}", shape_text(x.shape())));
            }
            // Kept from run to run on each thread, as the shapes of a stream repeat.
            thread_local Shape shape;
            shape.assign({ batch, features });
            if (spatial == 2)
                shape.push_back(out_sizes[0]);
            shape.push_back(out_sizes[1]);
            // The loops below add into the planes, so these must start at zero. That is why the
            // last argument is true here, while Conv, which writes its output outright, passes
            // false.
            Tensor::remake(out[0], ElementType::Float, shape, true);

            std::int64_t const in_h = sizes[0], in_w = sizes[1];
            std::int64_t const k_h = kernels[0], k_w = kernels[1];
            std::int64_t const out_h = out_sizes[0], out_w = out_sizes[1];
            std::int64_t const group_channels = channels / m_group;
            float const* xs = x.values<float>().data();
            float const* ws = w.values<float>().data();
            float* os = out[0].mutable_values<float>().data();
            Axis const& ay = axes[0];
            Axis const& ax = axes[1];
            // Per group, the products of every kernel tap with every input
            // position first (`columns`: for each feature and tap, a weighted
            // sum of whole input planes), then each added into the output at
            // its tap's offset. The products run along the taps when there are
            // more of them than input positions, so that the vectors fill.
            std::int64_t const taps = group_features * k_h * k_w;
            std::int64_t const plane_size = in_h * in_w;
            bool const along_taps = taps > plane_size;
            // These two steps let the scatter loops read either layout with the same code. With 32
            // taps and 10 positions, tap 5 of position 2 is at 2 * 32 + 5 = 69; with 40 positions
            // the layout flips and it is at 5 * 40 + 2 = 202.
            std::int64_t const tap_stride = along_taps ? 1 : plane_size;
            std::int64_t const position_stride = along_taps ? taps : 1;
            thread_local std::vector<float> columns;
            columns.resize(static_cast<std::size_t>(taps * plane_size));
            // Kernel column kx adds input column ix into output column
            // ix * stride + kx * dilation - pad_begin, which lies inside the
            // output for ix from `low` to `high`.
            struct Range {
                std::int64_t low;
                std::int64_t high;
            };
            thread_local std::vector<Range> x_ranges;
            x_ranges.resize(static_cast<std::size_t>(k_w));
            // With in_w 4, stride 2, pad_begin 1 and out_w 7, kernel column 0 has shift -1 and the
            // range 1 to 4, as input 0 would land at -1. Kernel column 2 has shift 1 and the range
            // 0 to 3, as input 3 would land at 7.
            for (std::int64_t kx = 0; kx < k_w; ++kx) {
                std::int64_t const shift = kx * ax.dilation - ax.pad_begin;
                // The least ix with ix * stride + shift >= 0, and one past
                // the greatest with ix * stride + shift < out_w.
                std::int64_t low = 0;
                while (low < in_w && low * ax.stride + shift < 0)
                    ++low;
                std::int64_t high = in_w;
                while (high > low && (high - 1) * ax.stride + shift >= out_w)
                    --high;
                x_ranges[static_cast<std::size_t>(kx)] = { low, high };
            }
            for (std::int64_t n = 0; n < batch; ++n) {
                for (std::int64_t g = 0; g < m_group; ++g) {
                    float const* group_weights = ws + g * group_channels * taps;
                    float const* group_input = xs + (n * channels + g * group_channels) * plane_size;
                    // Both calls compute the same sums over the group's channels and differ in
                    // which factor stands on the left. The input planes are read as positions by
                    // channels here, with a step of plane_size from channel to channel, and as
                    // channels by positions in the other call. Their output layouts are the two
                    // that tap_stride and position_stride describe.
                    if (along_taps)
                        multiply({ .m = plane_size,
                            .n = taps,
                            .k = group_channels,
                            .a = group_input,
                            .a_row = 1,
                            .a_col = plane_size,
                            .b = group_weights,
                            .ldb = taps,
                            .c = columns.data(),
                            .ldc = taps });
                    else
                        multiply({ .m = taps,
                            .n = plane_size,
                            .k = group_channels,
                            .a = group_weights,
                            .a_row = 1,
                            .a_col = taps,
                            .b = group_input,
                            .ldb = plane_size,
                            .c = columns.data(),
                            .ldc = plane_size });
                    for (std::int64_t f = 0; f < group_features; ++f) {
                        float* plane = os + (n * features + g * group_features + f) * out_h * out_w;
                        for (std::int64_t ky = 0; ky < k_h; ++ky) {
                            for (std::int64_t kx = 0; kx < k_w; ++kx) {
                                // The tap's index follows the order of the weights: feature,
                                // kernel row, kernel column.
                                float const* column = columns.data() + ((f * k_h + ky) * k_w + kx) * tap_stride;
                                auto const [low, high] = x_ranges[static_cast<std::size_t>(kx)];
                                std::int64_t const shift = kx * ax.dilation - ax.pad_begin;
                                for (std::int64_t iy = 0; iy < in_h; ++iy) {
                                    std::int64_t const oy = iy * ay.stride + ky * ay.dilation - ay.pad_begin;
                                    // This output row was cut away by the padding, so its products
                                    // are dropped.
                                    if (oy < 0 || oy >= out_h)
                                        continue;
                                    float* out_row = plane + oy * out_w;
                                    float const* in_row = column + iy * in_w * position_stride;
                                    // Several taps can meet in one output element, hence the
                                    // addition. With stride 2, kernel width 3 and no padding,
                                    // output column 2 gets input 0 through kernel column 2 and
                                    // input 1 through kernel column 0.
                                    for (std::int64_t ix = low; ix < high; ++ix)
                                        out_row[ix * ax.stride + shift] += in_row[ix * position_stride];
                                }
                            }
                        }
                    }
                }
                // Added after the scatter of all groups, once per output element. Adding it inside
                // the tap loops would count it once for each product.
                if (bias) {
                    for (std::int64_t m = 0; m < features; ++m) {
                        float* plane = os + (n * features + m) * out_h * out_w;
                        for (std::int64_t p = 0; p < out_h * out_w; ++p)
                            plane[p] += bias->values<float>()[static_cast<std::size_t>(m)];
                    }
                }
            }
            if (m_relu)
                relu_in_place(out[0]);
            return {};
        }

        // Accepts the Relu by setting the flag; run applies it as its last step, after the bias.
        bool fuse_relu() override
        {
            m_relu = true;
            return true;
        }

    private:
        bool m_relu { false };
        AutoPad m_auto_pad;
        std::int64_t m_group;
        std::vector<std::int64_t> m_strides;
        std::vector<std::int64_t> m_dilations;
        std::vector<std::int64_t> m_pads;
        // Extra length at the end of each axis, counted in the full size before padding is cut
        // off. Empty means zero.
        std::vector<std::int64_t> m_output_padding;
        // Spatial sizes alone, without batch and features. When it is not empty, run derives the
        // padding from it and disregards m_pads.
        std::vector<std::int64_t> m_output_shape;
    };

    // Has two ways to the result: a packed product for constant weights and few rows, and a
    // general one that broadcasts over batches of matrices.
    class MatMulKernel final : public Kernel {
    public:
        // Constant weights of a matrix B are also kept packed, for the
        // products with a few rows of A (a frame of a stream).
        void pack_weights(Tensor const& b)
        {
            // Weights that are not float, not a matrix or not packable in this width leave
            // m_packed_shape empty. A tensor of rank 1 or more never matches that, so run uses the
            // general path.
            if (b.type() != ElementType::Float || b.rank() != 2 || !PackedColumns::packable(b.dim(1)))
                return;
            m_packed = PackedColumns(b.values<float>().data(), b.dim(0), b.dim(1), b.dim(1));
            m_packed_from = b.bytes();
            m_packed_shape = b.shape();
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& a = *in[0];
            auto const& b = *in[1];
            if (a.type() != ElementType::Float || b.type() != ElementType::Float)
                return Error("MatMul takes float tensors");
            if (a.rank() == 0 || b.rank() == 0)
                return Error("MatMul takes tensors of rank 1 or more");
            // Confirms that B is the tensor that was packed and that A's last dimension fits it.
            // The shape comparison comes before b.dim(0), so B is known to be a matrix by then. On
            // a mismatch the general path takes over and reports the error if there is one.
            if (m_packed_from == b.bytes() && m_packed_shape == b.shape() && a.shape().back() == b.dim(0)) {
                // The packed B, the same for every matrix of A, whose rows
                // follow one another: [..., k] by [k, n] gives [..., n].
                std::int64_t const k = b.dim(0);
                std::int64_t const n = b.dim(1);
                // All of A's matrices are taken as one long list of rows. A of shape [2, 3, 64]
                // with B of [64, 32] makes 6 rows and an output of [2, 3, 32]. The max keeps k = 0
                // from dividing.
                std::int64_t const rows = a.element_count() / std::max<std::int64_t>(k, 1);
                if (rows <= packed_rows_at_most) {
                    thread_local Shape shape;
                    // Replacing A's last dimension by n also handles a vector A: [64] by [64, 32]
                    // gives [32], with no row dimension to drop.
                    shape.assign(a.shape().begin(), a.shape().end() - 1);
                    shape.push_back(n);
                    Tensor::remake(out[0], ElementType::Float, shape, false);
                    multiply_packed(a.values<float>().data(), rows, k, m_packed, nullptr, false,
                        out[0].mutable_values<float>().data(), n);
                    if (m_relu)
                        relu_in_place(out[0]);
                    return {};
                }
            }
            // Vectors become a row (A) or a column (B), dropped again below.
            Shape as = a.shape();
            Shape bs = b.shape();
            if (as.size() == 1)
                as.insert(as.begin(), 1);
            if (bs.size() == 1)
                bs.push_back(1);
            std::int64_t const m = as[as.size() - 2];
            std::int64_t const k = as.back();
            std::int64_t const n = bs.back();
            if (bs[bs.size() - 2] != k)
                return Error(
                    fmt::format("Shapes {} and {} do not multiply", shape_text(a.shape()), shape_text(b.shape())));
            Shape const a_batch(as.begin(), as.end() - 2);
            Shape const b_batch(bs.begin(), bs.end() - 2);
            std::size_t const rank = std::max(a_batch.size(), b_batch.size());
            Shape batch(rank);
            for (std::size_t i = 0; i < rank; ++i) {
                // Batch dimensions are lined up from the right and missing ones count as 1. The
                // sum is compared with the rank before anything is subtracted, as these sizes are
                // unsigned. Batches [5, 1] and [3] give [5, 3].
                std::int64_t const da = i + a_batch.size() >= rank ? a_batch[i + a_batch.size() - rank] : 1;
                std::int64_t const db = i + b_batch.size() >= rank ? b_batch[i + b_batch.size() - rank] : 1;
                if (da != db && da != 1 && db != 1)
                    return Error(
                        fmt::format("Shapes {} and {} do not broadcast", shape_text(a.shape()), shape_text(b.shape())));
                // Takes the other side's size when one is 1, rather than the larger, so that 1
                // against 0 gives an empty batch.
                batch[i] = da == 1 ? db : da;
            }
            Shape shape = batch;
            // A dimension that was added for a vector is left out again: [k] by [k, n] gives [n],
            // and two vectors give the batch shape alone, which is empty.
            if (a.rank() > 1)
                shape.push_back(m);
            if (b.rank() > 1)
                shape.push_back(n);
            Tensor::remake(out[0], ElementType::Float, shape, false);
            float* os = out[0].mutable_values<float>().data();
            float const* xa = a.values<float>().data();
            float const* xb = b.values<float>().data();
            std::int64_t const count = element_count(batch);
            // Each output row is the sum of B's rows weighted by the row of A,
            // which runs along contiguous memory on both sides.
            for (std::int64_t i = 0; i < count; ++i) {
                // Splits the output matrix's number into one index per batch dimension, last one
                // first, and builds each input's matrix number from them; a dimension of size 1
                // stays at index 0. For batches [5, 1] and [3], output 7 has the indices 2 and 1,
                // so ia = 2 and ib = 1.
                std::int64_t ia = 0, ib = 0, rest = i, a_stride = 1, b_stride = 1;
                for (std::size_t d = rank; d-- > 0;) {
                    std::int64_t const index = rest % batch[d];
                    rest /= batch[d];
                    std::int64_t const da = d + a_batch.size() >= rank ? a_batch[d + a_batch.size() - rank] : 1;
                    std::int64_t const db = d + b_batch.size() >= rank ? b_batch[d + b_batch.size() - rank] : 1;
                    ia += (da == 1 ? 0 : index) * a_stride;
                    ib += (db == 1 ? 0 : index) * b_stride;
                    // Each input's step grows by its own dimension, not the broadcast one, since
                    // its matrices are stored without the repeats.
                    a_stride *= da;
                    b_stride *= db;
                }
                float const* ma = xa + ia * m * k;
                float const* mb = xb + ib * k * n;
                multiply({ .m = m,
                    .n = n,
                    .k = k,
                    .a = ma,
                    .a_row = k,
                    .a_col = 1,
                    .b = mb,
                    .ldb = n,
                    .c = os + i * m * n,
                    .ldc = n });
            }
            if (m_relu)
                relu_in_place(out[0]);
            return {};
        }

        bool fuse_relu() override
        {
            m_relu = true;
            return true;
        }

    private:
        bool m_relu { false };
        // Beyond a few rows, the tiles of `multiply` reuse each weight more.
        static constexpr std::int64_t packed_rows_at_most = 8;
        PackedColumns m_packed;
        // Serves to recognise the packed tensor by its address and is not read through.
        std::byte const* m_packed_from { nullptr };
        Shape m_packed_shape;
    };

    // Shared by both convolution factories, with op_type used for the error text alone. A missing
    // attribute reads as NOTSET, and an unknown name fails while the kernel is being made rather
    // than at run time.
    Result<AutoPad> read_auto_pad(KernelContext const& context, std::string_view op_type)
    {
        auto const auto_pad_name = context.string_attribute("auto_pad", "NOTSET");
        if (auto_pad_name == "NOTSET")
            return AutoPad::NotSet;
        if (auto_pad_name == "VALID")
            return AutoPad::Valid;
        if (auto_pad_name == "SAME_UPPER")
            return AutoPad::SameUpper;
        if (auto_pad_name == "SAME_LOWER")
            return AutoPad::SameLower;
        return Error(fmt::format("{} auto_pad '{}' is not supported", op_type, auto_pad_name));
    }

    Result<std::unique_ptr<Kernel>> make_conv_transpose(KernelContext const& context)
    {
        ZV_TRY(auto auto_pad, read_auto_pad(context, "ConvTranspose"));
        // A missing attribute becomes an empty list, which run takes as the defaults.
        auto ints
            = [&](char const* name) { return context.ints_attribute(name).value_or(std::vector<std::int64_t> {}); };
        auto pads = ints("pads");
        // The input's rank is not known here, so this refuses only what can fit neither one nor
        // two dimensions. The exact match of all the lists with the input is tested in run.
        if (ints("strides").size() > 2 || pads.size() > 4 || pads.size() % 2 != 0)
            return Error("ConvTranspose takes one or two spatial dimensions");
        // ConvTransposeKernel reads its pads whatever the auto_pad mode, so for Valid they are
        // dropped here. ConvKernel does this test itself.
        if (auto_pad == AutoPad::Valid)
            pads.clear();
        return std::unique_ptr<Kernel>(
            std::make_unique<ConvTransposeKernel>(auto_pad, context.int_attribute("group", 1), ints("strides"),
                ints("dilations"), std::move(pads), ints("output_padding"), ints("output_shape")));
    }

    Result<std::unique_ptr<Kernel>> make_matmul(KernelContext const& context)
    {
        auto kernel = std::make_unique<MatMulKernel>();
        // Packing is done once, while the kernel is made, and only when the second input is a
        // constant. Otherwise each run multiplies with the tensor it is given.
        if (Tensor const* weights = context.constant_input(1))
            kernel->pack_weights(*weights);
        return std::unique_ptr<Kernel>(std::move(kernel));
    }

    Result<std::unique_ptr<Kernel>> make_conv(KernelContext const& context)
    {
        ZV_TRY(auto auto_pad, read_auto_pad(context, "Conv"));
        auto strides = context.ints_attribute("strides").value_or(std::vector<std::int64_t> {});
        auto dilations = context.ints_attribute("dilations").value_or(std::vector<std::int64_t> {});
        auto pads = context.ints_attribute("pads").value_or(std::vector<std::int64_t> {});
        if (strides.size() > 2 || dilations.size() > 2 || pads.size() > 4 || pads.size() % 2 != 0)
            return Error("Conv takes one or two spatial dimensions");
        // Just the number of dimensions is checked; the kernel's actual size is taken from the
        // weights at run time.
        if (auto const* kernel_shape = context.node.attribute("kernel_shape");
            kernel_shape && kernel_shape->ints.size() > 2)
            return Error("Conv takes one or two spatial dimensions");
        auto kernel = std::make_unique<ConvKernel>(
            auto_pad, context.int_attribute("group", 1), std::move(strides), std::move(dilations), std::move(pads));
        // Comes after construction because turning the weights needs the group count held by the
        // kernel.
        if (Tensor const* weights = context.constant_input(1))
            kernel->turn_weights(*weights);
        return std::unique_ptr<Kernel>(std::move(kernel));
    }

    // The counts match what the kernels read: two inputs, and for both convolutions a bias as an
    // optional third.
    constexpr OperatorEntry conv_entries[] = {
        { "Conv", 2, 3, make_conv },
        { "ConvTranspose", 2, 3, make_conv_transpose },
        { "MatMul", 2, 2, make_matmul },
    };

}

// The span refers to a constant array with static storage, so it stays valid for the life of the
// program.
std::span<OperatorEntry const> conv_operators()
{
    return conv_entries;
}

}
