#pragma once

// An interpreter of ONNX models of our own: a model file is read once into a
// plan of kernels, which `run` then executes on the caller's thread, node
// after node, with no thread of its own and no lock.
//
// It knows the operators of the networks we ship (the voice-activity model and
// its kind) on 32-bit float, 64-bit and 32-bit integer and boolean tensors; a
// model that uses any other operator, or an attribute or element type a
// kernel does not implement, fails to load with an error naming it, so a
// model never fails half-way through a run for want of a kernel.

#include <zevrat/base/result.hpp>
#include <zevrat/onnx/tensor.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::onnx {

// A declared input or output of the model. A dimension the model leaves free
// (a named or absent one) is nullopt; `shape` is nullopt when the model
// declares no shape at all.
struct ValueInfo {
    std::string name;
    ElementType type { ElementType::Float };
    std::optional<std::vector<std::optional<std::int64_t>>> shape;
};

struct NamedTensor {
    std::string_view name;
    Tensor tensor;
};

struct SessionPlan;

// Owned by one caller at a time: `run` changes nothing the next run sees, but
// it is not safe to call from two threads at once.
class Session {
public:
    // Reads and checks the model: its graph, its constants and a kernel for
    // every node, in the subgraphs of `If` too. Errors: "Failed to read model
    // file: <path>" (missing, unreadable or not a model), "Unsupported operator:
    // <type>" and the kernels' own texts for attributes they do not implement.
    static Result<Session> create(std::filesystem::path const& model_path);
    // The same from the file's bytes.
    static Result<Session> from_bytes(std::span<std::byte const> model);

    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    std::vector<ValueInfo> const& inputs() const;
    std::vector<ValueInfo> const& outputs() const;

    // Runs the model once. Every declared input must be given, by name and in
    // any order, with the declared element type and rank and every fixed
    // dimension; a rank-0 declaration also takes a one-element tensor of rank 1,
    // as other runtimes do. Returns the outputs named in `output_names`, in
    // that order; an empty list asks for every declared output, in the model's
    // order. Errors name the input or the node that failed.
    Result<std::vector<Tensor>> run(
        std::span<NamedTensor const> inputs, std::span<std::string const> output_names = {});

private:
    explicit Session(std::unique_ptr<SessionPlan>);

    std::unique_ptr<SessionPlan> m_plan;
};

// The operator types a model may use, sorted.
std::vector<std::string_view> supported_operators();

// Reads a serialized TensorProto, the form of ONNX's test data files
// (`input_0.pb`, `output_0.pb`), as a tensor and the name it carries (empty if
// none). Element types other than the four above are an error naming the type.
struct NamedTensorFile {
    std::string name;
    Tensor tensor;
};
Result<NamedTensorFile> read_tensor_file(std::filesystem::path const& path);

}
