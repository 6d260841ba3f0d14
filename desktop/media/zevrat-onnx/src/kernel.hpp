#pragma once

// The kernels behind the operators: each node of a model gets one kernel,
// made at load time from the node's attributes (and from those of its inputs
// that are constants), then run once per model run on the node's input
// tensors. One virtual call per node and run; the loops inside stay on plain
// arrays of one element type.

#include "graph.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/onnx/tensor.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::onnx::detail {

class Kernel {
public:
    virtual ~Kernel() = default;
    // `inputs` holds one pointer per input of the node, null for an optional
    // input the node leaves out; `outputs` one tensor per output, each of which
    // the kernel sets (an output the node does not name may be left empty).
    virtual Result<void> run(std::span<Tensor const* const> inputs, std::span<Tensor> outputs) = 0;

    // Whether output 0 is always input 0's elements under another shape
    // that only input 0's shape and the node's other inputs decide (a
    // reshape; a transpose, which is such a view whenever it moves only axes
    // of size 1): with constant other inputs, the executor keeps the shape
    // of a run that gave a view for the next run on an input of that shape.
    virtual bool view_by_shape() const { return false; }
    // Asks the kernel to put output 0 through max(0, x) itself, for a Relu
    // that alone reads it; false when it cannot.
    virtual bool fuse_relu() { return false; }
};

// max(0, x) over a tensor of a numeric type, in place.
void relu_in_place(Tensor&);

// A kernel of a streaming network, which keeps what it needs of earlier
// frames in a state owned by the network's run state. It never changes a
// state tensor that another tensor shares: each run that advances it puts
// new tensors in (or refills storage only it holds), so run states copied
// from one another may share tensors safely.
class StreamKernel : public Kernel {
public:
    virtual std::vector<Tensor> initial_state() const = 0;
    // `run_index` counts the runs of the network before this one.
    virtual Result<void> run_stream(std::span<Tensor const* const> inputs, std::span<Tensor> outputs,
        std::vector<Tensor>& state, std::int64_t run_index)
        = 0;
    Result<void> run(std::span<Tensor const* const>, std::span<Tensor>) override
    {
        return Error("This operator runs only in a streaming network");
    }
};

struct KernelContext {
    Node const& node;
    // For each input of the node, its value when it is a constant of the
    // graph (the same tensor every run), else null; valid while the kernel
    // is made, so a kernel keeps what it derives from one by value.
    std::span<Tensor const* const> constants {};

    Tensor const* constant_input(std::size_t index) const
    {
        return index < constants.size() ? constants[index] : nullptr;
    }

    bool has_input(std::size_t index) const { return index < node.inputs.size() && !node.inputs[index].empty(); }
    std::int64_t int_attribute(std::string_view name, std::int64_t fallback) const;
    float float_attribute(std::string_view name, float fallback) const;
    std::string string_attribute(std::string_view name, std::string fallback) const;
    std::optional<std::vector<std::int64_t>> ints_attribute(std::string_view name) const;
};

using KernelFactory = Result<std::unique_ptr<Kernel>> (*)(KernelContext const&);

// An operator's kernel maker and how many inputs its nodes may have (the
// first `min_inputs` of them required).
struct OperatorEntry {
    std::string_view op_type;
    std::size_t min_inputs;
    std::size_t max_inputs;
    KernelFactory make;
};

// The operators of each kernel family, from the sources that implement them.
std::span<OperatorEntry const> math_operators();
std::span<OperatorEntry const> shape_operators();
std::span<OperatorEntry const> conv_operators();
std::span<OperatorEntry const> lstm_operators();
// The operators the streaming conversion writes, in their own domain, which
// a model file cannot use.
inline constexpr std::string_view stream_domain_name = "zevrat.stream";
std::span<OperatorEntry const> stream_operators();
// The GRU kernel, which the streaming GRU runs one frame at a time.
Result<std::unique_ptr<Kernel>> make_gru_kernel(KernelContext const&);

// Helpers the kernels share.

// `axis` counted from the back when negative; an error when outside [-rank, rank).
Result<std::size_t> normalize_axis(std::int64_t axis, std::size_t rank);
// The elements of a 64-bit or 32-bit integer tensor as 64-bit integers.
Result<std::vector<std::int64_t>> integer_values(Tensor const&, std::string_view what);
// The element count of a shape read from a file or computed from a tensor's
// values, or an error when it is negative or beyond what a tensor may hold
// (2^32 elements), before anything is allocated for it.
Result<std::int64_t> checked_element_count(Shape const&);
// Row-major strides, in elements.
std::vector<std::int64_t> strides_of(Shape const&);
// The element type's name in an error: "Conv takes float tensors, not int64".
Error unsupported_type(std::string_view op_type, ElementType);

}
