// The operators of streaming networks, which the streaming conversion puts
// where a layer reaches across frames. Each run passes one frame along the
// time axis; what a layer needs of earlier frames lives in its state.
//   TimeBuffer: the last `frames` frames of its input, oldest first, for a
//     convolution over time; frames before the stream's first (while the
//     run index is below the input's `delay`) are left out, so the buffer
//     holds zeros there as the convolution's padding would.
//   Delay: its input `frames` runs late (zeros at first).
//   StreamGRU: a forward GRU whose hidden state carries over from run to
//     run; it holds still while its input's frames precede the stream.

#include "kernel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace zevrat::onnx::detail {

namespace {

    // Zeros of `frame`'s shape with `frames` along `axis`.
    Tensor zero_frames(Tensor const& frame, std::size_t axis, std::int64_t frames)
    {
        Shape shape = frame.shape();
        shape[axis] = frames;
        return Tensor::zeros(frame.type(), std::move(shape));
    }

    bool holds_frames_of(Tensor const& buffer, Tensor const& frame, std::size_t axis)
    {
        if (buffer.rank() != frame.rank() || buffer.type() != frame.type())
            return false;
        for (std::size_t d = 0; d < frame.rank(); ++d) {
            if (d != axis && buffer.dim(d) != frame.dim(d))
                return false;
        }
        return true;
    }

    // A buffer's frames along `axis`, how many blocks of frames lie before
    // it, and the bytes of one frame within a block.
    struct FrameLayout {
        std::int64_t frames;
        std::int64_t outer;
        std::size_t inner;
    };

    FrameLayout frame_layout(Tensor const& buffer, std::size_t axis)
    {
        std::int64_t const frames = buffer.dim(axis);
        std::int64_t outer = 1;
        for (std::size_t d = 0; d < axis; ++d)
            outer *= buffer.dim(d);
        auto const inner = static_cast<std::size_t>(buffer.element_count() / std::max<std::int64_t>(1, outer * frames))
            * element_size(buffer.type());
        return { frames, outer, inner };
    }

    // Checks that `frame` holds one frame and (re)makes the zero buffer when
    // it holds none of its frames yet.
    Result<void> prepare_buffer(Tensor& buffer, Tensor const& frame, std::size_t axis, std::int64_t frames)
    {
        if (frame.rank() <= axis || frame.dim(axis) != 1)
            return Error(
                fmt::format("It takes one frame along axis {}, not the shape {}", axis, shape_text(frame.shape())));
        if (!holds_frames_of(buffer, frame, axis))
            buffer = zero_frames(frame, axis, frames);
        return {};
    }

    // Frames of a block are often a few dozen bytes: constant-size copies,
    // which the compiler inlines, beat a library call for each.
    void copy_bytes(std::byte* to, std::byte const* from, std::size_t n)
    {
        for (; n >= 16; n -= 16, to += 16, from += 16)
            std::memcpy(to, from, 16);
        if (n > 0)
            std::memcpy(to, from, n);
    }

    // `result` becomes `buffer` without its oldest frame, then `frame`, on
    // storage of its own (its old storage again when nothing else shares it).
    void shift_in(Tensor const& buffer, Tensor const& frame, std::size_t axis, Tensor& result)
    {
        auto const [frames, outer, inner] = frame_layout(buffer, axis);
        Tensor::remake(result, buffer.type(), buffer.shape(), false);
        std::byte const* from = buffer.bytes();
        std::byte const* add = frame.bytes();
        std::byte* to = result.mutable_bytes();
        std::size_t const block = static_cast<std::size_t>(frames) * inner;
        for (std::int64_t o = 0; o < outer; ++o) {
            copy_bytes(to + static_cast<std::size_t>(o) * block, from + static_cast<std::size_t>(o) * block + inner,
                block - inner);
            copy_bytes(to + static_cast<std::size_t>(o) * block + block - inner,
                add + static_cast<std::size_t>(o) * inner, inner);
        }
    }

    Tensor oldest_frame(Tensor const& buffer, std::size_t axis)
    {
        auto const [frames, outer, inner] = frame_layout(buffer, axis);
        Shape shape = buffer.shape();
        shape[axis] = 1;
        Tensor result = Tensor::zeros(buffer.type(), std::move(shape));
        std::size_t const block = static_cast<std::size_t>(frames) * inner;
        for (std::int64_t o = 0; o < outer; ++o)
            copy_bytes(result.mutable_bytes() + static_cast<std::size_t>(o) * inner,
                buffer.bytes() + static_cast<std::size_t>(o) * block, inner);
        return result;
    }

    class TimeBufferKernel final : public StreamKernel {
    public:
        TimeBufferKernel(std::size_t axis, std::int64_t frames, std::int64_t delay)
            : m_axis(axis)
            , m_frames(frames)
            , m_delay(delay)
        {
        }

        // The buffer, and the one it replaced, whose storage the next shift
        // fills again once no output or copied run state holds it.
        std::vector<Tensor> initial_state() const override { return { Tensor(), Tensor() }; }

        Result<void> run_stream(std::span<Tensor const* const> in, std::span<Tensor> out, std::vector<Tensor>& state,
            std::int64_t run_index) override
        {
            auto const& frame = *in[0];
            ZV_TRY_VOID(prepare_buffer(state[0], frame, m_axis, m_frames));
            if (run_index >= m_delay) {
                shift_in(state[0], frame, m_axis, state[1]);
                std::swap(state[0], state[1]);
            }
            out[0] = state[0];
            return {};
        }

    private:
        std::size_t m_axis;
        std::int64_t m_frames;
        std::int64_t m_delay;
    };

    class DelayKernel final : public StreamKernel {
    public:
        DelayKernel(std::size_t axis, std::int64_t frames)
            : m_axis(axis)
            , m_frames(frames)
        {
        }

        std::vector<Tensor> initial_state() const override { return { Tensor() }; }

        Result<void> run_stream(
            std::span<Tensor const* const> in, std::span<Tensor> out, std::vector<Tensor>& state, std::int64_t) override
        {
            auto const& frame = *in[0];
            ZV_TRY_VOID(prepare_buffer(state[0], frame, m_axis, m_frames));
            out[0] = oldest_frame(state[0], m_axis);
            Tensor shifted;
            shift_in(state[0], frame, m_axis, shifted);
            state[0] = std::move(shifted);
            return {};
        }

    private:
        std::size_t m_axis;
        std::int64_t m_frames;
    };

    class StreamGruKernel final : public StreamKernel {
    public:
        StreamGruKernel(std::unique_ptr<Kernel> gru, std::int64_t delay)
            : m_gru(std::move(gru))
            , m_delay(delay)
        {
        }

        std::vector<Tensor> initial_state() const override { return { Tensor() }; }

        Result<void> run_stream(std::span<Tensor const* const> in, std::span<Tensor> out, std::vector<Tensor>& state,
            std::int64_t run_index) override
        {
            auto const& x = *in[0];
            auto const& r = *in[2];
            if (x.rank() != 3 || x.dim(0) != 1 || r.rank() != 3)
                return Error(fmt::format("It takes one frame, not the shape {}", shape_text(x.shape())));
            Shape const state_shape { 1, x.dim(1), r.dim(2) };
            Tensor const* initial_h = in.size() > 5 ? in[5] : nullptr;
            if (state[0].shape() != state_shape)
                state[0] = initial_h && initial_h->shape() == state_shape
                    ? *initial_h
                    : Tensor::zeros(ElementType::Float, state_shape);
            if (run_index < m_delay) {
                out[0] = Tensor::zeros(ElementType::Float, { 1, 1, x.dim(1), r.dim(2) });
                out[1] = state[0];
                return {};
            }
            std::vector<Tensor const*> inputs(in.begin(), in.end());
            inputs.resize(6, nullptr);
            inputs[5] = &state[0];
            ZV_TRY_VOID(m_gru->run(inputs, out));
            state[0] = out[1];
            return {};
        }

    private:
        std::unique_ptr<Kernel> m_gru;
        std::int64_t m_delay;
    };

    Result<std::size_t> axis_attribute(KernelContext const& context)
    {
        auto const axis = context.int_attribute("axis", -1);
        if (axis < 0)
            return Error("It has no time axis");
        return static_cast<std::size_t>(axis);
    }

    Result<std::unique_ptr<Kernel>> make_time_buffer(KernelContext const& context)
    {
        ZV_TRY(auto axis, axis_attribute(context));
        auto const frames = context.int_attribute("frames", 0);
        if (frames < 1)
            return Error("It buffers no frame");
        return std::unique_ptr<Kernel>(
            std::make_unique<TimeBufferKernel>(axis, frames, context.int_attribute("delay", 0)));
    }

    Result<std::unique_ptr<Kernel>> make_delay(KernelContext const& context)
    {
        ZV_TRY(auto axis, axis_attribute(context));
        auto const frames = context.int_attribute("frames", 0);
        if (frames < 1)
            return Error("It delays by no frame");
        return std::unique_ptr<Kernel>(std::make_unique<DelayKernel>(axis, frames));
    }

    Result<std::unique_ptr<Kernel>> make_stream_gru(KernelContext const& context)
    {
        ZV_TRY(auto gru, make_gru_kernel(context));
        return std::unique_ptr<Kernel>(
            std::make_unique<StreamGruKernel>(std::move(gru), context.int_attribute("delay", 0)));
    }

    constexpr OperatorEntry stream_entries[] = {
        { "TimeBuffer", 1, 1, make_time_buffer },
        { "Delay", 1, 1, make_delay },
        { "StreamGRU", 3, 6, make_stream_gru },
    };

}

std::span<OperatorEntry const> stream_operators()
{
    return stream_entries;
}

}
