#pragma once

// Where our web services are. Each setting is read from its environment
// variable at every call (nothing caches it) and used unchanged when set: not
// trimmed, not checked, no slash added or removed, so an empty value gives an
// empty base and every request on it fails with the HTTP layer's URL error. A
// value that is not valid UTF-8 counts as unset and gives the built-in one.

#include <zevrat/execution_scope/execution_scope.hpp>

#include <string>
#include <string_view>

namespace zevrat::api {

// The base of every web API request: ZEVRAT_API_BASE_URL, else the built-in.
std::string api_base_url();

// The base of the accounts web site: ZEVRAT_ACCOUNTS_BASE_URL, else the
// built-in.
std::string accounts_base_url();

// The base of our web site (release document, update page):
// ZEVRAT_SITE_BASE_URL, else the built-in.
std::string site_base_url();

// The sign-in page the browser opens to start a login, for this process's
// execution scope. Cannot fail.
std::string accounts_login_url();

// The same for a given scope and accounts base: `base` + "/sign-in?redirectUrl="
// + the form-encoded authorisation target (`base` + "/authorize-desktop",
// with "?env=dev" in the dev scope).
std::string accounts_login_url_for(execution_scope::ExecutionScope scope, std::string_view base);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" kept,
// a space as "+", every other byte as "%XX" (upper-case hexadecimal).
std::string form_urlencode(std::string_view text);

}
