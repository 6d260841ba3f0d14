#pragma once

// A small XML writer with the document layout the interchange files use:
// every tag on a line of its own, two spaces of indentation per enclosing
// element, a text element on one line, an element without content as its
// start tag and its end tag on the next line, no self-closing tags and no
// line break after the last end tag. Text and attribute values escape the
// five XML characters and nothing else.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrat::export_timeline::fcp7 {

class XmlWriter {
public:
    using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

    // The XML declaration and, on the next line, "<!DOCTYPE name>".
    void prologue(std::string_view doctype);
    void start(std::string_view name, Attributes const& attributes = {});
    void end();
    void text_element(std::string_view name, std::string_view text);

    std::string const& text() const { return m_out; }

private:
    void new_line();

    std::string m_out;
    std::vector<std::string> m_open;
};

// `text` with &, <, >, " and ' as entities.
std::string escape(std::string_view text);

}
