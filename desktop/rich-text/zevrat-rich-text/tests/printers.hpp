#pragma once

// Test failures show documents in their debug text; `text` builds a plain
// text node for the cases.

#include <zevrat/json/json.hpp>
#include <zevrat/rich_text/rich_text.hpp>

#include <ostream>
#include <string>

namespace zevrat::rich_text {

inline void PrintTo(RichText const& document, std::ostream* out)
{
    *out << json::debug_text(document);
}
inline void PrintTo(BlockNode const& block, std::ostream* out)
{
    *out << json::debug_text(block);
}
inline void PrintTo(TextNode const& node, std::ostream* out)
{
    *out << json::debug_text(node);
}

}

namespace zevrat::rich_text_tests {

inline rich_text::TextNode text(std::string value)
{
    return rich_text::TextNode { std::move(value) };
}

}
