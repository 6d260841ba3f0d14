/*
 * Turns task ids, priorities, errors, affinities and requests into text and, for ids and errors,
 * back into typed values with checks. A TaskError travels as an Error chain of two links: to_error
 * builds it from debug() and display(), and task_error_of reads both texts back, so the three must
 * change together. TaskArgs::hash digests the JSON that a subclass writes, and find_task_kind
 * looks a kind up in a descriptor table.
 */
#include <zevrat/task/blake3.hpp>
#include <zevrat/task/task.hpp>

#include <fmt/format.h>

namespace zevrat::task {

namespace {

    // The cause under a task error's message. Its text names the variant, so
    // the error reads "cancelled: task error Cancelled" and nothing else that
    // fails in this system produces such a chain.
    constexpr std::string_view marker_prefix = "task error ";

    // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable.
    void append_quoted(std::string& out, std::string_view text)
    {
        out.push_back('"');
        for (char c : text) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else
                    out.push_back(c);
            }
        }
        out.push_back('"');
    }

}

Result<TaskRequestId> task_request_id_from_i32(std::int32_t id)
{
    // Zero is accepted; the sign check must come before the cast, which would turn -1 into a huge
    // id.
    if (id < 0)
        return Error(fmt::format("invalid task id: {}", id));
    return static_cast<TaskRequestId>(id);
}

std::string_view priority_name(TaskPriority p)
{
    switch (p) {
    case TaskPriority::Critical: return "Critical";
    case TaskPriority::High: return "High";
    case TaskPriority::Normal: return "Normal";
    case TaskPriority::Low: return "Low";
    case TaskPriority::Background: return "Background";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::string TaskError::display() const
{
    switch (kind) {
    case Kind::Cancelled: return "cancelled";
    case Kind::Busy: return "busy";
    case Kind::Crashed: return "crashed";
    case Kind::Other: return "other " + message;
    }
    return {};
}

std::string TaskError::debug() const
{
    switch (kind) {
    case Kind::Cancelled: return "Cancelled";
    case Kind::Busy: return "Busy";
    case Kind::Crashed: return "Crashed";
    case Kind::Other: {
        std::string out = "Other(";
        append_quoted(out, message);
        out.push_back(')');
        return out;
    }
    }
    return {};
}

Error to_error(TaskError const& error)
{
    // The marker becomes the root cause and the display text the message above it, the order
    // task_error_of expects.
    return Error(std::string(marker_prefix) + error.debug()).context(error.display());
}

std::optional<TaskError> task_error_of(Error const& error)
{
    // Looks at each error together with its direct cause, so contexts added on top are stepped
    // over one by one.
    for (Error const* e = &error; e && e->cause(); e = e->cause()) {
        Error const& marker = *e->cause();
        std::string_view text = marker.message();
        // A marker has to be the root of the chain; a matching text with a cause of its own is
        // passed over.
        if (marker.cause() || !text.starts_with(marker_prefix))
            continue;
        text.remove_prefix(marker_prefix.size());
        // Both links must agree: "task error Busy" under a message other than "busy" is no match.
        for (auto candidate : { TaskError::cancelled(), TaskError::busy(), TaskError::crashed() })
            if (text == candidate.debug() && e->message() == candidate.display())
                return candidate;
        // The message comes from the display text, which is unescaped; 6 is the length of "other
        // ", so "other disk" gives "disk".
        if (text.starts_with("Other(") && e->message().starts_with("other "))
            return TaskError::other(e->message().substr(6));
    }
    return std::nullopt;
}

TaskAffinity TaskAffinity::from_pairs(std::initializer_list<std::pair<std::string, std::string>> pairs)
{
    return from_pairs(std::span(pairs.begin(), pairs.size()));
}

TaskAffinity TaskAffinity::from_pairs(std::span<std::pair<std::string, std::string> const> pairs)
{
    TaskAffinity affinity;
    for (auto const& [key, value] : pairs)
        affinity.m_entries[key] = value;
    return affinity;
}

std::string TaskAffinity::debug() const
{
    std::string out = "{";
    bool first = true;
    for (auto const& [key, value] : m_entries) {
        if (!first)
            out += ", ";
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_quoted(out, value);
    }
    out += "}";
    return out;
}

Result<std::string> TaskArgs::hash() const
{
    std::string text;
    text.reserve(128);
    json::TextSink sink(text);
    write(sink);
    // The sink reports failure through error(), so it is checked before the text is digested.
    if (!sink.error().empty())
        return Error(sink.error());
    return blake3_hex(text);
}

std::string TaskRequest::summary() const
{
    return fmt::format("[kind={}, id={}, priority={}, hash={}]", kind, id, priority_name(priority), hash);
}

// The pointer refers into the caller's rows and lives no longer than they do; an unmatched kind
// gives null.
TaskDescriptor const* find_task_kind(std::span<TaskDescriptor const> rows, std::string_view kind)
{
    for (auto const& row : rows)
        if (row.kind.size() == kind.size() && row.kind == kind)
            return &row;
    return nullptr;
}

}
