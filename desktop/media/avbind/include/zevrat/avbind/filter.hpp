#pragma once

// FFmpeg filter graphs: filters found by name, filter contexts added to a
// graph, a parser that joins a textual chain to the graph's open pads, and the
// buffer-source and buffer-sink views that feed and drain it.
//
// Usual order: `Graph` ; `add` the source ("abuffer", "in", its argument
// string) and the sink ("abuffersink", "out", "") ; sink options and frame
// size ; `output("in", 0)`, `input("out", 0)`, `parse("anull")` ; `validate` ;
// frames in through the source, out through the sink. Filter contexts belong
// to their graph and are not used after it goes.

#include <zevrat/avbind/channel_layout.hpp>
#include <zevrat/avbind/error.hpp>
#include <zevrat/avbind/format.hpp>
#include <zevrat/avbind/frame.hpp>

#include <optional>
#include <string_view>

struct AVFilter;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterInOut;

namespace zevrat::avbind::filter {

class Filter {
public:
    explicit Filter(AVFilter const* raw)
        : m_raw(raw)
    {
    }
    AVFilter const* raw() const { return m_raw; }

private:
    AVFilter const* m_raw;
};

std::optional<Filter> find(std::string_view name);

class Context {
public:
    explicit Context(AVFilterContext* raw)
        : m_raw(raw)
    {
    }
    AVFilterContext* raw() const { return m_raw; }

    // Buffer-source view. FFmpeg takes the frame's data and leaves it empty.
    Result<void> add(frame::Frame&);
    // Tells the graph that no more input follows.
    Result<void> flush();

    // Buffer-sink view. Again when no frame is ready yet, Eof after the end.
    Result<void> frame(frame::Frame&);
    // Audio frames drawn from the sink hold `samples` per channel.
    void set_frame_size(unsigned samples);

    // Options of an audio buffer sink. A value the filter refuses leaves it
    // unchanged; the graph's negotiation then shows whether it took.
    void set_sample_format(Sample);
    void set_sample_rate(unsigned rate);
    void set_channel_layout(ChannelLayout const&);

private:
    AVFilterContext* m_raw;
};

class Graph;

// Open pads of a graph that a chain is to be joined to. Its lists are freed
// when it goes or when `parse` has used them.
class Parser {
public:
    Parser(Parser&& other) noexcept;
    Parser& operator=(Parser&&) = delete;
    Parser(Parser const&) = delete;
    ~Parser();

    // Adds the output pad (the chain's input, usually the source) or the
    // input pad (the chain's output, usually the sink) of the filter named
    // `name`; a name not in the graph is InvalidData.
    Result<void> output(std::string_view name, int pad);
    Result<void> input(std::string_view name, int pad);
    // Joins `chain` to the listed pads; both lists are freed either way.
    Result<void> parse(std::string_view chain);

private:
    explicit Parser(Graph& graph)
        : m_graph(&graph)
    {
    }
    friend class Graph;
    Graph* m_graph;
    AVFilterInOut* m_inputs { nullptr };
    AVFilterInOut* m_outputs { nullptr };
};

class Graph {
public:
    Graph();
    Graph(Graph&& other) noexcept;
    Graph& operator=(Graph&& other) noexcept;
    Graph(Graph const&) = delete;
    Graph& operator=(Graph const&) = delete;
    ~Graph();

    AVFilterGraph* raw() const { return m_raw; }
    Result<Context> add(Filter, std::string_view name, std::string_view arguments);
    std::optional<Context> get(std::string_view name) const;
    // A parser whose outputs list holds the pad of `name`.
    Result<Parser> output(std::string_view name, int pad);
    Result<void> validate();

private:
    AVFilterGraph* m_raw;
};

}
