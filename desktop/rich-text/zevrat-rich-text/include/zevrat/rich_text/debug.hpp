#pragma once

// Debug text of documents and nodes, for logs and test failures: every
// structure shows its name and its fields in declaration order, absent values
// as None and present ones as Some(...).

#include <zevrat/rich_text/rich_text.hpp>

#include <iosfwd>
#include <string>

namespace zevrat::rich_text {

std::string to_debug_string(TextNode const&);
std::string to_debug_string(InlineNode const&);
std::string to_debug_string(ListItemNode const&);
std::string to_debug_string(BlockNode const&);
std::string to_debug_string(Selection const&);
std::string to_debug_string(RichText const&);

std::ostream& operator<<(std::ostream&, TextNode const&);
std::ostream& operator<<(std::ostream&, BlockNode const&);
std::ostream& operator<<(std::ostream&, RichText const&);

}
