/*
 * Picks each service's base address from an environment variable or a built-in value, and builds
 * the browser's sign-in address on top of the accounts base.
 */
#include "api/urls.hpp"

#include "api/origins.hpp"

#include <zevrat/json/format.hpp>
#include <zevrat/net/percent.hpp>

#include <algorithm>
#include <cstdlib>

namespace zevrat::api {

namespace {

    std::string setting(char const* variable, char const* built_in)
    {
        // `getenv` returns a pointer into the environment, so the value is copied into a string
        // before it is handed out.
        char const* value = std::getenv(variable);
        if (value && json::is_valid_utf8(value))
            return value;
        return built_in;
    }

}

std::string api_base_url()
{
    return setting("ZEVRAT_API_BASE_URL", default_api_base_url);
}

std::string accounts_base_url()
{
    return setting("ZEVRAT_ACCOUNTS_BASE_URL", default_accounts_base_url);
}

std::string site_base_url()
{
    return setting("ZEVRAT_SITE_BASE_URL", default_site_base_url);
}

// The predicate names the bytes to escape. A literal "+" is among them, so a "+" in the result
// stands only for a space: "a b+c" becomes "a+b%2Bc".
std::string form_urlencode(std::string_view text)
{
    // A space is kept here and then written as "+".
    auto out = zevrat::net::percent_encode(text, [](unsigned char c) {
        return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-'
            || c == '.' || c == '_' || c == ' ');
    });
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

std::string accounts_login_url_for(execution_scope::ExecutionScope scope, std::string_view base)
{
    // Encoding the whole target keeps its own query inside `redirectUrl`: "?env=dev" travels as
    // "%3Fenv%3Ddev".
    std::string target(base);
    target += scope == execution_scope::ExecutionScope::Dev ? "/authorize-desktop?env=dev" : "/authorize-desktop";
    return std::string(base) + "/sign-in?redirectUrl=" + form_urlencode(target);
}

std::string accounts_login_url()
{
    // The base is read once, so the page and its target name the same site
    // even if the variable changes meanwhile.
    return accounts_login_url_for(execution_scope::execution_scope(), accounts_base_url());
}

}
