// The operators that move elements without computing on them: they work on
// any element type, by element size.

#include "kernel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zevrat::onnx::detail {

namespace {

    // Takes a pointer to the base class so that a factory can pass make_unique's result directly.
    // That conversion happens at the call, which leaves one step to the Result.
    Result<std::unique_ptr<Kernel>> kernel(std::unique_ptr<Kernel> made)
    {
        return made;
    }

    // The axes of a Squeeze or Unsqueeze: an input from operator set 13 on,
    // an attribute before.
    Result<std::optional<std::vector<std::int64_t>>> axes_of(
        std::span<Tensor const* const> in, std::optional<std::vector<std::int64_t>> const& attribute)
    {
        // An input, when present, wins over the attribute.
        if (in.size() > 1 && in[1]) {
            ZV_TRY(auto axes, integer_values(*in[1], "Its axes"));
            return std::optional<std::vector<std::int64_t>>(std::move(axes));
        }
        // This may hold no value, which differs from an empty list: Squeeze without axes drops
        // each dimension of 1, but with an empty list it drops none.
        return attribute;
    }

    class IdentityKernel final : public Kernel {
    public:
        // Identity, Reshape, Squeeze, Unsqueeze and Transpose answer true here. Their run can hand
        // on the input's elements in unchanged order, with at most the shape differing.
        bool view_by_shape() const override { return true; }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            out[0] = *in[0];
            return {};
        }
    };

    // Reads the dimensions of its input and never its elements, and returns a part of them as an
    // int64 tensor of rank 1.
    class ShapeKernel final : public Kernel {
    public:
        ShapeKernel(std::int64_t start, std::optional<std::int64_t> end)
            : m_start(start)
            , m_end(end)
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& shape = in[0]->shape();
            auto const rank = static_cast<std::int64_t>(shape.size());
            // Negative positions count from the end, and what is still out of range is pulled to 0
            // or to the rank. For rank 4 a start of -2 becomes 2, and with no end the last two
            // dimensions are returned.
            auto clamp = [&](std::int64_t i) { return std::clamp(i < 0 ? i + rank : i, std::int64_t(0), rank); };
            std::int64_t const start = clamp(m_start);
            std::int64_t const end = clamp(m_end.value_or(rank));
            std::vector<std::int64_t> dims;
            // A start at or past the end leaves the list empty, and the output is then a tensor of
            // shape {0}.
            for (std::int64_t i = start; i < end; ++i)
                dims.push_back(shape[static_cast<std::size_t>(i)]);
            out[0] = Tensor::from<std::int64_t>({ static_cast<std::int64_t>(dims.size()) }, dims);
            return {};
        }

    private:
        std::int64_t m_start;
        // No value means up to the last dimension. A separate 0 is needed because an end of 0
        // selects nothing.
        std::optional<std::int64_t> m_end;
    };

    // Resolves the requested shape against the input's, then gives the same elements that shape.
    // The two special entries are -1, a dimension worked out from the rest, and 0, a dimension
    // copied from the input.
    class ReshapeKernel final : public Kernel {
    public:
        bool view_by_shape() const override { return true; }

        explicit ReshapeKernel(bool allow_zero)
            : m_allow_zero(allow_zero)
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            ZV_TRY(auto dims, integer_values(*in[1], "Its shape"));
            Shape shape(dims.size());
            std::optional<std::size_t> inferred;
            // The product of the dimensions known so far. The inferred one skips the
            // multiplication through the continue below.
            std::int64_t known = 1;
            for (std::size_t i = 0; i < dims.size(); ++i) {
                if (dims[i] == -1) {
                    if (inferred)
                        return Error("Its shape infers more than one dimension");
                    inferred = i;
                    continue;
                }
                // Unless zeros are allowed, a 0 copies the input's dimension at the same position,
                // so that position must exist in the input. This has to be checked before x.dim(i)
                // is read.
                if (dims[i] == 0 && !m_allow_zero) {
                    if (i >= x.rank())
                        return Error(fmt::format("Its shape copies dimension {} of a tensor of rank {}", i, x.rank()));
                    shape[i] = x.dim(i);
                } else if (dims[i] < 0) {
                    return Error(fmt::format("Its shape has the dimension {}", dims[i]));
                } else {
                    shape[i] = dims[i];
                }
                known *= shape[i];
            }
            if (inferred) {
                // The test for 0 comes first because it protects the remainder and the division.
                // For {2, 3, 4} reshaped to {0, -1}, known is 2 and the inferred dimension is 24 /
                // 2 = 12, giving {2, 12}.
                if (known == 0 || x.element_count() % known != 0)
                    return Error(fmt::format("Shape {} cannot take its {} elements",
                        shape_text(Shape(dims.begin(), dims.end())), x.element_count()));
                shape[*inferred] = x.element_count() / known;
            }
            // Needed for shapes without -1, where nothing has yet compared the counts: {5, 5}
            // cannot hold 24 elements.
            if (element_count(shape) != x.element_count())
                return Error(fmt::format("Shape {} cannot take its {} elements", shape_text(shape), x.element_count()));
            out[0] = x.reshaped(std::move(shape));
            return {};
        }

    private:
        // When true, a 0 in the requested shape is a real empty dimension rather than a copy.
        bool m_allow_zero;
    };

    // Removing dimensions of 1 changes neither the element count nor the order, so the work is in
    // choosing the new shape.
    class SqueezeKernel final : public Kernel {
    public:
        bool view_by_shape() const override { return true; }

        explicit SqueezeKernel(std::optional<std::vector<std::int64_t>> axes)
            : m_axes(std::move(axes))
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            ZV_TRY(auto axes, axes_of(in, m_axes));
            std::vector<bool> drop(x.rank(), false);
            if (axes) {
                for (auto axis : *axes) {
                    ZV_TRY(auto a, normalize_axis(axis, x.rank()));
                    // A longer dimension cannot go without losing elements, so naming one is an
                    // error. Without a list such dimensions are simply kept.
                    if (x.dim(a) != 1)
                        return Error(
                            fmt::format("It cannot remove dimension {} of shape {}", a, shape_text(x.shape())));
                    // Naming the same axis twice sets the same flag again and has no further
                    // effect.
                    drop[a] = true;
                }
            } else {
                for (std::size_t d = 0; d < x.rank(); ++d)
                    drop[d] = x.dim(d) == 1;
            }
            Shape shape;
            for (std::size_t d = 0; d < x.rank(); ++d) {
                if (!drop[d])
                    shape.push_back(x.dim(d));
            }
            out[0] = x.reshaped(std::move(shape));
            return {};
        }

    private:
        std::optional<std::vector<std::int64_t>> m_axes;
    };

    // The reverse of Squeeze: it inserts dimensions of 1. Here the axes are required, since there
    // is no way to tell where to insert without them.
    class UnsqueezeKernel final : public Kernel {
    public:
        bool view_by_shape() const override { return true; }

        explicit UnsqueezeKernel(std::optional<std::vector<std::int64_t>> axes)
            : m_axes(std::move(axes))
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            ZV_TRY(auto axes, axes_of(in, m_axes));
            if (!axes)
                return Error("It has no axes");
            // The axes refer to the output, so its rank is needed before they can be normalized.
            // For {3, 4} with axes {0, -1} the rank is 4, the axes become 0 and 3, and the result
            // is {1, 3, 4, 1}.
            std::size_t const rank = x.rank() + axes->size();
            std::vector<bool> inserted(rank, false);
            for (auto axis : *axes) {
                ZV_TRY(auto a, normalize_axis(axis, rank));
                // A repeat must fail, because the rank above counted it as a dimension of its own.
                // With one flag fewer set, next would run past the input's last dimension.
                if (inserted[a])
                    return Error(fmt::format("It inserts axis {} twice", a));
                inserted[a] = true;
            }
            Shape shape;
            // The next input dimension to place. Exactly x.rank() positions are not inserted, so
            // it ends at the rank.
            std::size_t next = 0;
            for (std::size_t d = 0; d < rank; ++d)
                shape.push_back(inserted[d] ? 1 : x.dim(next++));
            out[0] = x.reshaped(std::move(shape));
            return {};
        }

    private:
        std::optional<std::vector<std::int64_t>> m_axes;
    };

    // Joins its inputs along one axis by copying blocks of bytes, so the element type matters only
    // for its size and for the check that the inputs agree.
    class ConcatKernel final : public Kernel {
    public:
        explicit ConcatKernel(std::int64_t axis)
            : m_axis(axis)
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& first = *in[0];
            ZV_TRY(auto axis, normalize_axis(m_axis, first.rank()));
            Shape shape = first.shape();
            // Starts at 0 because the loop below adds the length of each input, the first
            // included.
            shape[axis] = 0;
            for (auto const* part : in) {
                if (!part)
                    return Error("It has an empty input");
                // The ranks are compared before the dimensions, and the loop stops at the first
                // mismatch, so a part of lower rank is never asked for a dimension it lacks.
                bool fits = part->type() == first.type() && part->rank() == first.rank();
                for (std::size_t d = 0; fits && d < first.rank(); ++d)
                    fits = d == axis || part->dim(d) == first.dim(d);
                if (!fits)
                    return Error(
                        fmt::format("It cannot join a {} tensor of shape {} to a {} tensor of shape {} along axis {}",
                            element_type_name(part->type()), shape_text(part->shape()), element_type_name(first.type()),
                            shape_text(first.shape()), axis));
                shape[axis] += part->dim(axis);
            }
            Tensor& result = out[0];
            Tensor::remake(result, first.type(), shape, false);
            // The number of index combinations in front of the axis. For each of them the output
            // holds one block from each input, in input order.
            std::int64_t outer = 1;
            for (std::size_t d = 0; d < axis; ++d)
                outer *= shape[d];
            std::size_t const element = element_size(first.type());
            std::byte* target = result.mutable_bytes();
            for (std::int64_t o = 0; o < outer; ++o) {
                for (auto const* part : in) {
                    // What one input contributes per outer step. Joining {2, 3} and {2, 1} along
                    // axis 1 gives two outer steps with blocks of 3 and 1 elements, so the output
                    // is row 0 of both, then row 1 of both.
                    std::size_t const block
                        = static_cast<std::size_t>(part->element_count() / std::max<std::int64_t>(outer, 1)) * element;
                    // An input that is empty along the axis adds nothing, and memcpy would need
                    // valid pointers even for a size of 0.
                    if (block == 0)
                        continue;
                    std::memcpy(target, part->bytes() + static_cast<std::size_t>(o) * block, block);
                    target += block;
                }
            }
            return {};
        }

    private:
        std::int64_t m_axis;
    };

    // Copies the elements at `source[index]` for every output index, where
    // the source offset of each output position is the sum over dimensions of
    // offsets[d][i_d] (in elements): the one loop behind Slice, Transpose and
    // Pad. An offset of -1 in any dimension marks a padding position, which
    // gets `fill`.
    template<typename Word>
    void gather_copy(std::byte const* source, std::byte* target, Shape const& out_shape,
        std::vector<std::vector<std::int64_t>> const& offsets, Word fill)
    {
        // The elements are moved as unsigned words of the same size, so their bits arrive
        // unchanged whatever type they stand for.
        auto const* from = reinterpret_cast<Word const*>(source);
        auto* to = reinterpret_cast<Word*>(target);
        std::size_t const rank = out_shape.size();
        std::int64_t const total = element_count(out_shape);
        // After this return no dimension is 0, so the width below is at least 1 and the row loop
        // advances.
        if (total == 0)
            return;
        // A scalar has no innermost dimension to loop over, and offsets would be empty, so its
        // single element is copied directly.
        if (rank == 0) {
            to[0] = from[0];
            return;
        }
        std::vector<std::int64_t> index(rank, 0);
        // The offset of the outer dimensions of the current row, or -1 in a padded row.
        auto const& inner = offsets[rank - 1];
        std::int64_t const width = out_shape[rank - 1];
        // Goes row by row. The outer dimensions give one base offset per row, and the innermost
        // table is then read for each element.
        for (std::int64_t row = 0; row < total; row += width) {
            std::int64_t base = 0;
            bool padded = false;
            for (std::size_t d = 0; d + 1 < rank; ++d) {
                std::int64_t const offset = offsets[d][static_cast<std::size_t>(index[d])];
                // A single padding position in an outer dimension makes the whole row padding. The
                // sum in base has then mixed in a -1 and is not used.
                padded = padded || offset < 0;
                base += offset;
            }
            Word* out_row = to + row;
            if (padded) {
                std::fill(out_row, out_row + width, fill);
            } else {
                for (std::int64_t i = 0; i < width; ++i) {
                    std::int64_t const offset = inner[static_cast<std::size_t>(i)];
                    // For two elements with one padding position on each side the table is {-1, 0,
                    // 1, -1}, which writes fill, from[0], from[1], fill.
                    out_row[i] = offset < 0 ? fill : from[base + offset];
                }
            }
            // Moves to the next row, the last outer dimension turning fastest. The offsets are
            // looked up again for each row, so just the index has to be wound back.
            for (std::size_t d = rank - 1; d-- > 0;) {
                if (++index[d] < out_shape[d])
                    break;
                index[d] = 0;
            }
        }
    }

    // Runs gather_copy with the machine word of the element type; `fill`
    // holds the padding value's bytes.
    void gather(Tensor const& x, Shape const& out_shape, std::vector<std::vector<std::int64_t>> const& offsets,
        Tensor& result, Tensor const* fill = nullptr)
    {
        Tensor::remake(result, x.type(), out_shape, false);
        // The argument serves only to pass the word type to the lambda, and its value is ignored.
        auto word = [&]<typename Word>(Word) {
            Word value {};
            // Without a fill the word stays 0. Slice and Transpose pass none because their tables
            // hold no negative offsets. When given, it must hold at least one element of x's type.
            if (fill)
                std::memcpy(&value, fill->bytes(), sizeof(Word));
            gather_copy<Word>(x.bytes(), result.mutable_bytes(), out_shape, offsets, value);
        };
        // Elements of 1 and 4 bytes have their own case, and the default copies words of 8 bytes.
        // A new element size would need a case of its own here.
        switch (element_size(x.type())) {
        case 1:
            word(std::uint8_t {});
            break;
        case 4:
            word(std::uint32_t {});
            break;
        default:
            word(std::uint64_t {});
            break;
        }
    }

    // Tries the cheapest route first: a new shape when the order of the elements does not change,
    // then a plain double loop for a swapped pair of axes, and the general gather for the rest.
    class TransposeKernel final : public Kernel {
    public:
        bool view_by_shape() const override { return true; }

        explicit TransposeKernel(std::optional<std::vector<std::int64_t>> perm)
            : m_perm(std::move(perm))
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            std::size_t const rank = x.rank();
            std::vector<std::int64_t> perm;
            if (m_perm) {
                perm = *m_perm;
            } else {
                // Without a permutation the axes are reversed, so {2, 3, 4} becomes {4, 3, 2}.
                for (std::size_t d = rank; d-- > 0;)
                    perm.push_back(static_cast<std::int64_t>(d));
            }
            // Checked before the loop below reads perm[d] for each dimension.
            if (perm.size() != rank)
                return Error(fmt::format("Its permutation has {} axes for a tensor of rank {}", perm.size(), rank));
            std::vector<bool> seen(rank, false);
            Shape shape(rank);
            std::vector<std::size_t> axes(rank);
            // Moving only axes of size 1 keeps the elements in order: the
            // axes longer than 1 stay in their order.
            bool in_order = true;
            std::size_t last_kept = 0;
            bool kept_any = false;
            for (std::size_t d = 0; d < rank; ++d) {
                ZV_TRY(auto axis, normalize_axis(perm[d], rank));
                // With the length equal to the rank and no axis repeated, each axis appears
                // exactly once, so the output has as many elements as the input.
                if (seen[axis])
                    return Error("Its permutation repeats an axis");
                seen[axis] = true;
                axes[d] = axis;
                shape[d] = x.dim(axis);
                if (shape[d] != 1) {
                    // Compares the input positions of the axes that are not 1. For {1, 3, 4} with
                    // permutation {1, 0, 2} these come as 1, 2, still rising, so {3, 1, 4} is the
                    // same data under a new shape.
                    in_order = in_order && (!kept_any || axis > last_kept);
                    last_kept = axis;
                    kept_any = true;
                }
            }
            if (in_order) {
                out[0] = x.reshaped(std::move(shape));
                return {};
            }
            // Two axes longer than 1, swapped: a matrix turned.
            std::size_t long_axes[2];
            std::size_t count = 0;
            // Stops once a third such axis is counted. The array has room for two, and three or
            // more go to the general route anyway.
            for (std::size_t d = 0; d < rank && count <= 2; ++d) {
                if (shape[d] != 1) {
                    if (count < 2)
                        long_axes[count] = axes[d];
                    ++count;
                }
            }
            if (count == 2 && element_size(x.type()) == 4) {
                // long_axes is in output order, and in_order was false, so its first entry is the
                // later axis of the input. For {2, 3} turned to {3, 2} it holds {1, 0}, giving 2
                // rows and 3 columns, and input element 1 goes to 1 * 2 + 0 = 2.
                std::int64_t const rows = x.dim(long_axes[1]);
                std::int64_t const columns = x.dim(long_axes[0]);
                Tensor::remake(out[0], x.type(), shape, false);
                auto const* from = reinterpret_cast<std::uint32_t const*>(x.bytes());
                auto* to = reinterpret_cast<std::uint32_t*>(out[0].mutable_bytes());
                for (std::int64_t i = 0; i < rows; ++i) {
                    for (std::int64_t j = 0; j < columns; ++j)
                        to[j * rows + i] = from[i * columns + j];
                }
                return {};
            }
            // The general route: a step along output dimension d moves by the stride of the input
            // axis it came from. For {2, 3, 4} with permutation {2, 0, 1} the input strides are
            // {12, 4, 1}, so the output dimensions step by 1, 12 and 4.
            auto const strides = strides_of(x.shape());
            std::vector<std::vector<std::int64_t>> offsets(rank);
            for (std::size_t d = 0; d < rank; ++d) {
                for (std::int64_t i = 0; i < shape[d]; ++i)
                    offsets[d].push_back(i * strides[axes[d]]);
            }
            gather(x, shape, offsets, out[0]);
            return {};
        }

    private:
        // No value means the axes are reversed, which depends on the rank and so is worked out at
        // run time.
        std::optional<std::vector<std::int64_t>> m_perm;
    };

    // Keeps no state: starts, ends, axes and steps arrive as inputs at each run. It turns them
    // into a first position, a step and a count per dimension, then into offset tables for gather.
    class SliceKernel final : public Kernel {
    public:
        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            std::size_t const rank = x.rank();
            ZV_TRY(auto starts, integer_values(*in[1], "Its starts"));
            ZV_TRY(auto ends, integer_values(*in[2], "Its ends"));
            std::vector<std::int64_t> axes;
            if (in.size() > 3 && in[3]) {
                ZV_TRY(axes, integer_values(*in[3], "Its axes"));
            } else {
                // Without axes the starts apply to the leading dimensions in order.
                for (std::size_t i = 0; i < starts.size(); ++i)
                    axes.push_back(static_cast<std::int64_t>(i));
            }
            std::vector<std::int64_t> steps(starts.size(), 1);
            if (in.size() > 4 && in[4]) {
                ZV_TRY(steps, integer_values(*in[4], "Its steps"));
            }
            // The loop below indexes the four lists together, so a shorter one must be refused
            // before it starts.
            if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
                return Error("Its starts, ends, axes and steps differ in length");
            // The defaults stand for a whole dimension, so axes that are not named come through
            // unchanged.
            std::vector<std::int64_t> first(rank, 0);
            std::vector<std::int64_t> step(rank, 1);
            Shape shape = x.shape();
            std::vector<bool> seen(rank, false);
            for (std::size_t i = 0; i < starts.size(); ++i) {
                ZV_TRY(auto axis, normalize_axis(axes[i], rank));
                if (seen[axis])
                    return Error("It slices an axis twice");
                seen[axis] = true;
                // The counts below divide by the step, and a step of 0 would never move.
                if (steps[i] == 0)
                    return Error("Its step is 0");
                std::int64_t const dim = x.dim(axis);
                // Saturating, since exporters write the integer limits for
                // "to the end".
                auto resolve = [&](std::int64_t v) { return v < 0 ? (v < -dim ? -1 : v + dim) : v; };
                // For a dimension of 5, -2 resolves to 3 and -9 to -1. Large positive values stay
                // as they are until the clamps below cut them.
                std::int64_t start = resolve(starts[i]);
                std::int64_t end = resolve(ends[i]);
                std::int64_t count;
                if (steps[i] > 0) {
                    // Going forward, the end is exclusive and may be as far as dim. For dim 5,
                    // start 1, a huge end and step 2, the end becomes 5 and the count (5 - 1 + 2 -
                    // 1) / 2 = 2, positions 1 and 3.
                    start = std::clamp<std::int64_t>(start, 0, dim);
                    end = std::clamp<std::int64_t>(end, 0, dim);
                    count = end > start ? (end - start + steps[i] - 1) / steps[i] : 0;
                } else {
                    // Going backward, the range is -1 to dim - 1, where -1 as the end means "past
                    // position 0". For dim 5, start 4, end -1 and step -2, the count is (4 + 1 + 2
                    // - 1) / 2 = 3, positions 4, 2 and 0.
                    start = std::clamp<std::int64_t>(start, -1, dim - 1);
                    end = std::clamp<std::int64_t>(end, -1, dim - 1);
                    count = start > end ? (start - end - steps[i] - 1) / -steps[i] : 0;
                }
                first[axis] = start;
                step[axis] = steps[i];
                shape[axis] = count;
            }
            auto const strides = strides_of(x.shape());
            std::vector<std::vector<std::int64_t>> offsets(rank);
            // Whenever a count is above 0 its positions lie inside the dimension, so no offset is
            // negative and gather_copy takes none of them for padding.
            for (std::size_t d = 0; d < rank; ++d) {
                for (std::int64_t i = 0; i < shape[d]; ++i)
                    offsets[d].push_back((first[d] + i * step[d]) * strides[d]);
            }
            gather(x, shape, offsets, out[0]);
            return {};
        }
    };

    // Picks whole blocks along one axis by index. The shape of the index tensor takes the place of
    // that axis in the result.
    class GatherKernel final : public Kernel {
    public:
        explicit GatherKernel(std::int64_t axis)
            : m_axis(axis)
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            auto const& index_tensor = *in[1];
            ZV_TRY(auto axis, normalize_axis(m_axis, x.rank()));
            ZV_TRY(auto indices, integer_values(index_tensor, "Its indices"));
            std::int64_t const dim = x.dim(axis);
            // Built from the dimensions before the axis, those of the indices, and those after it.
            // For {2, 3, 4}, axis 1 and indices of shape {5, 6} this gives {2, 5, 6, 4}. An index
            // of rank 0 removes the axis.
            Shape shape(x.shape().begin(), x.shape().begin() + static_cast<std::ptrdiff_t>(axis));
            shape.insert(shape.end(), index_tensor.shape().begin(), index_tensor.shape().end());
            shape.insert(shape.end(), x.shape().begin() + static_cast<std::ptrdiff_t>(axis) + 1, x.shape().end());
            std::int64_t outer = 1;
            for (std::size_t d = 0; d < axis; ++d)
                outer *= x.dim(d);
            std::int64_t inner = 1;
            for (std::size_t d = axis + 1; d < x.rank(); ++d)
                inner *= x.dim(d);
            // The bytes behind one index: the elements of the dimensions after the axis, which lie
            // next to each other.
            std::size_t const block = static_cast<std::size_t>(inner) * element_size(x.type());
            Tensor& result = out[0];
            Tensor::remake(result, x.type(), shape, false);
            std::byte* target = result.mutable_bytes();
            for (std::int64_t o = 0; o < outer; ++o) {
                for (auto index : indices) {
                    // Indices from -dim to dim - 1 are accepted, the negative ones counting from
                    // the end. The test has to precede the copy, which reads wherever the index
                    // points.
                    if (index < -dim || index >= dim)
                        return Error(fmt::format("Index {} is outside a dimension of {}", index, dim));
                    std::int64_t const i = index < 0 ? index + dim : index;
                    // Positions are counted in blocks. In {2, 3, 4} along axis 1, outer step 1
                    // with index -1 gives i = 2 and block 1 * 3 + 2 = 5, which is elements 20 to
                    // 23.
                    std::memcpy(target, x.bytes() + static_cast<std::size_t>(o * dim + i) * block, block);
                    target += block;
                }
            }
            return {};
        }

    private:
        std::int64_t m_axis;
    };

    enum class PadMode : std::uint8_t { Constant, Reflect, Edge };

    // Translates each mode into offset tables for gather: constant padding becomes -1, while
    // reflected and edge positions become ordinary offsets back into the input. The pads list
    // holds the amounts before each dimension, then those after each.
    class PadKernel final : public Kernel {
    public:
        PadKernel(PadMode mode, std::optional<std::vector<std::int64_t>> pads, float value)
            : m_mode(mode)
            , m_pads(std::move(pads))
            , m_value(value)
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            std::size_t const rank = x.rank();
            std::vector<std::int64_t> pads;
            if (in.size() > 1 && in[1]) {
                ZV_TRY(pads, integer_values(*in[1], "Its pads"));
            } else if (m_pads) {
                pads = *m_pads;
            }
            // Also catches the case where neither the input nor the attribute gave any pads,
            // unless the rank is 0.
            if (pads.size() != 2 * rank)
                return Error(fmt::format("It has {} pads for a tensor of rank {}", pads.size(), rank));
            // Starts as a zero of the data's own type. The type has to match because gather copies
            // the fill's bytes as one element.
            Tensor fill = Tensor::zeros(x.type(), {});
            if (in.size() > 2 && in[2]) {
                if (in[2]->type() != x.type() || in[2]->element_count() != 1)
                    return Error("Its constant value must be one element of the data's type");
                fill = *in[2];
            } else if (x.type() == ElementType::Float) {
                // The value attribute is a float, so it is used for float data alone. Other types
                // are padded with 0 unless an input gives the value.
                fill = Tensor::scalar<float>(m_value);
            }
            auto const strides = strides_of(x.shape());
            Shape shape(rank);
            for (std::size_t d = 0; d < rank; ++d) {
                // A negative pad removes elements: a dimension of 5 with pads -1 and 2 becomes 6.
                shape[d] = x.dim(d) + pads[d] + pads[d + rank];
                if (shape[d] < 0)
                    return Error(fmt::format("Its pads remove more than dimension {} holds", d));
            }
            // The size is checked before the offset tables are built, as they grow with the padded
            // dimensions.
            ZV_TRY_VOID(checked_element_count(shape));
            // Without any padding the input is passed on and nothing is copied element by element.
            if (std::all_of(pads.begin(), pads.end(), [](std::int64_t pad) { return pad == 0; })) {
                out[0] = x;
                return {};
            }
            std::vector<std::vector<std::int64_t>> offsets(rank);
            for (std::size_t d = 0; d < rank; ++d) {
                std::int64_t const dim = x.dim(d);
                std::int64_t const before = pads[d];
                // There is no element to repeat in an empty dimension. Constant mode needs none,
                // so it may pad it.
                if (shape[d] > 0 && dim == 0 && m_mode != PadMode::Constant)
                    return Error("It cannot reflect or extend an empty dimension");
                // Reflection does not repeat the edge element, so a dimension of dim has dim - 1
                // elements to mirror on each side. A dimension of 1 has none and is handled as an
                // edge below.
                if (m_mode == PadMode::Reflect && dim > 1 && (before >= dim || pads[d + rank] >= dim))
                    return Error(fmt::format(
                        "It cannot reflect {} positions of a dimension of {}", std::max(before, pads[d + rank]), dim));
                for (std::int64_t o = 0; o < shape[d]; ++o) {
                    // The input position behind output position o. A negative pad makes it start
                    // above 0, which is how the leading elements are cut.
                    std::int64_t i = o - before;
                    if (i < 0 || i >= dim) {
                        if (m_mode == PadMode::Constant) {
                            offsets[d].push_back(-1);
                            continue;
                        }
                        if (m_mode == PadMode::Edge || dim == 1) {
                            i = std::clamp<std::int64_t>(i, 0, dim - 1);
                        } else {
                            // A reflected dimension repeats after 2 * (dim - 1) positions. For dim
                            // 4 the period is 6: position -2 becomes 4 and then 6 - 4 = 2, and
                            // position 5 becomes 1.
                            std::int64_t const period = 2 * (dim - 1);
                            // The period is added because % keeps the sign of a negative position.
                            i = ((i % period) + period) % period;
                            if (i >= dim)
                                i = period - i;
                        }
                    }
                    // By now i lies inside the dimension, so the offset cannot be mistaken for the
                    // -1 of padding.
                    offsets[d].push_back(i * strides[d]);
                }
            }
            gather(x, shape, offsets, out[0], &fill);
            return {};
        }

    private:
        PadMode m_mode;
        // Used when the pads do not arrive as an input.
        std::optional<std::vector<std::int64_t>> m_pads;
        float m_value;
    };

    // Its input holds the dimensions of the result as values, and each element of the result
    // repeats one stored value.
    class ConstantOfShapeKernel final : public Kernel {
    public:
        explicit ConstantOfShapeKernel(Tensor value)
            : m_value(std::move(value))
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            ZV_TRY(auto dims, integer_values(*in[0], "Its shape"));
            // An empty list of dimensions gives a scalar, a tensor of rank 0 with one element.
            Shape shape(dims.begin(), dims.end());
            // The dimensions are known only at run time, so their product is checked before the
            // tensor is allocated.
            ZV_TRY_VOID(checked_element_count(shape));
            Tensor result = Tensor::zeros(m_value.type(), std::move(shape));
            std::size_t const element = element_size(m_value.type());
            // Copies the element as bytes, so one loop serves each element type.
            for (std::int64_t i = 0; i < result.element_count(); ++i)
                std::memcpy(result.mutable_bytes() + static_cast<std::size_t>(i) * element, m_value.bytes(), element);
            out[0] = std::move(result);
            return {};
        }

    private:
        // Exactly one element, which the factory makes sure of. Its type is also the type of the
        // result.
        Tensor m_value;
    };

    Result<std::unique_ptr<Kernel>> make_identity(KernelContext const&)
    {
        return kernel(std::make_unique<IdentityKernel>());
    }

    Result<std::unique_ptr<Kernel>> make_shape(KernelContext const& context)
    {
        std::optional<std::int64_t> end;
        // Tests for the attribute itself, because 0 is a valid end and could not stand for a
        // missing one.
        if (context.node.attribute("end"))
            end = context.int_attribute("end", 0);
        return kernel(std::make_unique<ShapeKernel>(context.int_attribute("start", 0), end));
    }

    Result<std::unique_ptr<Kernel>> make_reshape(KernelContext const& context)
    {
        // Refusing the node here is what lets run read in[1] without a null test.
        if (!context.has_input(1))
            return Error("Reshape takes its shape as an input");
        return kernel(std::make_unique<ReshapeKernel>(context.int_attribute("allowzero", 0) != 0));
    }

    Result<std::unique_ptr<Kernel>> make_squeeze(KernelContext const& context)
    {
        // Missing axes are no error at this point: they may come as an input, or mean that each
        // dimension of 1 is dropped.
        return kernel(std::make_unique<SqueezeKernel>(context.ints_attribute("axes")));
    }

    Result<std::unique_ptr<Kernel>> make_unsqueeze(KernelContext const& context)
    {
        // Whether axes exist at all is settled in run, since they may still arrive as an input.
        return kernel(std::make_unique<UnsqueezeKernel>(context.ints_attribute("axes")));
    }

    Result<std::unique_ptr<Kernel>> make_concat(KernelContext const& context)
    {
        // The axis has no default, so its absence is reported here, and the 0 passed below never
        // takes effect.
        if (!context.node.attribute("axis"))
            return Error("Concat has no axis");
        return kernel(std::make_unique<ConcatKernel>(context.int_attribute("axis", 0)));
    }

    Result<std::unique_ptr<Kernel>> make_transpose(KernelContext const& context)
    {
        return kernel(std::make_unique<TransposeKernel>(context.ints_attribute("perm")));
    }

    Result<std::unique_ptr<Kernel>> make_slice(KernelContext const& context)
    {
        // SliceKernel reads both inputs without testing them, so they must be present. Axes and
        // steps are optional and tested in run.
        if (!context.has_input(1) || !context.has_input(2))
            return Error("Slice takes its starts and ends as inputs (operator set 10 on)");
        return kernel(std::make_unique<SliceKernel>());
    }

    Result<std::unique_ptr<Kernel>> make_gather(KernelContext const& context)
    {
        return kernel(std::make_unique<GatherKernel>(context.int_attribute("axis", 0)));
    }

    Result<std::unique_ptr<Kernel>> make_pad(KernelContext const& context)
    {
        // The table admits four inputs so that a node with axes gets this message rather than one
        // about the number of inputs.
        if (context.node.inputs.size() > 3)
            return Error("Pad with axes is not supported");
        auto const mode_name = context.string_attribute("mode", "constant");
        PadMode mode;
        if (mode_name == "constant")
            mode = PadMode::Constant;
        else if (mode_name == "reflect")
            mode = PadMode::Reflect;
        else if (mode_name == "edge")
            mode = PadMode::Edge;
        else
            return Error(fmt::format("Pad mode '{}' is not supported", mode_name));
        auto pads = context.ints_attribute("pads");
        // One of the two sources is required. If both are there, run prefers the input.
        if (!pads && !context.has_input(1))
            return Error("Pad has no pads");
        return kernel(std::make_unique<PadKernel>(mode, std::move(pads), context.float_attribute("value", 0.0f)));
    }

    Result<std::unique_ptr<Kernel>> make_constant_of_shape(KernelContext const& context)
    {
        // Without the attribute the result is filled with float zeros.
        Tensor value = Tensor::scalar<float>(0.0f);
        if (auto const* attribute = context.node.attribute("value")) {
            // The kind is tested before the tensor is looked at, and the count must be 1 because
            // the kernel copies a single element.
            if (attribute->kind != Attribute::Kind::Tensor || attribute->t.element_count() != 1)
                return Error("ConstantOfShape's value must be a tensor of one element");
            value = attribute->t;
        }
        return kernel(std::make_unique<ConstantOfShapeKernel>(std::move(value)));
    }

    // Concat takes any number of inputs from one up. Where the fewest is below the most, the
    // kernel tests the later inputs before using them, or its factory has refused the node.
    constexpr OperatorEntry shape_entries[] = {
        { "Identity", 1, 1, make_identity },
        { "Shape", 1, 1, make_shape },
        { "Reshape", 2, 2, make_reshape },
        { "Squeeze", 1, 2, make_squeeze },
        { "Unsqueeze", 1, 2, make_unsqueeze },
        { "Concat", 1, std::numeric_limits<std::size_t>::max(), make_concat },
        { "Transpose", 1, 1, make_transpose },
        { "Slice", 3, 5, make_slice },
        { "Gather", 2, 2, make_gather },
        { "Pad", 1, 4, make_pad },
        { "ConstantOfShape", 1, 1, make_constant_of_shape },
    };

}

// Counterpart of math_operators for this table, and likewise valid for the whole program.
std::span<OperatorEntry const> shape_operators()
{
    return shape_entries;
}

}
