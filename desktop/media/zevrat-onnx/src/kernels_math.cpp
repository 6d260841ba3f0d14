// Element-wise operators with NumPy broadcasting, the casts between element
// types, and the reductions (mean, sum, maximum).

#include "kernel.hpp"
#include "vectorized.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace zevrat::onnx::detail {

namespace {

    // Lines the two shapes up at their last dimensions and counts missing leading dimensions as 1.
    // Each pair must be equal or hold a 1. For example {2, 3, 4} and {3, 1} give {2, 3, 4}, while
    // {2, 3} and {2} fail on 3 against 2.
    Result<Shape> broadcast_shape(Shape const& a, Shape const& b)
    {
        std::size_t const rank = std::max(a.size(), b.size());
        Shape shape(rank);
        for (std::size_t i = 0; i < rank; ++i) {
            // The sum is compared with rank because these sizes are unsigned and i - (rank -
            // a.size()) would wrap around. With rank 3 and a of rank 2, i = 0 gives 1 and i = 1
            // reads a[0].
            std::int64_t const da = i + a.size() >= rank ? a[i + a.size() - rank] : 1;
            std::int64_t const db = i + b.size() >= rank ? b[i + b.size() - rank] : 1;
            if (da != db && da != 1 && db != 1)
                return Error(fmt::format("Shapes {} and {} do not broadcast", shape_text(a), shape_text(b)));
            // A 1 gives way to whatever stands opposite, including 0, so a dimension of 1 against
            // an empty one yields an empty result.
            shape[i] = da == 1 ? db : da;
        }
        return shape;
    }

    // The strides of `shape` read as the broadcast `out` shape: 0 along the
    // dimensions it repeats.
    std::vector<std::int64_t> broadcast_strides(Shape const& shape, Shape const& out)
    {
        auto const own = strides_of(shape);
        std::vector<std::int64_t> strides(out.size(), 0);
        // The shape must not have a higher rank than out. Its dimensions land at the end and the
        // leading ones keep stride 0, so {3, 1} read as {2, 3, 4} gets the strides {0, 1, 0}.
        std::size_t const offset = out.size() - shape.size();
        for (std::size_t i = 0; i < shape.size(); ++i)
            strides[i + offset] = shape[i] == 1 ? 0 : own[i];
        return strides;
    }

    // out[i] = f(a[i'], b[i'']) over the broadcast shape. The common cases
    // (equal shapes, a scalar on either side) are single loops; otherwise
    // the innermost dimension is the loop, with the others counted around it.
    template<typename A, typename B, typename R, typename F>
    Result<void> broadcast_apply(Tensor const& a, Tensor const& b, Tensor& out, F f)
    {
        // The result shape is settled before the output is touched, so shapes that do not match
        // leave out as it was.
        ZV_TRY(auto shape, broadcast_shape(a.shape(), b.shape()));
        Tensor::remake(out, element_type_of<R>(), shape, false);
        auto const av = a.values<A>();
        auto const bv = b.values<B>();
        auto ov = out.mutable_values<R>();
        std::size_t const n = ov.size();
        // Past this point no dimension of the result is 0, which the row loop below relies on to
        // advance.
        if (n == 0)
            return {};
        if (a.shape() == b.shape()) {
            for (std::size_t i = 0; i < n; ++i)
                ov[i] = f(av[i], bv[i]);
            return {};
        }
        // A single element may still have a higher rank, as {1, 1, 1} against {2, 3}. The result
        // is then {1, 2, 3}, with as many elements as a and in the same order, so av[i] still
        // lines up with ov[i].
        if (bv.size() == 1) {
            B const scalar = bv[0];
            for (std::size_t i = 0; i < n; ++i)
                ov[i] = f(av[i], scalar);
            return {};
        }
        // The mirror case. The argument order of f is kept, which matters for functions such as a
        // power where the sides cannot be swapped.
        if (av.size() == 1) {
            A const scalar = av[0];
            for (std::size_t i = 0; i < n; ++i)
                ov[i] = f(scalar, bv[i]);
            return {};
        }
        auto const sa = broadcast_strides(a.shape(), shape);
        auto const sb = broadcast_strides(b.shape(), shape);
        std::size_t const rank = shape.size();
        // The rank is at least 1 here, since two shapes of rank 0 are equal and were handled
        // above. Inner is at least 1 because n is not 0.
        std::int64_t const inner = shape[rank - 1];
        // The innermost strides are 1 where the input has its own elements along the row and 0
        // where one element repeats across it.
        std::int64_t const ia = sa[rank - 1];
        std::int64_t const ib = sb[rank - 1];
        std::vector<std::int64_t> index(rank, 0);
        std::int64_t offset_a = 0;
        std::int64_t offset_b = 0;
        // Here o is the output position where a row starts, while offset_a and offset_b hold the
        // matching row starts in the inputs. The output is filled front to back, so it needs no
        // offset of its own.
        for (std::size_t o = 0; o < n; o += static_cast<std::size_t>(inner)) {
            for (std::int64_t i = 0; i < inner; ++i)
                ov[o + static_cast<std::size_t>(i)] = f(
                    av[static_cast<std::size_t>(offset_a + i * ia)], bv[static_cast<std::size_t>(offset_b + i * ib)]);
            // Step the outer dimensions like an odometer.
            for (std::size_t d = rank - 1; d-- > 0;) {
                // The innermost dimension is left out because the row loop has covered it. The
                // offsets are updated by strides rather than computed anew from the index.
                ++index[d];
                offset_a += sa[d];
                offset_b += sb[d];
                if (index[d] < shape[d])
                    break;
                // This dimension has run its full length, so its whole contribution is taken back
                // before the next outer one steps. For a of shape {3, 1} in {2, 3, 4}, offset_a
                // goes 0, 1, 2, briefly 3, then back to 0, and the outermost step adds 0.
                offset_a -= sa[d] * index[d];
                offset_b -= sb[d] * index[d];
                index[d] = 0;
            }
        }
        return {};
    }

    // Chosen as a template parameter, so each kernel is compiled for one operation and the element
    // loop holds no switch.
    enum class Binary : std::uint8_t { Add, Mul, Equal };

    // Both inputs of one element type; Equal's result is boolean, the
    // others' of the inputs' type.
    template<Binary op> class BinaryKernel final : public Kernel {
    public:
        // Reads both inputs without a null test and picks the element type once for the whole
        // tensor. Types are never converted here: a float and an int64 input are an error.
        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& a = *in[0];
            auto const& b = *in[1];
            if (a.type() != b.type())
                return Error(fmt::format(
                    "Its inputs are {} and {} tensors", element_type_name(a.type()), element_type_name(b.type())));
            switch (a.type()) {
            case ElementType::Float:
                return apply_then_relu<float>(a, b, out[0]);
            case ElementType::Int64:
                return apply_then_relu<std::int64_t>(a, b, out[0]);
            case ElementType::Int32:
                return apply_then_relu<std::int32_t>(a, b, out[0]);
            case ElementType::Bool:
                // Decided at compile time, so Add and Mul are not built for bool. They leave the
                // switch and end in the error below.
                if constexpr (op == Binary::Equal)
                    return apply<bool>(a, b, out[0]);
                break;
            }
            // Equal returns from each case above, so the message has to tell just Add and Mul
            // apart.
            return unsupported_type(op == Binary::Add ? "Add" : "Mul", a.type());
        }

        // Asks the kernel to take over a Relu on its result, and the return value says whether it
        // did. Add and Mul accept. Equal declines, its result being boolean. Once accepted, the
        // setting holds for later runs of the same kernel.
        bool fuse_relu() override
        {
            m_relu = op != Binary::Equal;
            return m_relu;
        }

    private:
        template<typename T> Result<void> apply_then_relu(Tensor const& a, Tensor const& b, Tensor& out) const
        {
            // The Relu works on the finished output, so the operation has to succeed first. On an
            // error the output is not touched again.
            ZV_TRY_VOID(apply<T>(a, b, out));
            if (m_relu)
                relu_in_place(out);
            return {};
        }

        // Set by fuse_relu and read after each run's computation.
        bool m_relu { false };

        template<typename T> static Result<void> apply(Tensor const& a, Tensor const& b, Tensor& out)
        {
            if constexpr (op == Binary::Equal) {
                // The inner parentheses keep the commas between the template arguments from being
                // read as separators of macro arguments.
                ZV_TRY_VOID((broadcast_apply<T, T, bool>(a, b, out, [](T x, T y) { return x == y; })));
            } else if constexpr (op == Binary::Add) {
                ZV_TRY_VOID((broadcast_apply<T, T, T>(a, b, out, [](T x, T y) { return static_cast<T>(x + y); })));
            } else {
                ZV_TRY_VOID((broadcast_apply<T, T, T>(a, b, out, [](T x, T y) { return static_cast<T>(x * y); })));
            }
            return {};
        }
    };

    // The base's element type is the result's; the exponent may be of
    // another type. Integer powers are computed in double precision and
    // truncated, as the reference does.
    class PowKernel final : public Kernel {
    public:
        // Picks the type pair in two steps, the base here and the exponent in with_base, which
        // makes nine combinations of float, int64 and int32. A bool on either side ends in an
        // error naming the type at fault.
        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& a = *in[0];
            auto const& b = *in[1];
            switch (a.type()) {
            case ElementType::Float:
                return with_base<float>(a, b, out[0]);
            case ElementType::Int64:
                return with_base<std::int64_t>(a, b, out[0]);
            case ElementType::Int32:
                return with_base<std::int32_t>(a, b, out[0]);
            case ElementType::Bool:
                break;
            }
            return unsupported_type("Pow", a.type());
        }

    private:
        template<typename T> static Result<void> with_base(Tensor const& a, Tensor const& b, Tensor& out)
        {
            switch (b.type()) {
            case ElementType::Float:
                return apply<T, float>(a, b, out);
            case ElementType::Int64:
                return apply<T, std::int64_t>(a, b, out);
            case ElementType::Int32:
                return apply<T, std::int32_t>(a, b, out);
            case ElementType::Bool:
                break;
            }
            return unsupported_type("Pow", b.type());
        }

        template<typename T, typename U> static Result<void> apply(Tensor const& a, Tensor const& b, Tensor& out)
        {
            // Float to a float power stays in single precision. The other pairs go through double.
            if constexpr (std::is_same_v<T, float> && std::is_same_v<U, float>) {
                // Squares are the common case (magnitudes); x * x is exact where
                // powf need not be.
                if (b.element_count() == 1 && b.values<float>()[0] == 2.0f) {
                    // The exponent still goes through broadcast_apply although its value is
                    // ignored, because its shape counts: x of shape {3} with an exponent of shape
                    // {1, 1} must give {1, 3}.
                    ZV_TRY_VOID((broadcast_apply<float, float, float>(a, b, out, [](float x, float) { return x * x; })));
                    return {};
                }
                ZV_TRY_VOID(
                    (broadcast_apply<float, float, float>(a, b, out, [](float x, float y) { return std::pow(x, y); })));
            } else {
                ZV_TRY_VOID((broadcast_apply<T, U, T>(a, b, out, [](T x, U y) {
                    // The cast back to an integer base type drops the fraction: 2 to the power -1
                    // is 0.5 and becomes 0, and 2 to the power 0.5 is about 1.41 and becomes 1.
                    // With a float base and an integer exponent the double is rounded to float
                    // instead.
                    return static_cast<T>(std::pow(static_cast<double>(x), static_cast<double>(y)));
                })));
            }
            return {};
        }
    };

    // Like Binary, a compile-time choice that leaves a single operation in the loop of each
    // kernel.
    enum class Unary : std::uint8_t { Neg, Log, Sqrt, Relu, Sigmoid, Tanh };

    // Float inputs work for each operation, int64 and int32 for Neg and Relu alone. The output
    // takes the type and shape of the input.
    template<Unary op> class UnaryKernel final : public Kernel {
    public:
        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            if (x.type() == ElementType::Float)
                return apply<float>(x, out[0]);
            // The integer versions are not compiled for the other operations, whose results are
            // fractions in general. An integer input to Log, for example, falls through to the
            // error.
            if constexpr (op == Unary::Neg || op == Unary::Relu) {
                if (x.type() == ElementType::Int64)
                    return apply<std::int64_t>(x, out[0]);
                if (x.type() == ElementType::Int32)
                    return apply<std::int32_t>(x, out[0]);
            }
            return unsupported_type(name(), x.type());
        }

    private:
        // Supplies the operator's name for the error about an unsupported type. It plays no part
        // in the computation.
        static constexpr std::string_view name()
        {
            switch (op) {
            case Unary::Neg:
                return "Neg";
            case Unary::Log:
                return "Log";
            case Unary::Sqrt:
                return "Sqrt";
            case Unary::Relu:
                return "Relu";
            case Unary::Sigmoid:
                return "Sigmoid";
            case Unary::Tanh:
                return "Tanh";
            }
            return "";
        }

        template<typename T> static Result<void> apply(Tensor const& x, Tensor& result)
        {
            Tensor::remake(result, x.type(), x.shape(), false);
            auto const in = x.values<T>();
            auto out = result.mutable_values<T>();
            std::size_t const n = in.size();
            // These two hand the whole array to the vectorized routines in one call. Both have the
            // same signature, so the conditional merely selects the function to call.
            if constexpr (std::is_same_v<T, float> && (op == Unary::Sigmoid || op == Unary::Tanh)) {
                (op == Unary::Sigmoid ? sigmoid_values : tanh_values)(
                    in.data(), out.data(), static_cast<std::int64_t>(n));
                return {};
            }
            for (std::size_t i = 0; i < n; ++i) {
                T const v = in[i];
                // Relu asks whether v is greater than 0, which is false for not-a-number, so that
                // input gives 0. Log and Sqrt follow the standard library: the logarithm of 0 is
                // minus infinity, and a negative input gives not-a-number.
                if constexpr (op == Unary::Neg)
                    out[i] = static_cast<T>(-v);
                else if constexpr (op == Unary::Relu)
                    out[i] = v > T(0) ? v : T(0);
                else if constexpr (op == Unary::Log)
                    out[i] = std::log(v);
                else if constexpr (op == Unary::Sqrt)
                    out[i] = std::sqrt(v);
                else if constexpr (op == Unary::Tanh)
                    out[i] = std::tanh(v);
                else
                    out[i] = 1.0f / (1.0f + std::exp(-v));
            }
            return {};
        }
    };

    // Float to integer truncates toward zero and saturates (not-a-number
    // gives 0); anything to bool is "not zero".
    template<typename To, typename From> To convert(From value)
    {
        // Not-a-number differs from 0 and so converts to true, unlike its conversion to an
        // integer.
        if constexpr (std::is_same_v<To, bool>) {
            return value != From(0);
        } else if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
            // This test has to come first. Comparisons with not-a-number are false, so it would
            // pass both range checks and reach a cast whose result is undefined.
            if (std::isnan(value))
                return 0;
            // The minimum is a negative power of two and exact in float, so this bound is not
            // shifted by rounding.
            if (value <= static_cast<From>(std::numeric_limits<To>::min()))
                return std::numeric_limits<To>::min();
            // The maximum is not exact in float: 2147483647 becomes 2147483648. Comparing with >=
            // therefore catches the first float that does not fit, and the next one below,
            // 2147483520, still does.
            if (value >= static_cast<From>(std::numeric_limits<To>::max()))
                return std::numeric_limits<To>::max();
            return static_cast<To>(value);
        } else {
            // Covers integers and bool as the source. A bool becomes 0 or 1, an integer to float
            // rounds to a near value, and int64 to int32 keeps the low 32 bits, so 4294967297
            // becomes 1.
            return static_cast<To>(value);
        }
    }

    // The target type is fixed when the kernel is made and the source type is read from the input
    // at each run. The methods from and copy turn the pair into template arguments, so convert is
    // resolved per pair rather than per element.
    class CastKernel final : public Kernel {
    public:
        explicit CastKernel(ElementType to)
            : m_to(to)
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            // Nothing to convert, so the tensor is passed on as it is and the element loop is
            // skipped.
            if (x.type() == m_to) {
                out[0] = x;
                return {};
            }
            // The output must have its type and shape before from runs, because copy writes into
            // it and does not size it.
            out[0] = Tensor::zeros(m_to, x.shape());
            switch (x.type()) {
            case ElementType::Float:
                return from<float>(x, out[0]);
            case ElementType::Int64:
                return from<std::int64_t>(x, out[0]);
            case ElementType::Int32:
                return from<std::int32_t>(x, out[0]);
            case ElementType::Bool:
                return from<bool>(x, out[0]);
            }
            return {};
        }

    private:
        template<typename From> Result<void> from(Tensor const& x, Tensor& result)
        {
            switch (m_to) {
            case ElementType::Float:
                return copy<From, float>(x, result);
            case ElementType::Int64:
                return copy<From, std::int64_t>(x, result);
            case ElementType::Int32:
                return copy<From, std::int32_t>(x, result);
            case ElementType::Bool:
                return copy<From, bool>(x, result);
            }
            return {};
        }

        template<typename From, typename To> static Result<void> copy(Tensor const& x, Tensor& result)
        {
            // Relies on run having given both tensors the same shape: the loop is bounded by the
            // input and the output is not checked.
            auto const in = x.values<From>();
            auto out = result.mutable_values<To>();
            for (std::size_t i = 0; i < in.size(); ++i)
                out[i] = convert<To>(in[i]);
            return {};
        }

        ElementType m_to;
    };

    enum class Reduction : std::uint8_t { Mean, Sum, Max };

    // Reduces in one pass over the input, gathering into doubles so that long sums of floats lose
    // less precision, and rounds to float at the end. Only float input is accepted.
    template<Reduction kind> class ReduceKernel final : public Kernel {
    public:
        ReduceKernel(std::optional<std::vector<std::int64_t>> axes, bool keep_dims, bool noop_with_empty_axes)
            : m_axes(std::move(axes))
            , m_keep_dims(keep_dims)
            , m_noop_with_empty_axes(noop_with_empty_axes)
        {
        }

        Result<void> run(std::span<Tensor const* const> in, std::span<Tensor> out) override
        {
            auto const& x = *in[0];
            if (x.type() != ElementType::Float)
                return unsupported_type(kind == Reduction::Mean ? "ReduceMean"
                        : kind == Reduction::Sum                ? "ReduceSum"
                                                                : "ReduceMax",
                    x.type());
            std::vector<std::int64_t> axes;
            // Axes given as an input win over the attribute. An entry that is null counts as not
            // given.
            if (in.size() > 1 && in[1]) {
                ZV_TRY(axes, integer_values(*in[1], "Its axes"));
            } else if (m_axes) {
                axes = *m_axes;
            }
            // An empty list of axes has two meanings: with this flag the input passes through, and
            // without it each dimension is reduced.
            if (axes.empty() && m_noop_with_empty_axes) {
                out[0] = x;
                return {};
            }
            std::size_t const rank = x.rank();
            // Starts as true throughout when there are no axes, which is how "reduce everything"
            // is expressed. Naming an axis twice does no harm, since it sets the same flag again.
            std::vector<bool> reduced(rank, axes.empty());
            for (auto axis : axes) {
                ZV_TRY(auto a, normalize_axis(axis, rank));
                reduced[a] = true;
            }
            // Two shapes are built: kept_shape holds a 1 for each reduced dimension and keeps the
            // rank for the strides, while out_shape may drop them. Reducing axis 1 of {2, 3, 4}
            // gives {2, 1, 4} and {2, 4}, both with 8 elements.
            Shape kept_shape = x.shape();
            Shape out_shape;
            for (std::size_t d = 0; d < rank; ++d) {
                if (reduced[d])
                    kept_shape[d] = 1;
                if (!reduced[d] || m_keep_dims)
                    out_shape.push_back(kept_shape[d]);
            }
            // Each input element adds into the output element at its index
            // with the reduced dimensions set to 0.
            auto const out_strides = broadcast_strides(kept_shape, x.shape());
            // A maximum starts at minus infinity so that the first element replaces it. Where
            // nothing is reduced into an output element, that start value is the result, or 0 for
            // a sum.
            std::vector<double> sums(static_cast<std::size_t>(element_count(kept_shape)),
                kind == Reduction::Max ? -std::numeric_limits<double>::infinity() : 0.0);
            auto const values = x.values<float>();
            std::vector<std::int64_t> index(rank, 0);
            std::int64_t offset = 0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                auto& sum = sums[static_cast<std::size_t>(offset)];
                // Not-a-number is handled by hand because std::max(sum, value) compares false and
                // would keep the old maximum. Once in the sum it stays there.
                if constexpr (kind == Reduction::Max)
                    sum = std::isnan(values[i]) || std::isnan(sum) ? std::numeric_limits<double>::quiet_NaN()
                                                                   : std::max<double>(sum, values[i]);
                else
                    sum += values[i];
                // Unlike broadcast_apply this steps the innermost dimension too, as it may be a
                // reduced one. For {2, 3} reduced along axis 1 the strides are {1, 0}, so the
                // offset runs 0, 0, 0, 1, 1, 1.
                for (std::size_t d = rank; d-- > 0;) {
                    ++index[d];
                    offset += out_strides[d];
                    if (index[d] < x.dim(d))
                        break;
                    offset -= out_strides[d] * index[d];
                    index[d] = 0;
                }
            }
            // The number of input elements behind each output element, for example 24 / 8 = 3. A
            // mean over an empty dimension divides 0 by 0 and gives not-a-number.
            double const count = kind == Reduction::Mean
                ? static_cast<double>(x.element_count()) / static_cast<double>(sums.size())
                : 1.0;
            out[0] = Tensor::zeros(ElementType::Float, out_shape);
            auto result = out[0].mutable_values<float>();
            // The sums are laid out by kept_shape and the result by out_shape. They differ in
            // dimensions of 1 alone, so the positions match one to one.
            for (std::size_t i = 0; i < sums.size(); ++i)
                result[i] = static_cast<float>(sums[i] / count);
            return {};
        }

    private:
        // Holds no value when the node has no such attribute, and run then treats the list as
        // empty unless an input supplies it.
        std::optional<std::vector<std::int64_t>> m_axes;
        bool m_keep_dims;
        bool m_noop_with_empty_axes;
    };

    // The factory for kernels that take no attributes. The unused context keeps its signature
    // equal to that of the other factories in the table.
    template<typename K> Result<std::unique_ptr<Kernel>> make_simple(KernelContext const&)
    {
        return std::unique_ptr<Kernel>(std::make_unique<K>());
    }

    Result<std::unique_ptr<Kernel>> make_cast(KernelContext const& context)
    {
        // A missing attribute reads as 0, which matches no case and so ends in the error.
        auto const to = context.int_attribute("to", 0);
        // The ONNX numbers of the element types.
        switch (to) {
        case 1:
            return std::unique_ptr<Kernel>(std::make_unique<CastKernel>(ElementType::Float));
        case 6:
            return std::unique_ptr<Kernel>(std::make_unique<CastKernel>(ElementType::Int32));
        case 7:
            return std::unique_ptr<Kernel>(std::make_unique<CastKernel>(ElementType::Int64));
        case 9:
            return std::unique_ptr<Kernel>(std::make_unique<CastKernel>(ElementType::Bool));
        default:
            return Error(fmt::format("Cast to element type {} is not supported", to));
        }
    }

    template<Reduction kind> Result<std::unique_ptr<Kernel>> make_reduce(KernelContext const& context)
    {
        // By default reduced dimensions stay as 1 and an empty list of axes reduces everything.
        return std::unique_ptr<Kernel>(std::make_unique<ReduceKernel<kind>>(context.ints_attribute("axes"),
            context.int_attribute("keepdims", 1) != 0, context.int_attribute("noop_with_empty_axes", 0) != 0));
    }

    // The two numbers are the fewest and the most inputs. The run methods depend on them: a kernel
    // listed with 2 reads in[1] directly, while the reductions, listed with 1 to 2, test for it
    // first.
    constexpr OperatorEntry math_entries[] = {
        { "Add", 2, 2, make_simple<BinaryKernel<Binary::Add>> },
        { "Mul", 2, 2, make_simple<BinaryKernel<Binary::Mul>> },
        { "Pow", 2, 2, make_simple<PowKernel> },
        { "Equal", 2, 2, make_simple<BinaryKernel<Binary::Equal>> },
        { "Neg", 1, 1, make_simple<UnaryKernel<Unary::Neg>> },
        { "Log", 1, 1, make_simple<UnaryKernel<Unary::Log>> },
        { "Sqrt", 1, 1, make_simple<UnaryKernel<Unary::Sqrt>> },
        { "Relu", 1, 1, make_simple<UnaryKernel<Unary::Relu>> },
        { "Sigmoid", 1, 1, make_simple<UnaryKernel<Unary::Sigmoid>> },
        { "Tanh", 1, 1, make_simple<UnaryKernel<Unary::Tanh>> },
        { "Cast", 1, 1, make_cast },
        { "ReduceMean", 1, 2, make_reduce<Reduction::Mean> },
        { "ReduceSum", 1, 2, make_reduce<Reduction::Sum> },
        { "ReduceMax", 1, 2, make_reduce<Reduction::Max> },
    };

}

// The span points into a constant table with static lifetime, so it stays valid for the whole
// program.
std::span<OperatorEntry const> math_operators()
{
    return math_entries;
}

}
