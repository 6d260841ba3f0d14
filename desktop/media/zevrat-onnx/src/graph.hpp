#pragma once

// The model as the loader reads it, free of protobuf types so that only the
// loader's source includes protobuf's headers: the graph's nodes in file
// order, its declared inputs and outputs, its constants, and the subgraphs of
// `If` nodes as attributes.

#include <zevrat/base/result.hpp>
#include <zevrat/onnx/session.hpp>
#include <zevrat/onnx/tensor.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zevrat::onnx::detail {

struct Graph;

struct Attribute {
    enum class Kind : std::uint8_t { Int, Float, String, Ints, Floats, Strings, Tensor, Graph, Other };
    std::string name;
    Kind kind { Kind::Other };
    std::int64_t i { 0 };
    float f { 0 };
    std::string s;
    std::vector<std::int64_t> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;
    Tensor t;
    std::shared_ptr<Graph const> g;
};

struct Node {
    std::string op_type;
    std::string domain;
    std::string name;
    // An optional input left out is an empty name.
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<Attribute> attributes;

    Attribute const* attribute(std::string_view attribute_name) const;
};

struct Graph {
    std::vector<Node> nodes;
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;
    std::vector<std::pair<std::string, Tensor>> initializers;
};

struct Model {
    Graph graph;
};

Result<Model> parse_model(std::span<std::byte const> bytes);
Result<std::vector<std::byte>> read_file_bytes(std::filesystem::path const& path);

}
