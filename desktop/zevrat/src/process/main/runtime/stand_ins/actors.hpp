#pragma once

// What answers the resource tags of an actor that could not start (its folder
// or service missing), so the pages get a plain 404 instead of no answer.

#include <zevrat/window/resource.hpp>

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

namespace zevrat::process::main::runtime::stand_ins {

// The resource handler of tags whose actor is not running: it claims them so
// no later handler does, and answers each request 404 "<tag> is not
// served: its actor is not running".
class TagsHandler final : public zevrat::window::ResourceHandler {
public:
    explicit TagsHandler(std::vector<std::string> tags);
    bool matches(zevrat::window::ResourceRequest const& request) const override;
    asio::awaitable<zevrat::window::ResourceAnswer> handle(zevrat::window::ResourceRequest request) override;

private:
    std::vector<std::string> m_tags;
};

}
