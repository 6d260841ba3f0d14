/*
 * Builds an FFmpeg filter graph and passes frames through it. Filters are added by instance name,
 * a parser collects the open pads and links them through a textual chain, and `validate`
 * configures the result; after that, frames go in at a source context and come out at a sink
 * context. The graph owns its filters, so contexts are mere handles that end with it, while a
 * parser owns its pad lists until `parse` uses them up.
 */
#include <zevrat/avbind/filter.hpp>
#include <zevrat/avbind/util.hpp>

#include <zevrat/base/check.hpp>

#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace zevrat::avbind::filter {

std::optional<Filter> find(std::string_view name)
{
    auto c_name = c_text(name);
    if (!c_name)
        return std::nullopt;
    AVFilter const* raw = avfilter_get_by_name(c_name->c_str());
    return raw ? std::optional<Filter>(Filter(raw)) : std::nullopt;
}

// Context

Result<void> Context::add(frame::Frame& frame)
{
    // On success the graph takes over the references of a reference-counted frame and resets it,
    // so the caller must not expect the picture or samples to remain in `frame`.
    int const result = av_buffersrc_add_frame(m_raw, frame.raw());
    return result == 0 ? Result<void>() : Result<void>(Error::from(result));
}

Result<void> Context::flush()
{
    // A null frame marks the end of the stream, letting filters give out what they still hold.
    int const result = av_buffersrc_add_frame(m_raw, nullptr);
    return result == 0 ? Result<void>() : Result<void>(Error::from(result));
}

Result<void> Context::frame(frame::Frame& frame)
{
    return check(av_buffersink_get_frame(m_raw, frame.raw()));
}

void Context::set_frame_size(unsigned samples)
{
    // FFmpeg keeps this on the sink's input link, so the sink must already be linked into the
    // graph.
    av_buffersink_set_frame_size(m_raw, samples);
}

void Context::set_sample_format(Sample format)
{
    // The option is a binary list of 32-bit formats; passing exactly one value limits the sink to
    // that format.
    std::int32_t const value = to_ffmpeg(format);
    (void)av_opt_set_bin(m_raw, "sample_fmts", reinterpret_cast<std::uint8_t const*>(&value), sizeof value,
        AV_OPT_SEARCH_CHILDREN);
}

void Context::set_sample_rate(unsigned rate)
{
    std::int64_t const value = rate;
    // The sink keeps its rates as a list of plain ints; the eight bytes of a
    // 64-bit value would be read as two rates, the second being 0.
    std::int32_t const narrow = static_cast<std::int32_t>(value);
    (void)av_opt_set_bin(m_raw, "sample_rates", reinterpret_cast<std::uint8_t const*>(&narrow), sizeof narrow,
        AV_OPT_SEARCH_CHILDREN);
}

void Context::set_channel_layout(ChannelLayout const& layout)
{
    // Our FFmpeg takes the sink's layouts as text ("stereo|mono"), not as
    // binary layout records.
    auto description = layout.description();
    // Without a description the option stays untouched and the sink's layouts are not restricted
    // here.
    if (description)
        (void)av_opt_set(m_raw, "ch_layouts", description->c_str(), AV_OPT_SEARCH_CHILDREN);
}

// Parser

namespace {

    // A new list entry for the pad `pad` of the filter `name` of `graph`.
    Result<AVFilterInOut*> entry(AVFilterGraph* graph, std::string_view name, int pad)
    {
        ZV_TRY(auto c_name, c_text(name));
        // The pad's filter must already be in the graph under this name, which also serves as the
        // label in the chain.
        AVFilterContext* context = avfilter_graph_get_filter(graph, c_name.c_str());
        if (!context)
            return Error::of(ErrorKind::InvalidData);
        AVFilterInOut* inout = avfilter_inout_alloc();
        if (!inout)
            fatal("out of memory");
        // The entry needs its own copy from FFmpeg's allocator, because avfilter_inout_free frees
        // the name with the entry.
        inout->name = av_strdup(c_name.c_str());
        inout->filter_ctx = context;
        inout->pad_idx = pad;
        inout->next = nullptr;
        return inout;
    }

    void append(AVFilterInOut*& list, AVFilterInOut* inout)
    {
        // Walks the links rather than the entries, so an empty list needs no special case: `end`
        // then points at `list` itself.
        AVFilterInOut** end = &list;
        while (*end)
            end = &(*end)->next;
        *end = inout;
    }

}

// Both lists are taken from `other`, whose destructor then frees nothing. The graph is only
// pointed to and must outlive the parser.
Parser::Parser(Parser&& other) noexcept
    : m_graph(other.m_graph)
    , m_inputs(std::exchange(other.m_inputs, nullptr))
    , m_outputs(std::exchange(other.m_outputs, nullptr))
{
}

Parser::~Parser()
{
    avfilter_inout_free(&m_inputs);
    avfilter_inout_free(&m_outputs);
}

// Registers an open output of a filter already in the graph, which feeds the chain. With a source
// named "in" and a sink named "out", `output("in", 0)` and `input("out", 0)` let "[in]...[out]"
// run from one to the other.
Result<void> Parser::output(std::string_view name, int pad)
{
    ZV_TRY(auto inout, entry(m_graph->raw(), name, pad));
    append(m_outputs, inout);
    return {};
}

Result<void> Parser::input(std::string_view name, int pad)
{
    ZV_TRY(auto inout, entry(m_graph->raw(), name, pad));
    append(m_inputs, inout);
    return {};
}

Result<void> Parser::parse(std::string_view chain)
{
    auto c_chain = c_text(chain);
    // FFmpeg updates both lists to the pads left unlinked. A chain holding a NUL is not parsed,
    // but its error code takes the same path, so the lists are freed either way and the parser
    // ends up empty.
    int result = c_chain ? avfilter_graph_parse_ptr(m_graph->raw(), c_chain->c_str(), &m_inputs, &m_outputs, nullptr)
                         : c_chain.error().code();
    avfilter_inout_free(&m_inputs);
    avfilter_inout_free(&m_outputs);
    return check(result);
}

// Graph

Graph::Graph()
    : m_raw(avfilter_graph_alloc())
{
    if (!m_raw)
        fatal("out of memory");
}

Graph::Graph(Graph&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
{
}

Graph& Graph::operator=(Graph&& other) noexcept
{
    if (this != &other) {
        // Frees the old graph with all its filters; contexts obtained from it become invalid.
        avfilter_graph_free(&m_raw);
        m_raw = std::exchange(other.m_raw, nullptr);
    }
    return *this;
}

Graph::~Graph()
{
    avfilter_graph_free(&m_raw);
}

Result<Context> Graph::add(Filter filter, std::string_view name, std::string_view arguments)
{
    // Both texts are checked before anything is created, so a NUL in either leaves the graph
    // unchanged.
    ZV_TRY(auto c_name, c_text(name));
    ZV_TRY(auto c_arguments, c_text(arguments));
    AVFilterContext* context = nullptr;
    ZV_TRY_VOID(check(avfilter_graph_create_filter(
        &context, filter.raw(), c_name.c_str(), c_arguments.c_str(), nullptr, m_raw)));
    return Context(context);
}

std::optional<Context> Graph::get(std::string_view name) const
{
    auto c_name = c_text(name);
    if (!c_name)
        return std::nullopt;
    AVFilterContext* context = avfilter_graph_get_filter(m_raw, c_name->c_str());
    return context ? std::optional<Context>(Context(context)) : std::nullopt;
}

// Starts a parser with its first open output; further pads are added on the returned parser before
// `parse`.
Result<Parser> Graph::output(std::string_view name, int pad)
{
    Parser parser(*this);
    ZV_TRY_VOID(parser.output(name, pad));
    return parser;
}

// Checks the links and negotiates formats across the whole graph, so it belongs after parsing and
// before the first frame.
Result<void> Graph::validate()
{
    int const result = avfilter_graph_config(m_raw, nullptr);
    return result == 0 ? Result<void>() : Result<void>(Error::from(result));
}

}
