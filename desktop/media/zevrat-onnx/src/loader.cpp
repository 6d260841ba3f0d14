// The one source that includes protobuf's and ONNX's generated headers: it
// turns a ModelProto or a TensorProto into the interpreter's own types.

#include "graph.hpp"
#include "kernel.hpp"

#include <onnx/onnx_pb.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace zevrat::onnx {

namespace detail {

    namespace {

        // Tensors and declared values share this mapping, so a type refused here is refused in
        // both places. Supporting another type takes a case here and a matching one in the switch
        // of convert_tensor, which picks the reader for the data.
        Result<ElementType> element_type(int data_type)
        {
            switch (data_type) {
            case ::onnx::TensorProto::FLOAT:
                return ElementType::Float;
            case ::onnx::TensorProto::INT64:
                return ElementType::Int64;
            case ::onnx::TensorProto::INT32:
                return ElementType::Int32;
            case ::onnx::TensorProto::BOOL:
                return ElementType::Bool;
            default:
                break;
            }
            // protobuf's descriptor turns the number into its ONNX name for the message. A number
            // the schema doesn't define gives a null value, and the bare number is printed
            // instead.
            auto const* descriptor = ::onnx::TensorProto::DataType_descriptor();
            auto const* value = descriptor->FindValueByNumber(data_type);
            return Error(
                fmt::format("Unsupported element type: {}", value ? value->name() : std::to_string(data_type)));
        }

        // The elements of a tensor either sit little-endian in raw_data or in
        // the typed repeated field of their kind (booleans and 32-bit integers
        // in int32_data).
        template<typename T, typename Repeated>
        Result<void> fill(Tensor& tensor, ::onnx::TensorProto const& proto, Repeated const& repeated)
        {
            // The tensor must already have its final shape and an element type that matches T: its
            // size is what the file's data is measured against in both branches below.
            auto out = tensor.mutable_values<T>();
            if (proto.has_raw_data()) {
                auto const& raw = proto.raw_data();
                // Compared in bytes, not elements: a float tensor of shape {2, 3} needs exactly
                // 24. The equality also keeps the memcpy below within the tensor's storage.
                if (raw.size() != tensor.byte_size())
                    return Error(fmt::format("Tensor '{}' holds {} bytes of data for shape {}", proto.name(),
                        raw.size(), shape_text(tensor.shape())));
                // The bytes are copied without swapping, which gives the right values on a
                // little-endian host.
                std::memcpy(out.data(), raw.data(), raw.size());
                return {};
            }
            // The loop below indexes the field by the tensor's own count, so the two must agree
            // first. A tensor with neither kind of data ends up here with 0 values and passes only
            // if its shape has no elements.
            if (static_cast<std::size_t>(repeated.size()) != out.size())
                return Error(fmt::format("Tensor '{}' holds {} values for shape {}", proto.name(), repeated.size(),
                    shape_text(tensor.shape())));
            // The cast matters for booleans, which arrive as 32-bit integers: 0 becomes false and
            // any other value true. The index fits an int because it stays below repeated.size(),
            // which is one.
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<T>(repeated[static_cast<int>(i)]);
            return {};
        }

        Result<Tensor> convert_tensor(::onnx::TensorProto const& proto)
        {
            // Checked before anything else, since such a tensor carries its data elsewhere and
            // would otherwise be reported with a misleading size mismatch.
            if (proto.data_location() == ::onnx::TensorProto::EXTERNAL)
                return Error(fmt::format(
                    "Tensor '{}' keeps its data in an external file, which is not supported", proto.name()));
            ZV_TRY(auto type, element_type(proto.data_type()), fmt::format("Failed to read tensor '{}'", proto.name()));
            Shape shape(proto.dims().begin(), proto.dims().end());
            // The dimensions come straight from the file, so they are checked before zeros()
            // allocates storage for them. The check also has to precede the move of the shape on
            // the next line.
            ZV_TRY_VOID(checked_element_count(shape), fmt::format("Failed to read tensor '{}'", proto.name()));
            Tensor tensor = Tensor::zeros(type, std::move(shape));
            Result<void> filled;
            // The type chooses both T and the typed field to fall back on. Int32 and Bool read the
            // same int32_data and differ only in T.
            switch (type) {
            case ElementType::Float:
                filled = fill<float>(tensor, proto, proto.float_data());
                break;
            case ElementType::Int64:
                filled = fill<std::int64_t>(tensor, proto, proto.int64_data());
                break;
            case ElementType::Int32:
                filled = fill<std::int32_t>(tensor, proto, proto.int32_data());
                break;
            case ElementType::Bool:
                filled = fill<bool>(tensor, proto, proto.int32_data());
                break;
            }
            // The messages from fill already name the tensor, so no context is added here.
            if (!filled)
                return std::move(filled).error();
            return tensor;
        }

        // Declared inputs and outputs of the main graph must be tensors of a
        // known element type; a subgraph's may leave their types out, and the
        // interpreter never reads them.
        Result<ValueInfo> convert_value_info(::onnx::ValueInfoProto const& proto, bool typed)
        {
            ValueInfo info;
            info.name = proto.name();
            // An untyped value returns with only its name set; its type and shape keep their
            // defaults, so they say nothing about the subgraph's value.
            if (!typed)
                return info;
            if (!proto.type().has_tensor_type())
                return Error(fmt::format("Value '{}' is not a tensor, which is not supported", proto.name()));
            auto const& tensor_type = proto.type().tensor_type();
            ZV_TRY(info.type, element_type(tensor_type.elem_type()),
                fmt::format("Failed to read value '{}'", proto.name()));
            // A value without a shape leaves info.shape untouched, whereas a scalar has a shape
            // with no dimensions and assigns an empty list. The two cases stay distinct in the
            // file's terms: unknown rank against rank 0.
            if (tensor_type.has_shape()) {
                std::vector<std::optional<std::int64_t>> dims;
                for (auto const& dim : tensor_type.shape().dim()) {
                    // A dimension may be a number, a symbolic name or nothing at all; the last two
                    // both become nullopt. A shape [batch, 80, 1] is stored as {nullopt, 80, 1},
                    // so the name is lost but the position is kept.
                    if (dim.has_dim_value())
                        dims.emplace_back(dim.dim_value());
                    else
                        dims.emplace_back(std::nullopt);
                }
                info.shape = std::move(dims);
            }
            return info;
        }

        // Declared ahead because the two converters call each other: a graph's nodes hold
        // attributes, and an attribute may hold a graph. The recursion goes as deep as the
        // subgraphs are nested.
        Result<Graph> convert_graph(::onnx::GraphProto const& proto, bool main_graph);

        Result<Attribute> convert_attribute(::onnx::AttributeProto const& proto)
        {
            Attribute attribute;
            attribute.name = proto.name();
            // The kind records which one of the value fields was filled; the others keep their
            // defaults, so a reader has to look at the kind first.
            switch (proto.type()) {
            case ::onnx::AttributeProto::INT:
                attribute.kind = Attribute::Kind::Int;
                attribute.i = proto.i();
                break;
            case ::onnx::AttributeProto::FLOAT:
                attribute.kind = Attribute::Kind::Float;
                attribute.f = proto.f();
                break;
            case ::onnx::AttributeProto::STRING:
                attribute.kind = Attribute::Kind::String;
                attribute.s = proto.s();
                break;
            case ::onnx::AttributeProto::INTS:
                attribute.kind = Attribute::Kind::Ints;
                attribute.ints.assign(proto.ints().begin(), proto.ints().end());
                break;
            case ::onnx::AttributeProto::FLOATS:
                attribute.kind = Attribute::Kind::Floats;
                attribute.floats.assign(proto.floats().begin(), proto.floats().end());
                break;
            case ::onnx::AttributeProto::STRINGS:
                attribute.kind = Attribute::Kind::Strings;
                attribute.strings.assign(proto.strings().begin(), proto.strings().end());
                break;
            case ::onnx::AttributeProto::TENSOR: {
                attribute.kind = Attribute::Kind::Tensor;
                ZV_TRY(attribute.t, convert_tensor(proto.t()));
                break;
            }
            // The braces are needed: the macro declares `graph` in this scope, and C++ does not
            // let a later case label jump past an initialized variable.
            case ::onnx::AttributeProto::GRAPH: {
                attribute.kind = Attribute::Kind::Graph;
                ZV_TRY(auto graph, convert_graph(proto.g(), false),
                    fmt::format("Failed to read subgraph '{}'", proto.name()));
                // The subgraph is held as const behind a shared pointer, so holders of that
                // pointer share one graph that none of them can change through it.
                attribute.g = std::make_shared<Graph const>(std::move(graph));
                break;
            }
            default:
                // A kind without a case doesn't fail the load. The attribute stays in its node
                // under its name, marked Other and without a value.
                attribute.kind = Attribute::Kind::Other;
                break;
            }
            return attribute;
        }

        Result<Graph> convert_graph(::onnx::GraphProto const& proto, bool main_graph)
        {
            Graph graph;
            // Initializers are converted before the inputs because the input loop searches this
            // list to tell constants from real inputs.
            for (auto const& initializer : proto.initializer()) {
                ZV_TRY(auto tensor, convert_tensor(initializer));
                graph.initializers.emplace_back(initializer.name(), std::move(tensor));
            }
            if (proto.sparse_initializer_size() > 0)
                return Error("Sparse initializers are not supported");
            for (auto const& input : proto.input()) {
                // Older exporters also list the initializers among the inputs,
                // as inputs a caller may override; the interpreter keeps them
                // constant.
                bool const is_initializer = std::any_of(graph.initializers.begin(), graph.initializers.end(),
                    [&](auto const& initializer) { return initializer.first == input.name(); });
                // With inputs x and w and an initializer w, graph.inputs ends up holding x alone.
                // Positions in it can therefore differ from those in the file's own input list.
                if (is_initializer)
                    continue;
                // Only the main graph passes true here, so a missing or unsupported type is an
                // error there and ignored in a subgraph.
                ZV_TRY(auto info, convert_value_info(input, main_graph));
                graph.inputs.push_back(std::move(info));
            }
            for (auto const& output : proto.output()) {
                ZV_TRY(auto info, convert_value_info(output, main_graph));
                graph.outputs.push_back(std::move(info));
            }
            for (auto const& node_proto : proto.node()) {
                Node node;
                node.op_type = node_proto.op_type();
                node.domain = node_proto.domain();
                node.name = node_proto.name();
                // The names are copied in order and none is dropped, because an operator
                // recognizes its inputs and outputs by position.
                node.inputs.assign(node_proto.input().begin(), node_proto.input().end());
                node.outputs.assign(node_proto.output().begin(), node_proto.output().end());
                for (auto const& attribute_proto : node_proto.attribute()) {
                    // Context is added at each level, so an error deep inside a subgraph names the
                    // attribute and node that lead to it.
                    ZV_TRY(auto attribute, convert_attribute(attribute_proto),
                        fmt::format("Failed to read attribute '{}' of node '{}' ({})", attribute_proto.name(),
                            node.name, node.op_type));
                    node.attributes.push_back(std::move(attribute));
                }
                // Nodes keep the order of the file, which ONNX requires to be topological: a node
                // comes after those whose results it uses.
                graph.nodes.push_back(std::move(node));
            }
            return graph;
        }

    }

    // Returns the first attribute of that name, or null if the node has none. The pointer refers
    // into `attributes` and is invalidated when that vector reallocates or the node goes away.
    // Only the name is compared, so the caller still has to check the kind.
    Attribute const* Node::attribute(std::string_view attribute_name) const
    {
        for (auto const& attribute : attributes) {
            if (attribute.name == attribute_name)
                return &attribute;
        }
        return nullptr;
    }

    Result<std::vector<std::byte>> read_file_bytes(std::filesystem::path const& path)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return Error(fmt::format("Cannot open {}", path.string()));
        // The size is found by seeking to the end; tellg gives -1 on failure, which must be caught
        // before the cast to an unsigned size. The second seek goes back to the start for the
        // read.
        file.seekg(0, std::ios::end);
        auto const size = file.tellg();
        if (size < 0)
            return Error(fmt::format("Cannot read {}", path.string()));
        std::vector<std::byte> bytes(static_cast<std::size_t>(size));
        file.seekg(0);
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A read that ends short of the measured size sets the stream's fail state, so a partly
        // filled buffer is never returned. An empty file gives an empty vector.
        if (!file)
            return Error(fmt::format("Cannot read {}", path.string()));
        return bytes;
    }

    Result<Model> parse_model(std::span<std::byte const> bytes)
    {
        // ParseFromArray takes its length as an int, so a size above 2147483647 would not survive
        // the cast below.
        if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return Error("The model is larger than 2 GB");
        ::onnx::ModelProto proto;
        if (!proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            return Error("Not an ONNX model");
        Model model;
        // The protobuf message lives only until this function returns, so the conversion has to
        // copy out whatever the model keeps.
        ZV_TRY(model.graph, convert_graph(proto.graph(), true));
        return model;
    }

}

Result<NamedTensorFile> read_tensor_file(std::filesystem::path const& path)
{
    // Built once up front, so failures in reading, parsing and converting all carry the same path.
    auto const context = fmt::format("Failed to read tensor file: {}", path.string());
    ZV_TRY(auto bytes, detail::read_file_bytes(path), context);
    ::onnx::TensorProto proto;
    if (!proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return Error("Not a serialized tensor").context(context);
    ZV_TRY(auto tensor, detail::convert_tensor(proto), context);
    // The name stored inside the tensor is returned with it, independent of the name of the file.
    return NamedTensorFile { proto.name(), std::move(tensor) };
}

}
