// The streaming conversion. The analysis runs the graph on zeros at two
// lengths of the time symbol and compares the shapes of every value: the
// axis whose size follows the symbol is the value's time axis. The walk then
// goes over the nodes in order with each value's delay (how many runs late
// its frames come) and writes the streaming graph: the same nodes on
// one-frame tensors, with a TimeBuffer before each convolution over time,
// a StreamGRU for each GRU, Delays where values of different delays meet,
// and padding along time folded into the convolution that reads it.

#include "graph.hpp"
#include "kernel.hpp"
#include "plan.hpp"

#include <zevrat/onnx/streaming.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace zevrat::onnx {

namespace {

    // Two lengths of the time symbol for the analysis: long enough for the
    // kernels over time that a network has, and one apart, so that a size
    // that follows the symbol differs by exactly one.
    constexpr std::int64_t analysis_length = 6;

    std::string label(detail::Node const& node)
    {
        return fmt::format(
            "'{}' ({})", node.name.empty() ? (node.outputs.empty() ? "" : node.outputs[0]) : node.name, node.op_type);
    }

    detail::Attribute int_attribute(std::string name, std::int64_t value)
    {
        detail::Attribute attribute;
        attribute.name = std::move(name);
        attribute.kind = detail::Attribute::Kind::Int;
        attribute.i = value;
        return attribute;
    }

    detail::Attribute ints_attribute(std::string name, std::vector<std::int64_t> values)
    {
        detail::Attribute attribute;
        attribute.name = std::move(name);
        attribute.kind = detail::Attribute::Kind::Ints;
        attribute.ints = std::move(values);
        return attribute;
    }

    void set_attribute(detail::Node& node, detail::Attribute attribute)
    {
        for (auto& existing : node.attributes) {
            if (existing.name == attribute.name) {
                existing = std::move(attribute);
                return;
            }
        }
        node.attributes.push_back(std::move(attribute));
    }

    std::vector<std::int64_t> ints_of(detail::Node const& node, char const* name)
    {
        auto const* attribute = node.attribute(name);
        return attribute ? attribute->ints : std::vector<std::int64_t> {};
    }

    // Values that are pointwise along time: each output frame depends on the
    // same frame of the inputs only, as long as the time axis survives.
    std::set<std::string_view> const pointwise_operators {
        "Add",
        "Mul",
        "Pow",
        "Equal",
        "Neg",
        "Log",
        "Sqrt",
        "Relu",
        "Sigmoid",
        "Tanh",
        "Cast",
        "Identity",
        "Transpose",
        "Reshape",
        "Squeeze",
        "Unsqueeze",
        "Concat",
        "Slice",
        "Gather",
        "MatMul",
        "ReduceMean",
        "ReduceSum",
        "ReduceMax",
        "ConstantOfShape",
    };

}

struct EditableGraph {
    detail::Graph graph;
    std::vector<InputFact> facts;
    std::vector<Symbol> symbols;
    // After the conversion.
    std::int64_t delay { 0 };
    std::vector<std::string> outputs;

    bool has_value(std::string const& name) const
    {
        for (auto const& input : graph.inputs) {
            if (input.name == name)
                return true;
        }
        for (auto const& [initializer, tensor] : graph.initializers) {
            if (initializer == name)
                return true;
        }
        for (auto const& node : graph.nodes) {
            if (std::find(node.outputs.begin(), node.outputs.end(), name) != node.outputs.end())
                return true;
        }
        return false;
    }

    // The value a name stands for: a value, or a node's first output.
    std::optional<std::string> resolve(std::string const& name) const
    {
        if (has_value(name))
            return name;
        for (auto const& node : graph.nodes) {
            if (node.name == name && !node.outputs.empty())
                return node.outputs[0];
        }
        return std::nullopt;
    }
};

namespace {

    // Every value's shape after a run of the graph with zeros at time length `length`.
    Result<std::unordered_map<std::string, Tensor>> evaluate(
        EditableGraph const& editable, Symbol const& time, std::int64_t length)
    {
        auto const& graph = editable.graph;
        detail::Compiler compiler;
        detail::Scope scope;
        std::vector<int> input_slots;
        for (auto const& input : graph.inputs) {
            int const slot = compiler.new_slot();
            scope.slots[input.name] = slot;
            input_slots.push_back(slot);
        }
        ZV_TRY(auto plan, compiler.compile(graph, scope));
        detail::Executor executor;
        executor.values = std::move(compiler.values);
        executor.constant = std::move(compiler.constant);
        for (std::size_t i = 0; i < graph.inputs.size(); ++i) {
            auto const& fact = editable.facts[i];
            Shape shape;
            for (auto const& dim : fact.dims) {
                if (auto const* size = std::get_if<std::int64_t>(&dim))
                    shape.push_back(*size);
                else if (std::get<Symbol>(dim) == time)
                    shape.push_back(length);
                else
                    return Error(fmt::format("Input '{}' has the symbol {}, which is not the time axis",
                        graph.inputs[i].name, std::get<Symbol>(dim).name));
            }
            executor.values[static_cast<std::size_t>(input_slots[i])] = Tensor::zeros(fact.type, std::move(shape));
        }
        ZV_TRY_VOID(executor.run_plan(plan));
        std::unordered_map<std::string, Tensor> values;
        for (auto const& [name, slot] : scope.slots)
            values[name] = executor.values[static_cast<std::size_t>(slot)];
        return values;
    }

    // Where a value's frames lie: its time axis, and how its length there
    // differs from the symbol's (a padding adds, a shift or a convolution
    // without padding takes away).
    struct Flow {
        std::size_t axis { 0 };
        std::int64_t extra { 0 };
    };

    struct Analysis {
        std::unordered_map<std::string, Tensor> short_run;
        std::unordered_map<std::string, Tensor> long_run;
        std::unordered_map<std::string, Flow> flows;
    };

    Result<Analysis> analyse_graph(EditableGraph const& editable, Symbol const& time)
    {
        for (std::size_t i = 0; i < editable.facts.size(); ++i) {
            if (editable.facts[i].dims.empty() && editable.graph.inputs[i].shape
                && !editable.graph.inputs[i].shape->empty())
                return Error(fmt::format("Input '{}' has no declared shape", editable.graph.inputs[i].name));
            auto const& declared = editable.graph.inputs[i].shape;
            auto const& dims = editable.facts[i].dims;
            if (declared && declared->size() != dims.size())
                return Error(fmt::format("Input '{}' is declared as {} but the model takes rank {}",
                    editable.graph.inputs[i].name, fact_text(editable.facts[i]), declared->size()));
            for (std::size_t d = 0; declared && d < dims.size(); ++d) {
                auto const* size = std::get_if<std::int64_t>(&dims[d]);
                if (size && (*declared)[d] && *(*declared)[d] != *size)
                    return Error(fmt::format("Input '{}' is declared as {} but the model fixes axis {} to {}",
                        editable.graph.inputs[i].name, fact_text(editable.facts[i]), d, *(*declared)[d]));
            }
            if (editable.facts[i].type != editable.graph.inputs[i].type)
                return Error(
                    fmt::format("Input '{}' is declared as {} but the model takes {}", editable.graph.inputs[i].name,
                        fact_text(editable.facts[i]), element_type_name(editable.graph.inputs[i].type)));
        }
        Analysis analysis;
        ZV_TRY(analysis.short_run, evaluate(editable, time, analysis_length),
            fmt::format("Failed to run the graph over {} frames", analysis_length));
        ZV_TRY(analysis.long_run, evaluate(editable, time, analysis_length + 1),
            fmt::format("Failed to run the graph over {} frames", analysis_length + 1));
        for (auto const& [name, a] : analysis.short_run) {
            auto it = analysis.long_run.find(name);
            if (it == analysis.long_run.end())
                continue;
            auto const& b = it->second;
            if (a.shape() == b.shape())
                continue;
            std::optional<std::size_t> axis;
            bool follows = a.rank() == b.rank();
            for (std::size_t d = 0; follows && d < a.rank(); ++d) {
                if (a.dim(d) == b.dim(d))
                    continue;
                follows = !axis && b.dim(d) == a.dim(d) + 1;
                axis = d;
            }
            if (!follows || !axis)
                return Error(fmt::format("The value '{}' of shape {} over {} frames does not follow the frames along "
                                         "one axis (shape {} over {})",
                    name, shape_text(a.shape()), analysis_length, shape_text(b.shape()), analysis_length + 1));
            analysis.flows[name] = Flow { *axis, a.dim(*axis) - analysis_length };
        }
        return analysis;
    }

    class Converter {
    public:
        Converter(EditableGraph const& source, Analysis analysis)
            : m_source(source)
            , m_analysis(std::move(analysis))
        {
        }

        Result<EditableGraph> convert()
        {
            EditableGraph out;
            out.symbols = m_source.symbols;
            out.graph.initializers = m_source.graph.initializers;
            for (std::size_t i = 0; i < m_source.graph.inputs.size(); ++i) {
                ValueInfo info = m_source.graph.inputs[i];
                InputFact fact = m_source.facts[i];
                std::vector<std::optional<std::int64_t>> dims;
                for (auto& dim : fact.dims) {
                    if (std::holds_alternative<Symbol>(dim))
                        dim = std::int64_t { 1 };
                    dims.push_back(std::get<std::int64_t>(dim));
                }
                info.shape = dims;
                out.graph.inputs.push_back(info);
                out.facts.push_back(fact);
                m_delays[info.name] = 0;
            }
            m_out = &out;
            for (auto const& node : m_source.graph.nodes) {
                ZV_TRY_VOID(convert_node(node), fmt::format("Cannot stream node {} along the time axis", label(node)));
            }
            // Every output answers as late as the latest.
            std::int64_t delay = 0;
            for (auto const& output : m_source.graph.outputs) {
                if (m_final_states.contains(output.name))
                    return Error(fmt::format("The output '{}' is a recurrent layer's final state over the whole "
                                             "sequence, which a stream does not have",
                        output.name));
                if (m_analysis.flows.contains(output.name)) {
                    ZV_TRY(auto d, settled_delay(output.name));
                    delay = std::max(delay, d);
                }
            }
            for (auto const& output : m_source.graph.outputs) {
                std::string name = output.name;
                if (m_analysis.flows.contains(name)) {
                    ZV_TRY(name, aligned(name, delay));
                }
                ValueInfo info = output;
                info.name = name;
                out.graph.outputs.push_back(info);
                out.outputs.push_back(name);
            }
            out.delay = delay;
            m_out = nullptr;
            return out;
        }

    private:
        // A value's delay once a shift along time that no convolution took
        // up is counted in; padding before the frames must be taken up by a
        // convolution.
        Result<std::int64_t> settled_delay(std::string const& name)
        {
            auto const pending = m_pending.contains(name) ? m_pending[name] : 0;
            if (pending > 0)
                return Error(fmt::format(
                    "The value '{}' pads the time axis before its frames and no convolution over time reads it", name));
            return m_delays[name] - pending;
        }

        Result<Tensor> analysed(std::string const& name, bool long_run = false)
        {
            auto const& values = long_run ? m_analysis.long_run : m_analysis.short_run;
            auto it = values.find(name);
            if (it == values.end())
                return Error(fmt::format("The value '{}' is unknown", name));
            return it->second;
        }

        // `name` delayed to `delay` runs, through a Delay node made once.
        Result<std::string> aligned(std::string const& name, std::int64_t delay)
        {
            ZV_TRY(auto own, settled_delay(name));
            if (own == delay)
                return name;
            auto key = fmt::format("{}__delay_{}", name, delay - own);
            if (!m_made.contains(key)) {
                add_stream_node("Delay", name, key,
                    { { "axis", static_cast<std::int64_t>(m_analysis.flows[name].axis) }, { "frames", delay - own } });
                m_made.insert(key);
            }
            return key;
        }

        void add_stream_node(char const* op_type, std::string const& input, std::string const& output,
            std::vector<std::pair<char const*, std::int64_t>> const& attributes)
        {
            detail::Node node;
            node.op_type = op_type;
            node.domain = std::string(detail::stream_domain_name);
            node.name = output;
            node.inputs = { input };
            node.outputs = { output };
            for (auto const& [name, value] : attributes)
                node.attributes.push_back(int_attribute(name, value));
            m_out->graph.nodes.push_back(std::move(node));
        }

        std::string new_constant(std::string const& base, Tensor tensor)
        {
            auto name = fmt::format("{}__stream_{}", base, m_out->graph.initializers.size());
            m_out->graph.initializers.emplace_back(name, std::move(tensor));
            return name;
        }

        Result<void> convert_node(detail::Node const& source)
        {
            std::vector<std::size_t> streamed;
            for (std::size_t i = 0; i < source.inputs.size(); ++i) {
                auto const& input = source.inputs[i];
                if (input.empty())
                    continue;
                if (m_final_states.contains(input))
                    return Error(
                        fmt::format("It reads '{}', a recurrent layer's final state over the whole sequence", input));
                if (m_analysis.flows.contains(input))
                    streamed.push_back(i);
            }
            detail::Node node = source;
            std::int64_t delay = 0;
            std::int64_t pending = 0;
            if (streamed.empty() || source.op_type == "Shape") {
                // Constant along time (weights, and shapes, which a run of
                // one frame computes for its frame): copied as is.
            } else if (source.op_type == "Pad") {
                ZV_TRY(std::tie(delay, pending), convert_pad(node));
            } else if (source.op_type == "Conv") {
                ZV_TRY(delay, convert_conv(node, streamed));
            } else if (source.op_type == "ConvTranspose") {
                ZV_TRY(delay, convert_conv_transpose(node, streamed));
            } else if (source.op_type == "GRU") {
                ZV_TRY(delay, convert_gru(node, streamed));
            } else if (pointwise_operators.contains(source.op_type)) {
                ZV_TRY(delay, convert_pointwise(node, streamed));
            } else {
                return Error("Its operator mixes frames or is not known to keep them apart");
            }
            for (std::size_t i = 0; i < source.outputs.size(); ++i) {
                auto const& output = source.outputs[i];
                if (output.empty())
                    continue;
                bool const flows = m_analysis.flows.contains(output);
                if (!streamed.empty() && !flows && source.op_type != "Shape") {
                    if (source.op_type == "GRU" && i == 1) {
                        m_final_states.insert(output);
                        continue;
                    }
                    return Error(
                        fmt::format("Its output '{}' no longer has the time axis: it mixes the frames", output));
                }
                m_delays[output] = delay;
                if (pending != 0)
                    m_pending[output] = pending;
            }
            m_out->graph.nodes.push_back(std::move(node));
            return {};
        }

        // Padding along time: frames added before the first are left for a
        // convolution to take up; frames taken away (a shift towards the
        // future) make the stream answer later. Either way the streaming
        // graph pads nothing along time.
        Result<std::pair<std::int64_t, std::int64_t>> convert_pad(detail::Node& node)
        {
            auto const& input = node.inputs[0];
            auto const flow = m_analysis.flows[input];
            ZV_TRY(auto x, analysed(input));
            std::size_t const rank = x.rank();
            std::vector<std::int64_t> pads;
            bool from_input = node.inputs.size() > 1 && !node.inputs[1].empty();
            if (from_input) {
                ZV_TRY(auto a, analysed(node.inputs[1]));
                ZV_TRY(auto b, analysed(node.inputs[1], true));
                ZV_TRY(pads, detail::integer_values(a, "Its pads"));
                ZV_TRY(auto long_pads, detail::integer_values(b, "Its pads"));
                if (pads != long_pads)
                    return Error("Its pads change with the number of frames");
            } else if (auto const* attribute = node.attribute("pads")) {
                pads = attribute->ints;
            }
            if (pads.size() != 2 * rank)
                return Error("Its pads do not fit its input");
            if (node.inputs.size() > 3 && !node.inputs[3].empty())
                return Error("It pads chosen axes, which is not supported along time");
            std::int64_t const before = pads[flow.axis];
            std::int64_t const after = pads[flow.axis + rank];
            if (before == 0 && after == 0) {
                ZV_TRY(auto d, settled_delay(input));
                return std::pair<std::int64_t, std::int64_t> { d, 0 };
            }
            auto const* mode = node.attribute("mode");
            if (mode && mode->s != "constant")
                return Error(fmt::format("It pads the time axis in the mode '{}'", mode->s));
            if (node.inputs.size() > 2 && !node.inputs[2].empty()) {
                ZV_TRY(auto value, analysed(node.inputs[2]));
                bool zero = value.type() == ElementType::Float
                    && std::all_of(
                        value.values<float>().begin(), value.values<float>().end(), [](float v) { return v == 0.0f; });
                if (!zero && before > 0)
                    return Error("It pads the time axis with a value other than zero");
            }
            pads[flow.axis] = 0;
            pads[flow.axis + rank] = 0;
            if (std::all_of(pads.begin(), pads.end(), [](std::int64_t pad) { return pad == 0; })) {
                // Nothing left to pad: the frame passes as it is.
                node.op_type = "Identity";
                node.inputs.resize(1);
                node.attributes.clear();
            } else if (from_input) {
                node.inputs[1] = new_constant(
                    node.inputs[1], Tensor::from<std::int64_t>({ static_cast<std::int64_t>(pads.size()) }, pads));
            } else {
                set_attribute(node, ints_attribute("pads", pads));
            }
            auto const total = (m_pending.contains(input) ? m_pending[input] : 0) + before;
            if (total > 0)
                return std::pair<std::int64_t, std::int64_t> { m_delays[input], total };
            return std::pair<std::int64_t, std::int64_t> { m_delays[input] - total, 0 };
        }

        Result<std::int64_t> convert_conv(detail::Node& node, std::vector<std::size_t> const& streamed)
        {
            if (streamed != std::vector<std::size_t> { 0 })
                return Error("Its weights change along time");
            auto const& input = node.inputs[0];
            auto const flow = m_analysis.flows[input];
            ZV_TRY(auto x, analysed(input));
            ZV_TRY(auto w, analysed(node.inputs[1]));
            std::size_t const spatial = x.rank() - 2;
            if (flow.axis != 2 || spatial < 1 || spatial > 2)
                return Error("Its time axis is not its first spatial axis");
            auto ints = [&](char const* name) { return ints_of(node, name); };
            auto const* auto_pad = node.attribute("auto_pad");
            if (auto_pad && auto_pad->s != "NOTSET" && auto_pad->s != "VALID")
                return Error(fmt::format("It pads the time axis by '{}'", auto_pad->s));
            auto strides = ints("strides");
            auto dilations = ints("dilations");
            auto pads = ints("pads");
            if (!strides.empty() && strides[0] != 1)
                return Error("It strides along time");
            std::int64_t const dilation = dilations.empty() ? 1 : dilations[0];
            std::int64_t const kernel = w.dim(2);
            std::int64_t const reach = (kernel - 1) * dilation;
            std::int64_t before = 0;
            if (pads.size() == 2 * spatial && !(auto_pad && auto_pad->s == "VALID"))
                before = pads[0];
            before += m_pending.contains(input) ? m_pending[input] : 0;
            if (before > reach)
                return Error("It pads the time axis by more than its kernel reaches");
            if (pads.size() == 2 * spatial) {
                pads[0] = 0;
                pads[spatial] = 0;
                set_attribute(node, ints_attribute("pads", pads));
            }
            std::int64_t const input_delay = m_delays[input];
            if (reach > 0) {
                auto const buffer = fmt::format("{}__frames_{}", input, m_out->graph.nodes.size());
                add_stream_node(
                    "TimeBuffer", input, buffer, { { "axis", 2 }, { "frames", reach + 1 }, { "delay", input_delay } });
                node.inputs[0] = buffer;
            }
            return input_delay + reach - before;
        }

        Result<std::int64_t> convert_conv_transpose(detail::Node& node, std::vector<std::size_t> const& streamed)
        {
            if (streamed != std::vector<std::size_t> { 0 })
                return Error("Its weights change along time");
            auto const& input = node.inputs[0];
            ZV_TRY(auto w, analysed(node.inputs[1]));
            auto ints = [&](char const* name) { return ints_of(node, name); };
            std::size_t const spatial = w.rank() - 2;
            auto const strides = ints("strides");
            auto const pads = ints("pads");
            if (m_analysis.flows[input].axis != 2 || w.dim(2) != 1 || (!strides.empty() && strides[0] != 1)
                || (pads.size() == 2 * spatial && (pads[0] != 0 || pads[spatial] != 0))
                || node.attribute("output_shape")
                || (node.attribute("output_padding") && node.attribute("output_padding")->ints[0] != 0))
                return Error("It reaches across frames");
            return settled_delay(input);
        }

        Result<std::int64_t> convert_gru(detail::Node& node, std::vector<std::size_t> const& streamed)
        {
            if (streamed != std::vector<std::size_t> { 0 })
                return Error("Only its input may change along time");
            auto const* direction = node.attribute("direction");
            if (direction && direction->s != "forward")
                return Error(fmt::format("A GRU of direction '{}' looks at later frames", direction->s));
            auto const* layout = node.attribute("layout");
            if ((layout && layout->i != 0) || m_analysis.flows[node.inputs[0]].axis != 0)
                return Error("Its time axis is not its first");
            if (node.inputs.size() > 4 && !node.inputs[4].empty())
                return Error("It takes sequence lengths, which a stream does not have");
            ZV_TRY(auto delay, settled_delay(node.inputs[0]));
            node.op_type = "StreamGRU";
            node.domain = std::string(detail::stream_domain_name);
            node.attributes.push_back(int_attribute("delay", delay));
            return delay;
        }

        Result<std::int64_t> convert_pointwise(detail::Node& node, std::vector<std::size_t> const& streamed)
        {
            std::int64_t delay = 0;
            for (auto i : streamed) {
                ZV_TRY(auto d, settled_delay(node.inputs[i]));
                delay = std::max(delay, d);
            }
            for (auto i : streamed) {
                ZV_TRY(node.inputs[i], aligned(node.inputs[i], delay));
            }
            // The frames stay whole: each output frame is made of the same
            // frame of each input. A reshape that moved frames into another
            // axis would change what lies before and after the time axis.
            auto const& first = node.inputs[streamed[0]];
            for (auto const& output : node.outputs) {
                if (output.empty() || !m_analysis.flows.contains(output))
                    continue;
                auto const in_flow = m_analysis.flows[first];
                auto const out_flow = m_analysis.flows[output];
                if (out_flow.extra != in_flow.extra)
                    return Error(fmt::format("Its output '{}' has other frames than its input", output));
                if (node.op_type == "Reshape" || node.op_type == "Squeeze" || node.op_type == "Unsqueeze") {
                    ZV_TRY(auto x, analysed(first));
                    ZV_TRY(auto y, analysed(output));
                    auto outer = [](Tensor const& t, std::size_t axis) {
                        std::int64_t product = 1;
                        for (std::size_t d = 0; d < axis; ++d)
                            product *= t.dim(d);
                        return product;
                    };
                    if (outer(x, in_flow.axis) != outer(y, out_flow.axis))
                        return Error(fmt::format("It moves frames across the time axis into '{}'", output));
                }
                if (node.op_type == "Gather" || node.op_type == "Slice") {
                    // A gather or slice along time picks frames; one along
                    // another axis keeps every frame where it was.
                    ZV_TRY(auto x, analysed(first));
                    ZV_TRY(auto y, analysed(output));
                    if (x.rank() != y.rank() || in_flow.axis != out_flow.axis)
                        return Error("It picks along the time axis");
                    if (node.op_type == "Gather") {
                        auto const axis = node.attribute("axis") ? node.attribute("axis")->i : 0;
                        ZV_TRY(auto a, detail::normalize_axis(axis, x.rank()));
                        if (a == in_flow.axis)
                            return Error("It picks frames along the time axis");
                    }
                }
            }
            return delay;
        }

        EditableGraph const& m_source;
        Analysis m_analysis;
        EditableGraph* m_out { nullptr };
        std::unordered_map<std::string, std::int64_t> m_delays;
        std::unordered_map<std::string, std::int64_t> m_pending;
        std::set<std::string> m_final_states;
        std::set<std::string> m_made;
    };

}

struct StreamingPlan {
    std::vector<ValueInfo> inputs;
    std::vector<int> input_slots;
    detail::GraphPlan main;
    std::vector<Tensor> values;
    std::vector<bool> constant;
    std::vector<std::vector<Tensor>> initial_states;
};

std::string fact_text(InputFact const& fact)
{
    std::vector<std::string> parts;
    for (auto const& dim : fact.dims) {
        if (auto const* size = std::get_if<std::int64_t>(&dim))
            parts.push_back(std::to_string(*size));
        else
            parts.push_back(std::get<Symbol>(dim).name);
    }
    switch (fact.type) {
    case ElementType::Float:
        parts.emplace_back("F32");
        break;
    case ElementType::Int64:
        parts.emplace_back("I64");
        break;
    case ElementType::Int32:
        parts.emplace_back("I32");
        break;
    case ElementType::Bool:
        parts.emplace_back("Bool");
        break;
    }
    return fmt::format("{}", fmt::join(parts, ","));
}

InferenceModel::InferenceModel(std::unique_ptr<EditableGraph> graph)
    : m_graph(std::move(graph))
{
}
InferenceModel::InferenceModel(InferenceModel&&) noexcept = default;
InferenceModel& InferenceModel::operator=(InferenceModel&&) noexcept = default;
InferenceModel::~InferenceModel() = default;

Result<InferenceModel> InferenceModel::from_bytes(std::span<std::byte const> bytes)
{
    ZV_TRY(auto model, detail::parse_model(bytes));
    auto graph = std::make_unique<EditableGraph>();
    graph->graph = std::move(model.graph);
    for (auto const& input : graph->graph.inputs) {
        InputFact fact { input.type, {} };
        if (input.shape) {
            for (auto const& dim : *input.shape)
                fact.dims.emplace_back(dim ? Dim(*dim) : Dim(Symbol { "?" }));
        }
        graph->facts.push_back(std::move(fact));
    }
    return InferenceModel(std::move(graph));
}

Symbol InferenceModel::symbol(std::string_view name)
{
    Symbol symbol { std::string(name) };
    if (std::find(m_graph->symbols.begin(), m_graph->symbols.end(), symbol) == m_graph->symbols.end())
        m_graph->symbols.push_back(symbol);
    return symbol;
}

std::size_t InferenceModel::input_count() const
{
    return m_graph->graph.inputs.size();
}

Result<void> InferenceModel::set_input_fact(std::size_t index, InputFact fact)
{
    if (index >= m_graph->graph.inputs.size())
        return Error(fmt::format("The model has no input {}: it has {}", index, m_graph->graph.inputs.size()));
    m_graph->facts[index] = std::move(fact);
    return {};
}

InputFact const& InferenceModel::input_fact(std::size_t index) const
{
    return m_graph->facts.at(index);
}

Result<void> InferenceModel::set_input_names(std::vector<std::string> const& names)
{
    auto& graph = m_graph->graph;
    std::vector<ValueInfo> inputs;
    std::vector<InputFact> facts;
    for (auto const& name : names) {
        auto it = std::find_if(
            graph.inputs.begin(), graph.inputs.end(), [&](ValueInfo const& input) { return input.name == name; });
        if (it == graph.inputs.end())
            return Error(fmt::format("The model has no input '{}'", name));
        inputs.push_back(*it);
        facts.push_back(m_graph->facts[static_cast<std::size_t>(it - graph.inputs.begin())]);
    }
    if (inputs.size() != graph.inputs.size())
        return Error(fmt::format("The model has {} inputs, not {}", graph.inputs.size(), inputs.size()));
    graph.inputs = std::move(inputs);
    m_graph->facts = std::move(facts);
    return {};
}

Result<void> InferenceModel::set_output_names(std::vector<std::string> const& names)
{
    std::vector<ValueInfo> outputs;
    for (auto const& name : names) {
        auto value = m_graph->resolve(name);
        if (!value)
            return Error(fmt::format("The graph has no node '{}'", name));
        ValueInfo info;
        info.name = *value;
        outputs.push_back(info);
    }
    m_graph->graph.outputs = std::move(outputs);
    return {};
}

Result<void> InferenceModel::analyse(Symbol const& time) const
{
    ZV_TRY_VOID(analyse_graph(*m_graph, time));
    return {};
}

Result<StreamingGraph> InferenceModel::into_streaming(Symbol const& time) &&
{
    ZV_TRY(auto analysis, analyse_graph(*m_graph, time));
    Converter converter(*m_graph, std::move(analysis));
    ZV_TRY(auto converted, converter.convert());
    return StreamingGraph(std::make_unique<EditableGraph>(std::move(converted)));
}

StreamingGraph::StreamingGraph(std::unique_ptr<EditableGraph> graph)
    : m_graph(std::move(graph))
{
}
StreamingGraph::StreamingGraph(StreamingGraph&&) noexcept = default;
StreamingGraph& StreamingGraph::operator=(StreamingGraph&&) noexcept = default;
StreamingGraph::~StreamingGraph() = default;

std::int64_t StreamingGraph::delay() const
{
    return m_graph->delay;
}

std::vector<std::string> const& StreamingGraph::outputs() const
{
    return m_graph->outputs;
}

Result<void> StreamingGraph::add_reduce(
    std::string const& name, std::string const& input, std::vector<std::int64_t> axes, Reduction reduction)
{
    if (m_graph->has_value(name))
        return Error(fmt::format("The graph has a value '{}' already", name));
    if (!m_graph->has_value(input))
        return Error(fmt::format("The graph has no value '{}'", input));
    detail::Node node;
    node.op_type = reduction == Reduction::Max ? "ReduceMax" : "ReduceSum";
    node.name = name;
    node.inputs = { input };
    node.outputs = { name };
    node.attributes.push_back(ints_attribute("axes", std::move(axes)));
    node.attributes.push_back(int_attribute("keepdims", 1));
    m_graph->graph.nodes.push_back(std::move(node));
    return {};
}

Result<void> StreamingGraph::add_constant(std::string const& name, Tensor value)
{
    if (m_graph->has_value(name))
        return Error(fmt::format("The graph has a value '{}' already", name));
    m_graph->graph.initializers.emplace_back(name, std::move(value));
    return {};
}

Result<void> StreamingGraph::add_mul(std::string const& name, std::string const& a, std::string const& b)
{
    if (m_graph->has_value(name))
        return Error(fmt::format("The graph has a value '{}' already", name));
    for (auto const* input : { &a, &b }) {
        if (!m_graph->has_value(*input))
            return Error(fmt::format("The graph has no value '{}'", *input));
    }
    detail::Node node;
    node.op_type = "Mul";
    node.name = name;
    node.inputs = { a, b };
    node.outputs = { name };
    m_graph->graph.nodes.push_back(std::move(node));
    return {};
}

Result<void> StreamingGraph::select_output(std::string const& name)
{
    auto value = m_graph->resolve(name);
    if (!value)
        return Error(fmt::format("The graph has no node '{}'", name));
    ValueInfo info;
    info.name = *value;
    m_graph->graph.outputs = { info };
    m_graph->outputs = { *value };
    return {};
}

Result<std::shared_ptr<StreamingPlan const>> StreamingGraph::into_plan() const
{
    auto plan = std::make_shared<StreamingPlan>();
    plan->inputs = m_graph->graph.inputs;
    detail::Compiler compiler;
    compiler.stream_operators_allowed = true;
    detail::Scope scope;
    for (auto const& input : m_graph->graph.inputs) {
        int const slot = compiler.new_slot();
        scope.slots[input.name] = slot;
        plan->input_slots.push_back(slot);
    }
    ZV_TRY(plan->main, compiler.compile(m_graph->graph, scope));
    detail::Compiler::fuse_relus(plan->main);
    plan->values = std::move(compiler.values);
    plan->constant = std::move(compiler.constant);
    plan->initial_states = std::move(compiler.initial_states);
    return std::shared_ptr<StreamingPlan const>(std::move(plan));
}

struct RunState::Memory {
    detail::Executor executor;
    std::vector<std::vector<Tensor>> states;
};

RunState::RunState(std::shared_ptr<StreamingPlan const> plan)
    : m_plan(std::move(plan))
    , m_memory(std::make_unique<Memory>())
{
    m_memory->executor.values = m_plan->values;
    m_memory->executor.constant = m_plan->constant;
    m_memory->executor.keep_buffers = true;
    m_memory->states = m_plan->initial_states;
}

RunState::RunState(RunState const& other)
    : m_plan(other.m_plan)
    , m_memory(std::make_unique<Memory>())
{
    // Between runs the executor holds only constants; the states' tensors
    // are never written in place, so sharing them is a copy.
    m_memory->executor.values = other.m_memory->executor.values;
    m_memory->executor.constant = other.m_memory->executor.constant;
    m_memory->executor.run_index = other.m_memory->executor.run_index;
    m_memory->executor.keep_buffers = true;
    m_memory->states = other.m_memory->states;
}

RunState& RunState::operator=(RunState const& other)
{
    if (this != &other) {
        RunState copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RunState::RunState(RunState&&) noexcept = default;
RunState& RunState::operator=(RunState&&) noexcept = default;
RunState::~RunState() = default;

std::int64_t RunState::runs() const
{
    return m_memory->executor.run_index;
}

Result<std::vector<Tensor>> RunState::run(std::span<Tensor const> inputs)
{
    auto const& plan = *m_plan;
    auto& executor = m_memory->executor;
    if (inputs.size() != plan.inputs.size())
        return Error(fmt::format("The network takes {} inputs, not {}", plan.inputs.size(), inputs.size()));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto const& info = plan.inputs[i];
        auto const& tensor = inputs[i];
        bool fits = tensor.type() == info.type && info.shape && info.shape->size() == tensor.rank();
        for (std::size_t d = 0; fits && d < tensor.rank(); ++d)
            fits = (*info.shape)[d] == tensor.dim(d);
        if (!fits)
            return Error(fmt::format("Input '{}' is a {} tensor of shape {}, not of the declared one", info.name,
                element_type_name(tensor.type()), shape_text(tensor.shape())));
        executor.values[static_cast<std::size_t>(plan.input_slots[i])] = tensor;
    }
    executor.states = &m_memory->states;
    auto ran = executor.run_plan(plan.main);
    std::vector<Tensor> results;
    if (ran) {
        for (int slot : plan.main.outputs)
            results.push_back(executor.values[static_cast<std::size_t>(slot)]);
        ++executor.run_index;
    }
    executor.clear_values();
    executor.states = nullptr;
    if (!ran)
        return std::move(ran).error();
    return results;
}

}
