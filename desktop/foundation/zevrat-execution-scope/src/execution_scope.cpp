#include <zevrat/base/check.hpp>
#include <zevrat/execution_scope/execution_scope.hpp>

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
    for (auto scope : { ExecutionScope::Prod, ExecutionScope::Dev, ExecutionScope::Sidekick }) {
        if (text == to_string(scope))
            return scope;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text)
{
    size_t i = 0;
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    while (i < text.size()) {
        unsigned char c = bytes[i];
        size_t length;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        static constexpr uint32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

ExecutionScope execution_scope()
{
    // A function-local static is initialised once; concurrent first callers wait.
    static ExecutionScope const scope = [] {
        char const* value = std::getenv("ZEVRAT_EXECUTION_SCOPE");
        if (!value || !is_valid_utf8(value))
            return ExecutionScope::Prod;
        if (auto scope = from_string(value))
            return *scope;
        fatal(std::string("Invalid execution scope: ") + value);
    }();
    return scope;
}

}
