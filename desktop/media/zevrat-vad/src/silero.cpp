/*
 * Runs a recurrent speech model over a recording and joins neighbouring speech chunks into tick
 * spans. create checks the path, opens the session and works out which outputs the model has;
 * detect then cuts the samples and calls speech_probability once per chunk, in order. Each call
 * feeds the stored h and c to the session and replaces them with the hn and cn it returns, so a
 * chunk's result depends on the chunks before it. A missing output is reported by the first run,
 * not by create.
 */
#include <zevrat/interval_utils/ticks.hpp>
#include <zevrat/onnx/session.hpp>
#include <zevrat/vad/silero.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

namespace zevrat::vad {

using interval_utils::quantize;
using interval_utils::TickSpan;

namespace {

    constexpr std::int64_t state_shape[] = { 2, 1, 64 };

    // Where each output the detector reads sits in the list the session is
    // asked for; none for an output the model does not have, which fails the
    // first run with that output's text (checked hn, cn, then output).
    struct OutputSlots {
        std::vector<std::string> names;
        std::optional<std::size_t> hn, cn, output;
    };

    OutputSlots output_slots(onnx::Session const& session)
    {
        OutputSlots slots;
        // Adds a name only when the session has it, so a slot is a position in names, not in the
        // model's own list. For a model with hn and output but no cn, names is {hn, output}, cn is
        // empty and output is 1.
        auto find = [&](std::string const& name) -> std::optional<std::size_t> {
            for (auto const& info : session.outputs()) {
                if (info.name == name) {
                    slots.names.push_back(name);
                    return slots.names.size() - 1;
                }
            }
            return std::nullopt;
        };
        slots.hn = find("hn");
        slots.cn = find("cn");
        slots.output = find("output");
        return slots;
    }

    Result<onnx::Tensor> float_output(
        std::vector<onnx::Tensor>& outputs, std::optional<std::size_t> slot, std::string_view name)
    {
        if (!slot || *slot >= outputs.size())
            return Error(fmt::format("Failed to get {}", name));
        auto& tensor = outputs[*slot];
        if (tensor.type() != onnx::ElementType::Float)
            return Error(fmt::format("Output {} is {}, not float", name, onnx::element_type_name(tensor.type())));
        return tensor;
    }

}

struct SileroModel {
    onnx::Session session;
    OutputSlots slots;
    onnx::Tensor h;
    onnx::Tensor c;
    // The same every run: made once.
    onnx::Tensor sr;
};

SileroVad::SileroVad(std::unique_ptr<SileroModel> model)
    : m_model(std::move(model))
{
}
// The moves and the destructor are defined here, where SileroModel is complete, because unique_ptr
// needs the full type to delete it. A moved-from detector holds null and must not be given chunks.
SileroVad::SileroVad(SileroVad&&) noexcept = default;
SileroVad& SileroVad::operator=(SileroVad&&) noexcept = default;
SileroVad::~SileroVad() = default;

Result<SileroVad> SileroVad::create(std::filesystem::path const& model_path)
{
    std::error_code error;
    auto const status = std::filesystem::status(model_path, error);
    if (error || !std::filesystem::exists(status))
        return Error(fmt::format("Model path does not exist: {}", model_path.string()));
    // The interpreter runs on the caller's thread alone and applies no graph
    // rewrites, so there is no thread count or optimisation level to set.
    ZV_TRY(auto session, onnx::Session::create(model_path));
    auto slots = output_slots(session);
    onnx::Shape const state(std::begin(state_shape), std::end(state_shape));
    return SileroVad(std::make_unique<SileroModel>(SileroModel {
        .session = std::move(session),
        .slots = std::move(slots),
        .h = onnx::Tensor::zeros(onnx::ElementType::Float, state),
        .c = onnx::Tensor::zeros(onnx::ElementType::Float, state),
        .sr = onnx::Tensor::from<std::int64_t>({ 1 }, { sample_rate }),
    }));
}

Result<float> SileroVad::speech_probability(std::span<float const> chunk)
{
    auto& model = *m_model;
    auto input = onnx::Tensor::zeros(onnx::ElementType::Float, { 1, static_cast<std::int64_t>(chunk_samples) });
    auto values = input.mutable_values<float>();
    std::copy_n(chunk.begin(), std::min(chunk.size(), chunk_samples), values.begin());
    onnx::NamedTensor const inputs[] = {
        { "input", std::move(input) },
        { "sr", model.sr },
        { "h", model.h },
        { "c", model.c },
    };
    // An empty list would ask for every output: a model without any of the
    // three still gets its missing-output error below.
    if (model.slots.names.empty())
        return Error("Failed to get hn");
    ZV_TRY(auto outputs, model.session.run(inputs, model.slots.names));
    ZV_TRY(auto hn, float_output(outputs, model.slots.hn, "hn"));
    ZV_TRY(auto cn, float_output(outputs, model.slots.cn, "cn"));
    ZV_TRY(auto probability, float_output(outputs, model.slots.output, "output"));
    // The rank is tested first, so dim(1) is not asked of a one-dimensional tensor; sizes of at
    // least 1 make the read of element 0 valid.
    if (probability.rank() != 2 || probability.dim(0) < 1 || probability.dim(1) < 1)
        return Error(fmt::format("Output output has shape {}, not two dimensions with an element at [0, 0]",
            onnx::shape_text(probability.shape())));
    // Stored only after all three outputs have passed their checks, so a failed call leaves h and
    // c as they were.
    model.h = std::move(hn);
    model.c = std::move(cn);
    return probability.values<float>()[0];
}

Result<std::vector<TickSpan>> SileroVad::detect(std::span<float const> samples)
{
    std::vector<TickSpan> spans;
    std::optional<TickSpan> open;
    std::size_t chunk_index = 0;
    for (std::size_t start = 0; start < samples.size(); start += chunk_samples, ++chunk_index) {
        ZV_TRY(float const probability,
            speech_probability(samples.subspan(start, std::min(chunk_samples, samples.size() - start))));
        // Computed from the index, not summed, so rounding errors do not pile up: chunk 333 starts
        // at 333 * 480 / 16000 = 9.99 s, tick 99900.
        double const chunk_start
            = static_cast<double>(chunk_index) * static_cast<double>(chunk_samples) / static_cast<double>(sample_rate);
        auto const start_ticks = quantize(chunk_start);
        auto const end_ticks = quantize(chunk_start + chunk_seconds);
        // Not a number compares false: silence.
        if (probability > speech_threshold) {
            // With speech in chunks 2 and 3, chunk 2 opens 600 to 900, chunk 3 moves the end to
            // 1200, and the silent chunk 4 stores the span.
            if (open)
                open->end = end_ticks;
            else
                open = TickSpan { start_ticks, end_ticks };
        } else if (open) {
            spans.push_back(*open);
            open.reset();
        }
    }
    // Speech that lasts to the final chunk has no silent chunk after it to store its span.
    if (open)
        spans.push_back(*open);
    return spans;
}

}
