/*
 * Claims a fixed list of resource tags and answers each request for them with a not-found error
 * that names the tag.
 */
#include "process/main/runtime/stand_ins/actors.hpp"

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::process::main::runtime::stand_ins {

TagsHandler::TagsHandler(std::vector<std::string> tags)
    : m_tags(std::move(tags))
{
}

bool TagsHandler::matches(zevrat::window::ResourceRequest const& request) const
{
    // Tags are compared exactly, and an empty list matches nothing.
    return std::find(m_tags.begin(), m_tags.end(), request.tag) != m_tags.end();
}

asio::awaitable<zevrat::window::ResourceAnswer> TagsHandler::handle(zevrat::window::ResourceRequest request)
{
    co_return zevrat::window::ResourceError::not_found(
        fmt::format("{} is not served: its actor is not running", request.tag));
}

}
