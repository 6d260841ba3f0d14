/*
 * Converts scopes to and from their text form and settles the process's own scope from the
 * environment on first use.
 */
#include <zevrat/base/check.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>
#include <zevrat/json/format.hpp>

#include <cstdlib>
#include <string>

namespace zevrat::execution_scope {

std::string_view to_string(ExecutionScope scope)
{
    switch (scope) {
    case ExecutionScope::Prod:
        return "prod";
    case ExecutionScope::Dev:
        return "dev";
    case ExecutionScope::Sidekick:
        return "sidekick";
    }
    return "prod";
}

std::optional<ExecutionScope> from_string(std::string_view text)
{
    // Compares against to_string, so each name is spelled once; a new scope must also join this
    // list to be recognised.
    for (auto scope : { ExecutionScope::Prod, ExecutionScope::Dev, ExecutionScope::Sidekick }) {
        if (text == to_string(scope))
            return scope;
    }
    return std::nullopt;
}

ExecutionScope execution_scope()
{
    // A function-local static is initialised once; concurrent first callers wait.
    static ExecutionScope const scope = [] {
        char const* value = std::getenv("ZEVRAT_EXECUTION_SCOPE");
        if (!value || !json::is_valid_utf8(value))
            return ExecutionScope::Prod;
        // Matching is exact: "dev" gives Dev, while "Dev" matches nothing and goes on to end the
        // process.
        if (auto scope = from_string(value))
            return *scope;
        fatal(std::string("Invalid execution scope: ") + value);
    }();
    return scope;
}

}
