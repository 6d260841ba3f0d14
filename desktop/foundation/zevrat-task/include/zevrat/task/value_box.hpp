#pragma once

// A task value as a field of a described message (the task worker's
// messages). Written, it is the value's tagged tree, keys sorted, exactly as
// `tagged_value` gives it. Read, the box keeps the tagged tree; the receiver
// turns it into a value with the registry of its family that it was given
// (`read_with`). So no registry is installed process-wide, and a message
// reads and writes back the same whoever holds it. A box never changes once
// made, so copies of a message share its values.
//
// A value that the receiver's registry cannot read does not fail the message
// around it: `read_with` answers the read error. The receiver then ends
// whatever the value belonged to (a request, a worker) with that error,
// where a message that failed to read as a whole would be dropped and leave
// its request waiting for good. Writing a box that holds an error fails with
// that error's text.

#include <zevrat/json/codec.hpp>
#include <zevrat/task/registry.hpp>

#include <memory>
#include <optional>

namespace zevrat::task {

template<typename Family> class TaskValueBox {
public:
    // Empty: holds no value and reads as the missing-value error.
    TaskValueBox() = default;

    // A value to send, written at once: a value that cannot be written (a
    // path that is not UTF-8) fails here, at the sender, and the message
    // later writes the tree made now.
    static Result<TaskValueBox> written(std::shared_ptr<Family const> value)
    {
        if (!value)
            return Error("Task value is missing");
        ZV_TRY(auto tree, tagged_value(*value));
        TaskValueBox box;
        box.m_value = std::move(value);
        box.m_tree = std::move(tree);
        return box;
    }

    static TaskValueBox unreadable(Error error)
    {
        TaskValueBox box;
        box.m_error = std::move(error);
        return box;
    }

    // A tagged value as it was read, to be turned into a value by its
    // receiver (`read_with`).
    static TaskValueBox read(json::Value tagged)
    {
        TaskValueBox box;
        box.m_tree = std::move(tagged);
        return box;
    }

    // The value of a box made by `written`, or why there is none.
    Result<std::shared_ptr<Family const>> value() const
    {
        if (m_value)
            return m_value;
        if (m_error)
            return *m_error;
        if (m_tree)
            return Error("No registry for these task values");
        return Error("Task value is missing");
    }

    // The value, read from the tagged tree with `registry` when the box was
    // read from a message; a null registry answers "No registry for these
    // task values".
    Result<std::shared_ptr<Family const>> read_with(TaskValueRegistry<Family> const* registry) const
    {
        if (m_value || m_error || !m_tree)
            return value();
        if (!registry)
            return Error("No registry for these task values");
        ZV_TRY(auto read, registry->read(*m_tree));
        return std::shared_ptr<Family const>(std::move(read));
    }

    // The tagged tree (keys sorted) the box is written as; null when the box
    // holds no value.
    json::Value const* tree() const { return m_tree ? &*m_tree : nullptr; }

    // Equal when both are written as the same tagged tree, or both fail with
    // the same text: values read back from a message are new objects.
    bool operator==(TaskValueBox const& other) const
    {
        if (tree() && other.tree())
            return json::to_text(*tree()) == json::to_text(*other.tree());
        if (tree() || other.tree())
            return false;
        return value().error().to_string() == other.value().error().to_string();
    }

private:
    std::shared_ptr<Family const> m_value; // written boxes only
    std::optional<json::Value> m_tree;     // written and read boxes
    std::optional<Error> m_error;
};

using TaskArgsBox = TaskValueBox<TaskArgs>;
using TaskUpdateBox = TaskValueBox<TaskUpdate>;
using TaskResultBox = TaskValueBox<TaskResult>;

}

namespace zevrat::json {

template<typename Family> struct Codec<task::TaskValueBox<Family>> {
    template<typename Src> static bool read(Src& s, task::TaskValueBox<Family>& out)
    {
        Value tagged;
        if (!s.read_parsed_value(tagged))
            return false;
        out = task::TaskValueBox<Family>::read(std::move(tagged));
        return true;
    }
    template<typename Sink> static void write(Sink& k, task::TaskValueBox<Family> const& box)
    {
        if (auto const* tree = box.tree()) {
            k.json(*tree);
            return;
        }
        k.fail(box.value().error().to_string());
        k.json(Value());
    }
    static void debug(DebugWriter& d, task::TaskValueBox<Family> const& box)
    {
        if (auto const* tree = box.tree())
            d.out.append(to_text(*tree));
        else
            debug_string(d.out, box.value().error().to_string());
    }
};

}
