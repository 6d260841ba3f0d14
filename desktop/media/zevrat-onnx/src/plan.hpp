#pragma once

// A loaded graph as a plan of steps over numbered value slots, each step a
// kernel (or an `If` with the plans of its two branches); names are resolved
// once, scope by scope, so a run touches no map. Sessions and streaming
// networks compile their graphs into such plans and run them with an
// executor that owns the values of one run.

#include "graph.hpp"
#include "kernel.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zevrat::onnx::detail {

inline constexpr int no_slot = -1;

struct GraphPlan;

struct Step {
    std::string op_type;
    std::string label;
    std::unique_ptr<Kernel> kernel;
    std::vector<int> inputs;
    std::vector<int> outputs;
    // For `If`: the condition is inputs[0]; each branch's plan and the slots
    // of its outputs.
    std::unique_ptr<GraphPlan> then_plan;
    std::unique_ptr<GraphPlan> else_plan;
    // For a streaming kernel: its index among the run state's entries.
    int state { -1 };
    // Its number among all steps of the plan and its branches, and whether
    // the executor may keep the shape of its view (`Kernel::view_by_shape`
    // with constant other inputs).
    int index { -1 };
    bool view_cache { false };
};

struct GraphPlan {
    std::vector<Step> steps;
    std::vector<int> outputs;
};

// The names a graph defines, over those of the graphs around it: a subgraph
// reads its outer graphs' values by name.
struct Scope {
    Scope const* parent { nullptr };
    std::unordered_map<std::string, int> slots;

    int find(std::string const& name) const
    {
        for (Scope const* scope = this; scope; scope = scope->parent) {
            auto it = scope->slots.find(name);
            if (it != scope->slots.end())
                return it->second;
        }
        return no_slot;
    }
};

class Compiler {
public:
    std::vector<Tensor> values;
    std::vector<bool> constant;
    // Whether the graph may use the streaming operators, which only the
    // streaming conversion writes; and the first state of each.
    bool stream_operators_allowed { false };
    std::vector<std::vector<Tensor>> initial_states;

    int new_slot();
    int new_constant(Tensor tensor);
    // The main graph's inputs are given slots by the caller first.
    Result<GraphPlan> compile(Graph const& graph, Scope& scope);

    // Folds each Relu into the step before it where that step's kernel can
    // apply it and nothing else reads the value in between; the Relu's
    // value becomes that step's. For a whole plan, after `compile`.
    static void fuse_relus(GraphPlan& plan);

private:
    int m_steps { 0 };

    Result<void> compile_node(Node const& node, Scope& scope, GraphPlan& plan);
    Result<void> compile_if(Node const& node, Scope& scope, Step& step);
};

// The values of one run by slot (the constants among them stay between
// runs) and, for a streaming network, the run state it advances. With
// `keep_buffers`, the storage of each slot's last value that nothing else
// shares stays as that slot's spare, which its step is handed as the output
// to fill again: a stream's runs repeat their shapes, so they allocate little.
struct Executor {
    std::vector<Tensor> values;
    std::vector<bool> constant;
    bool keep_buffers { false };
    std::vector<Tensor> spares;
    std::vector<std::vector<Tensor>>* states { nullptr };
    std::int64_t run_index { 0 };
    std::vector<Tensor const*> step_inputs;
    std::vector<Tensor> step_outputs;
    // For the steps with `view_cache`: the input shape of a run that gave a
    // view, and the view's shape.
    struct ViewShape {
        bool known { false };
        Shape input;
        Shape output;
    };
    std::vector<ViewShape> views;

    Result<void> run_plan(GraphPlan const& plan);
    Result<void> run_step(Step const& step);
    void clear_values();
};

// The value of a Constant node.
Result<Tensor> node_constant_value(Node const& node);

}
