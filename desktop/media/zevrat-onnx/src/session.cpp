// Load: the graph becomes a plan of steps over numbered value slots, each
// step a kernel (or an `If` with the plans of its two branches); names are
// resolved once, scope by scope, so a run touches no map. Run: the steps in
// order, each reading its input slots and filling its output slots.

#include "graph.hpp"
#include "kernel.hpp"
#include "plan.hpp"

#include <zevrat/onnx/session.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace zevrat::onnx {

namespace detail {

    namespace {

        // The lookup that `compile_node` uses for operators of the default domain, built on the
        // first call and kept from then on. Keys and values point into the operator lists, so
        // those entries must outlive the table.
        std::unordered_map<std::string_view, OperatorEntry const*> const& registry()
        {
            static auto const table = [] {
                std::unordered_map<std::string_view, OperatorEntry const*> map;
                for (auto families : { math_operators(), shape_operators(), conv_operators(), lstm_operators() }) {
                    // `emplace` leaves an existing key alone, so if two families listed the same
                    // operator, the earlier one in the loop above would win.
                    for (auto const& entry : families)
                        map.emplace(entry.op_type, &entry);
                }
                return map;
            }();
            return table;
        }

        // Kept apart from `registry()`, so a streaming operator is found only through its own
        // domain, and a name in both tables is told apart by the node's domain.
        std::unordered_map<std::string_view, OperatorEntry const*> const& stream_registry()
        {
            static auto const table = [] {
                std::unordered_map<std::string_view, OperatorEntry const*> map;
                for (auto const& entry : stream_operators())
                    map.emplace(entry.op_type, &entry);
                return map;
            }();
            return table;
        }

        // Names a node in load and run errors. A node may have no name, so its first output stands
        // in for it, or an empty text if it has no outputs either.
        std::string node_label(Node const& node)
        {
            if (!node.name.empty())
                return fmt::format("Node '{}' ({})", node.name, node.op_type);
            return fmt::format(
                "Node producing '{}' ({})", node.outputs.empty() ? std::string() : node.outputs.front(), node.op_type);
        }

        // The first attribute whose name and kind both match decides. A known name with another
        // kind is passed over, and if nothing matches the node fails to load. The single forms
        // give scalars, the list forms vectors: three entries in `value_floats` give shape [3].
        Result<Tensor> constant_value(Node const& node)
        {
            for (auto const& attribute : node.attributes) {
                if (attribute.name == "value" && attribute.kind == Attribute::Kind::Tensor)
                    return attribute.t;
                if (attribute.name == "value_float" && attribute.kind == Attribute::Kind::Float)
                    return Tensor::scalar<float>(attribute.f);
                if (attribute.name == "value_int" && attribute.kind == Attribute::Kind::Int)
                    return Tensor::scalar<std::int64_t>(attribute.i);
                if (attribute.name == "value_floats" && attribute.kind == Attribute::Kind::Floats)
                    return Tensor::from<float>(
                        { static_cast<std::int64_t>(attribute.floats.size()) }, attribute.floats);
                if (attribute.name == "value_ints" && attribute.kind == Attribute::Kind::Ints)
                    return Tensor::from<std::int64_t>(
                        { static_cast<std::int64_t>(attribute.ints.size()) }, attribute.ints);
            }
            return Error("Constant has no value of a supported kind");
        }

    }

    // Gives callers outside this file the reader that `compile_node` uses, which is local to it.
    Result<Tensor> node_constant_value(Node const& node)
    {
        return constant_value(node);
    }

    // `values` and `constant` grow together, so one number indexes both. Slots count up from 0,
    // which keeps them apart from `no_slot`. Growing `values` may move its tensors, so a pointer
    // to one must not be held across this call.
    int Compiler::new_slot()
    {
        values.emplace_back();
        constant.push_back(false);
        return static_cast<int>(values.size() - 1);
    }

    // The tensor is in place as soon as the slot exists, so nodes compiled later can see its value
    // while their kernels are made.
    int Compiler::new_constant(Tensor tensor)
    {
        int const slot = new_slot();
        values[static_cast<std::size_t>(slot)] = std::move(tensor);
        constant[static_cast<std::size_t>(slot)] = true;
        return slot;
    }

    // Also called by `compile_if` for each branch, with a scope whose parent is the graph around
    // it. All of them take slots from the same `values`, so a slot number means the same value in
    // the main plan and in its branches.
    Result<GraphPlan> Compiler::compile(Graph const& graph, Scope& scope)
    {
        for (auto const& [name, tensor] : graph.initializers)
            scope.slots[name] = new_constant(tensor);
        // A parent marks a branch. It gets its values from the outer scopes by name, and nothing
        // here would give slots to inputs of its own.
        if (scope.parent && !graph.inputs.empty())
            return Error("A subgraph with inputs of its own is not supported");
        GraphPlan plan;
        // Nodes are compiled in the order the graph lists them, and that is also the run order. A
        // node that stands before the producer of its input fails to load.
        for (auto const& node : graph.nodes) {
            ZV_TRY_VOID(compile_node(node, scope, plan), node_label(node));
        }
        // The search goes out through the parents, so a branch may give an outer value or a
        // constant as its output without any step of its own. The order of `graph.outputs` is
        // kept: `Session::run` and the `If` step match outputs by position.
        for (auto const& output : graph.outputs) {
            int const slot = scope.find(output.name);
            if (slot == no_slot)
                return Error(fmt::format("No node produces the graph output '{}'", output.name));
            plan.outputs.push_back(slot);
        }
        return plan;
    }

    // Inputs are resolved before the outputs get slots, so a node cannot read its own result, and
    // one that reuses a name still reads the earlier value.
    Result<void> Compiler::compile_node(Node const& node, Scope& scope, GraphPlan& plan)
    {
        bool const default_domain = node.domain.empty() || node.domain == "ai.onnx";
        // The flag starts out false and `Session::from_bytes` leaves it so; a session therefore
        // refuses nodes of the streaming domain.
        bool const stream_domain = stream_operators_allowed && node.domain == stream_domain_name;
        if (!default_domain && !stream_domain)
            return Error(fmt::format("Unsupported operator: {}.{}", node.domain, node.op_type));
        if (node.op_type == "Constant") {
            ZV_TRY(auto tensor, constant_value(node));
            if (node.outputs.size() != 1)
                return Error("Constant has one output");
            // No step is made: the value is a constant slot from here on, just like an
            // initializer.
            scope.slots[node.outputs[0]] = new_constant(std::move(tensor));
            return {};
        }
        Step step;
        step.op_type = node.op_type;
        step.label = node_label(node);
        for (auto const& input : node.inputs) {
            if (input.empty()) {
                // An empty name is an optional input left out. It keeps its place, so the inputs
                // after it stay at the positions the kernel expects.
                step.inputs.push_back(no_slot);
                continue;
            }
            int const slot = scope.find(input);
            if (slot == no_slot)
                return Error(fmt::format("It reads '{}', which no earlier node, input or constant gives", input));
            step.inputs.push_back(slot);
        }
        if (node.op_type == "If") {
            ZV_TRY_VOID(compile_if(node, scope, step));
        } else {
            auto const& kernels = stream_domain ? stream_registry() : registry();
            auto it = kernels.find(node.op_type);
            if (it == kernels.end())
                return Error(fmt::format("Unsupported operator: {}", node.op_type));
            auto const& entry = *it->second;
            if (node.inputs.size() < entry.min_inputs || node.inputs.size() > entry.max_inputs)
                return Error(fmt::format("It has {} inputs; {} takes {} to {}", node.inputs.size(), node.op_type,
                    entry.min_inputs, entry.max_inputs));
            // The count alone is not enough, as an omitted input counts too. Past `min_inputs` an
            // empty name is allowed.
            for (std::size_t i = 0; i < entry.min_inputs; ++i) {
                if (node.inputs[i].empty())
                    return Error(fmt::format("Its input {} is required", i));
            }
            // The inputs already known at load; null stands for one that is omitted or computed in
            // a run. The pointers lead into `values`, so they hold only while the kernel is made,
            // before the outputs below get slots.
            std::vector<Tensor const*> constants;
            for (int slot : step.inputs)
                constants.push_back(slot != no_slot && constant[static_cast<std::size_t>(slot)]
                        ? &values[static_cast<std::size_t>(slot)]
                        : nullptr);
            KernelContext const context { node, constants };
            ZV_TRY(step.kernel, entry.make(context));
            // The view's shape may be reused only if nothing but the first input can change it. A
            // target shape computed in the run rules that out; a constant or omitted one does not.
            if (step.kernel->view_by_shape()) {
                step.view_cache = step.inputs[0] != no_slot;
                for (std::size_t i = 1; i < step.inputs.size(); ++i) {
                    if (step.inputs[i] != no_slot && !constant[static_cast<std::size_t>(step.inputs[i])])
                        step.view_cache = false;
                }
            }
            // Streaming kernels are numbered in the order they are compiled, and the number is
            // also the place of their first state: the third one gets 2. The run state must keep
            // that order.
            if (auto const* stream_kernel = dynamic_cast<StreamKernel const*>(step.kernel.get())) {
                step.state = static_cast<int>(initial_states.size());
                initial_states.push_back(stream_kernel->initial_state());
            }
        }
        // Each named output gets a fresh slot, even if the name was in use: later nodes in this
        // scope see the new one, while steps already compiled keep the old slot number.
        for (auto const& output : node.outputs) {
            if (output.empty()) {
                step.outputs.push_back(no_slot);
                continue;
            }
            int const slot = new_slot();
            scope.slots[output] = slot;
            step.outputs.push_back(slot);
        }
        // The steps of both branches are numbered before their `If`. If the first node is an `If`
        // with two steps in one branch and one in the other, those get 0 to 2 and the `If` gets 3.
        step.index = m_steps++;
        plan.steps.push_back(std::move(step));
        return {};
    }

    namespace {

        // Every slot a plan and its branches read, with how often.
        void count_reads(GraphPlan const& plan, std::unordered_map<int, int>& reads)
        {
            for (auto const& step : plan.steps) {
                for (int slot : step.inputs)
                    ++reads[slot];
                // Both branches count, though a run takes one of them, since either may read a
                // value from outside.
                for (auto const* branch : { step.then_plan.get(), step.else_plan.get() }) {
                    if (branch)
                        count_reads(*branch, reads);
                }
            }
            // An output counts as a read, so a value that goes to a Relu and is also a graph
            // output has two reads and is kept as it is.
            for (int slot : plan.outputs)
                ++reads[slot];
        }

        // Changes the readers and leaves the steps' own outputs alone. It goes into the branches
        // because they may read the renamed slot from outside.
        void rename_reads(GraphPlan& plan, int from, int to)
        {
            for (auto& step : plan.steps) {
                std::replace(step.inputs.begin(), step.inputs.end(), from, to);
                for (auto* branch : { step.then_plan.get(), step.else_plan.get() }) {
                    if (branch)
                        rename_reads(*branch, from, to);
                }
            }
            std::replace(plan.outputs.begin(), plan.outputs.end(), from, to);
        }

    }

    // Only Relus at the top level of the plan are folded, but reads inside branches are counted.
    // Given just a branch, the count would miss readers elsewhere, hence the whole plan.
    void Compiler::fuse_relus(GraphPlan& plan)
    {
        std::unordered_map<int, int> reads;
        count_reads(plan, reads);
        // The step whose first output each slot is.
        std::unordered_map<int, std::size_t> producers;
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            if (!plan.steps[i].outputs.empty() && plan.steps[i].outputs[0] != no_slot)
                producers[plan.steps[i].outputs[0]] = i;
        }
        std::vector<bool> folded(plan.steps.size(), false);
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            auto const& step = plan.steps[i];
            if (step.op_type != "Relu" || !step.kernel || step.inputs.size() != 1 || step.outputs.size() != 1
                || step.outputs[0] == no_slot)
                continue;
            int const input = step.inputs[0];
            auto producer = producers.find(input);
            // The one allowed read is the Relu's own. A graph input or a constant has no producer
            // here, so a Relu on it stays a step.
            if (producer == producers.end() || reads[input] != 1)
                continue;
            auto& before = plan.steps[producer->second];
            // `fuse_relu` comes last because a kernel that answers true applies the Relu from then
            // on, so it must not be asked before the other tests pass.
            if (before.kernel && before.state < 0 && before.kernel->fuse_relu()) {
                // Say a step fills slot 5, the Relu turns it into slot 6, and two steps read 6.
                // Afterwards those two read 5, which now holds the result after the Relu, and the
                // count of 5 becomes 2. A later Relu on that value is judged by this new count.
                rename_reads(plan, step.outputs[0], input);
                reads[input] = reads[step.outputs[0]];
                folded[i] = true;
            }
        }
        // Folded steps are taken out only now, because `producers` holds positions in
        // `plan.steps`. The kept steps keep their `index` and `state`, so gaps in the numbering
        // are normal.
        std::vector<Step> kept;
        kept.reserve(plan.steps.size());
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            if (!folded[i])
                kept.push_back(std::move(plan.steps[i]));
        }
        plan.steps = std::move(kept);
    }

    // Fills both plans of the step before it gets its outputs, so the branches cannot see the
    // names that the `If` itself defines.
    Result<void> Compiler::compile_if(Node const& node, Scope& scope, Step& step)
    {
        if (step.inputs.size() != 1 || step.inputs[0] == no_slot)
            return Error("If takes one condition");
        for (auto const* branch_name : { "then_branch", "else_branch" }) {
            auto const* attribute = node.attribute(branch_name);
            if (!attribute || attribute->kind != Attribute::Kind::Graph)
                return Error(fmt::format("If has no {}", branch_name));
            // A fresh scope for each branch: its names are hidden from the other branch and from
            // the nodes after the `If`.
            Scope branch_scope;
            branch_scope.parent = &scope;
            ZV_TRY(
                auto branch, compile(*attribute->g, branch_scope), fmt::format("Failed to load its {}", branch_name));
            // `run_step` copies output i of the branch taken to output i of the node, so both
            // branches must give as many as the node names.
            if (branch.outputs.size() != node.outputs.size())
                return Error(fmt::format("Its {} gives {} outputs for the node's {}", branch_name,
                    branch.outputs.size(), node.outputs.size()));
            auto plan = std::make_unique<GraphPlan>(std::move(branch));
            (std::string_view(branch_name) == "then_branch" ? step.then_plan : step.else_plan) = std::move(plan);
        }
        return {};
    }

    namespace {

        // An open dimension is shown as a question mark: 1, open, 80 gives "[1, ?, 80]", and a
        // scalar gives "[]".
        std::string declared_shape_text(std::vector<std::optional<std::int64_t>> const& dims)
        {
            std::vector<std::string> parts;
            for (auto const& dim : dims)
                parts.push_back(dim ? std::to_string(*dim) : std::string("?"));
            return fmt::format("[{}]", fmt::join(parts, ", "));
        }

        // Element types must match exactly, as nothing is converted. An input declared without a
        // shape takes any shape.
        Result<void> check_input(ValueInfo const& info, Tensor const& tensor)
        {
            if (tensor.type() != info.type)
                return Error(fmt::format("Input '{}' holds {} elements; the model takes {}", info.name,
                    element_type_name(tensor.type()), element_type_name(info.type)));
            if (!info.shape)
                return {};
            auto const& dims = *info.shape;
            // A scalar declaration also takes a one-element vector, as other
            // runtimes do (callers often pass the sample rate that way).
            if (dims.empty() && tensor.rank() == 1 && tensor.dim(0) == 1)
                return {};
            // Ranks are compared first, and if they differ the loop does not start, so `dim(i)`
            // stays within the tensor's rank. A declared [?, 80] takes [3, 80] but not [3, 40].
            bool fits = dims.size() == tensor.rank();
            for (std::size_t i = 0; fits && i < dims.size(); ++i)
                fits = !dims[i] || *dims[i] == tensor.dim(i);
            if (!fits)
                return Error(fmt::format("Input '{}' has shape {}; the model takes {}", info.name,
                    shape_text(tensor.shape()), declared_shape_text(dims)));
            return {};
        }

    }

}

// `input_slots` runs parallel to `inputs`, and `main.outputs` to `outputs`. The session has one
// executor whose slots every run fills, so runs of one session must follow one another and not
// overlap.
struct SessionPlan {
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;
    std::vector<int> input_slots;
    detail::GraphPlan main;
    // Every value of a run, by slot. The constants stay; the rest are cleared
    // after each run, so a session holds no tensors between runs.
    detail::Executor executor;
};

namespace detail {

    // Stops at the first step that fails and puts its label on the error. A failure inside a
    // branch also gets the label of the `If` around it. Values already computed stay in their
    // slots until `clear_values`.
    Result<void> Executor::run_plan(GraphPlan const& plan)
    {
        for (auto const& step : plan.steps) {
            ZV_TRY_VOID(run_step(step), step.label);
        }
        return {};
    }

    // A step goes one of three ways: an `If` runs one of its branches, a step with a remembered
    // view shape reshapes its input, and any other runs its kernel.
    Result<void> Executor::run_step(Step const& step)
    {
        // `compile_node` gives every step but an `If` a kernel, so a missing one marks the `If`.
        if (!step.kernel) {
            auto const& condition = values[static_cast<std::size_t>(step.inputs[0])];
            if (condition.type() != ElementType::Bool || condition.element_count() != 1)
                return Error(fmt::format("Its condition must be one boolean, not a {} tensor of shape {}",
                    element_type_name(condition.type()), shape_text(condition.shape())));
            auto const& branch = condition.values<bool>()[0] ? *step.then_plan : *step.else_plan;
            ZV_TRY_VOID(run_plan(branch));
            // Copied, not moved: a branch's output may be a constant or an outer value that later
            // steps still read.
            for (std::size_t i = 0; i < step.outputs.size(); ++i) {
                if (step.outputs[i] != no_slot)
                    values[static_cast<std::size_t>(step.outputs[i])]
                        = values[static_cast<std::size_t>(branch.outputs[i])];
            }
            return {};
        }
        // The pointers stay valid: the kernel writes only into its own
        // outputs, which are not among its inputs. The two lists are kept
        // from step to step (a branch's steps run before its If reads them
        // no more), so a step allocates nothing for them.
        step_inputs.assign(step.inputs.size(), nullptr);
        // An omitted input stays null, and the kernel has to tell it by that.
        for (std::size_t i = 0; i < step.inputs.size(); ++i) {
            if (step.inputs[i] != no_slot)
                step_inputs[i] = &values[static_cast<std::size_t>(step.inputs[i])];
        }
        // Room for the outputs a kernel may set beyond those the node names.
        step_outputs.resize(std::max<std::size_t>(step.outputs.size(), 3));
        // The storage this slot held in an earlier run goes to the kernel as its output to fill.
        // Moving it out leaves the spare empty until `clear_values` puts something back.
        if (keep_buffers) {
            spares.resize(values.size());
            for (std::size_t i = 0; i < step.outputs.size(); ++i) {
                if (step.outputs[i] != no_slot)
                    step_outputs[i] = std::move(spares[static_cast<std::size_t>(step.outputs[i])]);
            }
        }
        ViewShape* view = nullptr;
        if (step.view_cache) {
            // Grown on demand and indexed by the step's number, which is unique across the
            // branches too, so no two steps share an entry.
            if (views.size() <= static_cast<std::size_t>(step.index))
                views.resize(static_cast<std::size_t>(step.index) + 1);
            view = &views[static_cast<std::size_t>(step.index)];
            auto const& x = *step_inputs[0];
            // If a reshape took [2, 3, 4] to [6, 4] in one run, the next input of shape [2, 3, 4]
            // becomes [6, 4] here without running the kernel. Another shape goes to the kernel,
            // which renews the entry.
            if (view->known && x.shape() == view->input && step.outputs[0] != no_slot) {
                // The same input shape gives the same view: the kernel's
                // checks passed for it already.
                values[static_cast<std::size_t>(step.outputs[0])] = x.reshaped(view->output);
                // The list is shared by all steps, so a spare taken above must be dropped here or
                // the next step would be handed it as its own output.
                for (std::size_t i = 0; i < step.outputs.size(); ++i) {
                    if (step_outputs[i].bytes())
                        step_outputs[i] = Tensor();
                }
                return {};
            }
        }
        std::span<Tensor> outputs(step_outputs.data(), step_outputs.size());
        if (step.state >= 0) {
            if (!states)
                return Error("This operator runs only in a streaming network");
            // The cast holds because `compile_node` sets `state` only for kernels it has found to
            // be a `StreamKernel`.
            auto& kernel = static_cast<StreamKernel&>(*step.kernel);
            ZV_TRY_VOID(
                kernel.run_stream(step_inputs, outputs, (*states)[static_cast<std::size_t>(step.state)], run_index));
        } else {
            ZV_TRY_VOID(step.kernel->run(step_inputs, outputs));
        }
        // Sharing the input's storage is what proves the output a view. A kernel that copied its
        // data leaves `known` false and runs again next time. This has to come before the outputs
        // are moved into their slots below.
        if (view) {
            auto const& x = *step_inputs[0];
            view->known = x.bytes() && outputs[0].bytes() == x.bytes();
            if (view->known) {
                view->input = x.shape();
                view->output = outputs[0].shape();
            }
        }
        // Outputs the node does not name are dropped at once, so the shared list neither holds
        // their memory nor passes it to the next step.
        for (std::size_t i = 0; i < step_outputs.size(); ++i) {
            if (i < step.outputs.size() && step.outputs[i] != no_slot)
                values[static_cast<std::size_t>(step.outputs[i])] = std::move(step_outputs[i]);
            else if (step_outputs[i].bytes())
                step_outputs[i] = Tensor();
        }
        return {};
    }

    // To be called after a run, once the caller has taken the results. Constants stay, as no step
    // would write them again.
    void Executor::clear_values()
    {
        if (!keep_buffers) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (!constant[i])
                    values[i] = Tensor();
            }
            return;
        }
        // Latest slots first: a view (a reshape, an If's output) comes after
        // the value it shares, so once the views are let go the value's
        // storage is its own again. What the caller or a run state still
        // holds is let go too. The slots are left empty (moved from) until
        // the next run writes them.
        spares.resize(values.size());
        // If slot 7 is a reshape of slot 4, both share storage. Slot 7 is met first and let go,
        // which leaves slot 4 as the only owner, so its storage becomes the spare. In rising order
        // neither 4 nor its storage would be kept for slot 4.
        for (std::size_t i = values.size(); i-- > 0;) {
            if (constant[i])
                continue;
            if (values[i].sole_owner())
                spares[i] = std::move(values[i]);
            else
                Tensor released = std::move(values[i]);
        }
    }

}

Session::Session(std::unique_ptr<SessionPlan> plan)
    : m_plan(std::move(plan))
{
}

// These are defined here because destroying the plan needs the full `SessionPlan`, which only this
// file defines.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// The path is put on errors from parsing and compiling as well as on those from reading.
Result<Session> Session::create(std::filesystem::path const& model_path)
{
    auto const context = fmt::format("Failed to read model file: {}", model_path.string());
    ZV_TRY(auto bytes, detail::read_file_bytes(model_path), context);
    return from_bytes(bytes).context(context);
}

Result<Session> Session::from_bytes(std::span<std::byte const> bytes)
{
    ZV_TRY(auto model, detail::parse_model(bytes));
    auto plan = std::make_unique<SessionPlan>();
    plan->inputs = model.graph.inputs;
    plan->outputs = model.graph.outputs;
    detail::Compiler compiler;
    detail::Scope scope;
    // Inputs get their slots before `compile`, as nodes find them by name in the scope. Being
    // first, they are numbered from 0: two inputs take slots 0 and 1.
    for (auto const& input : model.graph.inputs) {
        int const slot = compiler.new_slot();
        scope.slots[input.name] = slot;
        plan->input_slots.push_back(slot);
    }
    ZV_TRY(plan->main, compiler.compile(model.graph, scope));
    // Moved only after compiling has added the last slot. The steps refer to values by number, so
    // the move does not disturb them.
    plan->executor.values = std::move(compiler.values);
    plan->executor.constant = std::move(compiler.constant);
    return Session(std::move(plan));
}

std::vector<ValueInfo> const& Session::inputs() const
{
    return m_plan->inputs;
}

std::vector<ValueInfo> const& Session::outputs() const
{
    return m_plan->outputs;
}

// Names, types and shapes are checked before any step runs, so a bad call fails without computing
// anything.
Result<std::vector<Tensor>> Session::run(std::span<NamedTensor const> inputs, std::span<std::string const> output_names)
{
    auto& plan = *m_plan;
    for (auto const& given : inputs) {
        bool const known = std::any_of(
            plan.inputs.begin(), plan.inputs.end(), [&](auto const& info) { return info.name == given.name; });
        if (!known)
            return Error(fmt::format("Unknown input: {}", given.name));
    }
    // Every declared input must be given. If a name is given twice, the first one is used.
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        auto const& info = plan.inputs[i];
        auto it
            = std::find_if(inputs.begin(), inputs.end(), [&](auto const& given) { return given.name == info.name; });
        if (it == inputs.end())
            return Error(fmt::format("Missing input: {}", info.name));
        ZV_TRY_VOID(detail::check_input(info, it->tensor));
        plan.executor.values[static_cast<std::size_t>(plan.input_slots[i])] = it->tensor;
    }
    std::vector<int> wanted;
    // No names means all outputs in the model's order. Otherwise the results follow the order
    // asked for, and a name asked for twice is returned twice.
    if (output_names.empty()) {
        wanted = plan.main.outputs;
    } else {
        for (auto const& name : output_names) {
            auto it = std::find_if(
                plan.outputs.begin(), plan.outputs.end(), [&](auto const& info) { return info.name == name; });
            if (it == plan.outputs.end())
                return Error(fmt::format("Unknown output: {}", name));
            // The position among the declared outputs is also the position in `main.outputs`,
            // since `compile` fills that list in the same order.
            wanted.push_back(plan.main.outputs[static_cast<std::size_t>(it - plan.outputs.begin())]);
        }
    }
    // The outcome is held rather than returned at once, so that the slots are cleared after a
    // failed run too.
    auto ran = plan.executor.run_plan(plan.main);
    std::vector<Tensor> results;
    if (ran) {
        // The results must be taken before `clear_values`, which empties their slots.
        for (int slot : wanted)
            results.push_back(plan.executor.values[static_cast<std::size_t>(slot)]);
    }
    plan.executor.clear_values();
    if (!ran)
        return std::move(ran).error();
    return results;
}

// "Constant" and "If" are added by hand because `compile_node` handles them without a kernel from
// the tables. Streaming operators are left out, in line with what a session accepts.
std::vector<std::string_view> supported_operators()
{
    std::vector<std::string_view> names { "Constant", "If" };
    for (auto families :
        { detail::math_operators(), detail::shape_operators(), detail::conv_operators(), detail::lstm_operators() }) {
        for (auto const& entry : families)
            names.push_back(entry.op_type);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}
