#pragma once

// Networks over a time axis, run one frame at a time. A model is read into
// an editable graph whose inputs are declared with a symbolic dimension (the
// number of frames, "S" by convention), then converted along that symbol
// into a streaming graph: each run takes inputs with one frame and returns
// the outputs of one frame, and what the temporal layers need of earlier
// frames lives in a run state.
//
// The conversion analyses the graph by running it at two lengths and finds
// each value's time axis; it then replaces every layer that reaches across
// frames: a convolution over time buffers its last frames, a GRU carries its
// hidden state, and padding along time folds into the convolution that reads
// it. Layers that look ahead (padding after the frame, or a shift) make the
// network answer that many runs later: `delay()` says how many, and every
// output is aligned to it. Frames before the first (the zeros of the first
// runs) are padding to the layers after a look-ahead, exactly as in a run
// over the whole sequence, so the streamed outputs equal that run's outputs
// shifted by the delay. A graph that mixes frames any other way (a reduction
// over time, a slice of frames, a backward GRU) fails the conversion naming
// the node.
//
// The plan of a streaming graph is immutable and shared; a `RunState` is one
// stream's memory, and a copy goes on independently of its original.

#include <zevrat/base/result.hpp>
#include <zevrat/onnx/session.hpp>
#include <zevrat/onnx/tensor.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::onnx {

struct Symbol {
    std::string name;
    bool operator==(Symbol const&) const = default;
};

using Dim = std::variant<std::int64_t, Symbol>;

struct InputFact {
    ElementType type { ElementType::Float };
    std::vector<Dim> dims;
};

// "1,1,S,32,F32": the sizes, then the element type.
std::string fact_text(InputFact const&);

enum class Reduction : std::uint8_t { Max, Sum };

struct StreamingPlan;
struct EditableGraph;

class StreamingGraph {
public:
    StreamingGraph(StreamingGraph&&) noexcept;
    StreamingGraph& operator=(StreamingGraph&&) noexcept;
    ~StreamingGraph();

    // How many runs late the outputs come.
    std::int64_t delay() const;
    // The values the graph returns, in order.
    std::vector<std::string> const& outputs() const;

    // Nodes added after the conversion work on one frame like the others.
    // `name` names the node and its one output; the inputs are values of the
    // graph. Errors name a value the graph does not have or a name taken.
    Result<void> add_reduce(
        std::string const& name, std::string const& input, std::vector<std::int64_t> axes, Reduction reduction);
    Result<void> add_constant(std::string const& name, Tensor value);
    Result<void> add_mul(std::string const& name, std::string const& a, std::string const& b);
    // The value (or node) `name` becomes the graph's only output.
    Result<void> select_output(std::string const& name);

    // Loads the kernels; the errors of a session's load.
    Result<std::shared_ptr<StreamingPlan const>> into_plan() const;

private:
    friend class InferenceModel;
    explicit StreamingGraph(std::unique_ptr<EditableGraph>);
    std::unique_ptr<EditableGraph> m_graph;
};

class InferenceModel {
public:
    // "Not an ONNX model" and the loader's errors.
    static Result<InferenceModel> from_bytes(std::span<std::byte const> model);

    InferenceModel(InferenceModel&&) noexcept;
    InferenceModel& operator=(InferenceModel&&) noexcept;
    ~InferenceModel();

    // The graph's symbol of this name, made on first use.
    Symbol symbol(std::string_view name);
    std::size_t input_count() const;
    // Declares the type and shape of the input at `index` (in the model's
    // order, or the order `set_input_names` gave).
    Result<void> set_input_fact(std::size_t index, InputFact fact);
    InputFact const& input_fact(std::size_t index) const;
    // The graph's inputs, in this order; each must be an input of the model.
    Result<void> set_input_names(std::vector<std::string> const& names);
    // The graph's outputs, in this order; each must be a value some node
    // gives (or a node's name, for its first output).
    Result<void> set_output_names(std::vector<std::string> const& names);

    // Checks the declared facts against the graph by running it over two
    // lengths of the symbol. Part of `into_streaming`; callable on its own.
    Result<void> analyse(Symbol const& time) const;
    // The streaming form along `time`, one frame per run.
    Result<StreamingGraph> into_streaming(Symbol const& time) &&;

private:
    explicit InferenceModel(std::unique_ptr<EditableGraph>);
    std::unique_ptr<EditableGraph> m_graph;
};

// One stream through a plan: the values the streaming layers keep. Copies
// share the plan and go on independently.
class RunState {
public:
    explicit RunState(std::shared_ptr<StreamingPlan const> plan);
    RunState(RunState const&);
    RunState& operator=(RunState const&);
    RunState(RunState&&) noexcept;
    RunState& operator=(RunState&&) noexcept;
    ~RunState();

    // One frame: the inputs in the graph's order, each with one frame along
    // the time axis; the outputs in order. Errors name the input or node.
    Result<std::vector<Tensor>> run(std::span<Tensor const> inputs);
    std::int64_t runs() const;

private:
    struct Memory;
    std::shared_ptr<StreamingPlan const> m_plan;
    std::unique_ptr<Memory> m_memory;
};

}
