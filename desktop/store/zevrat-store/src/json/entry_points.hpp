#pragma once

// The definitions behind <zevrat/store/json.hpp>. Each source file of this
// folder instantiates one operation (one reading road, one writer) for every
// type: the codecs of the whole tree are instantiated once per operation, and
// the operations compile in parallel.

#include <zevrat/store/json.hpp>
#include <zevrat/store/store_json.hpp>

namespace zevrat::store {

template<typename T> Result<T> store_from_text(std::string_view text)
{
    return json::from_text<T>(text);
}

template<typename T> Result<T> store_from_value(json::Value value)
{
    return json::from_value<T>(std::move(value));
}

template<typename T> Result<T> store_from_buffered(json::Value value)
{
    return json::from_buffered<T>(std::move(value));
}

template<typename T> std::string store_to_text(T const& value)
{
    return json::to_text(value);
}

template<typename T> json::Value store_to_value(T const& value)
{
    return json::to_value(value);
}

template<typename T> std::string store_to_pretty_text(T const& value)
{
    return json::to_pretty_text(value);
}

template<typename T> std::string store_debug_text(T const& value)
{
    return json::debug_text(value);
}

template<typename T> std::string store_debug_text_alternate(T const& value)
{
    return json::debug_text_alternate(value);
}

}
