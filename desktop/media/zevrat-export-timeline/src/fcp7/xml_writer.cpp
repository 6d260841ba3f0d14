/*
 * Builds an XML document in one string, with a stack of open element names that gives both the
 * indentation and the name for each end tag. Each start needs a matching end, and the prologue
 * belongs before the first element.
 */
#include "fcp7/xml_writer.hpp"

namespace zevrat::export_timeline::fcp7 {

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void XmlWriter::prologue(std::string_view doctype)
{
    m_out += R"(<?xml version="1.0" encoding="UTF-8"?>)";
    m_out += "\n<!DOCTYPE ";
    m_out += doctype;
    m_out += '>';
}

void XmlWriter::new_line()
{
    // The break goes before a line, not after it, so the text ends without one.
    if (!m_out.empty())
        m_out += '\n';
    m_out.append(2 * m_open.size(), ' ');
}

void XmlWriter::start(std::string_view name, Attributes const& attributes)
{
    new_line();
    m_out += '<';
    m_out += name;
    for (auto const& [key, value] : attributes) {
        m_out += ' ';
        m_out += key;
        m_out += "=\"";
        m_out += escape(value);
        m_out += '"';
    }
    m_out += '>';
    // Pushed after the tag is written, so only the content is indented deeper.
    m_open.emplace_back(name);
}

void XmlWriter::end()
{
    // An element must be open here. Popping before new_line puts the end tag at the depth of its
    // start tag.
    auto name = std::move(m_open.back());
    m_open.pop_back();
    new_line();
    m_out += "</";
    m_out += name;
    m_out += '>';
}

void XmlWriter::text_element(std::string_view name, std::string_view text)
{
    new_line();
    m_out += '<';
    m_out += name;
    m_out += '>';
    m_out += escape(text);
    m_out += "</";
    m_out += name;
    m_out += '>';
}

}
