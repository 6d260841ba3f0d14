#pragma once

// Login tokens never reach a log. The account's sign-in hands its one-time
// token back as ".../account/authorize/<token>", and that text can arrive
// anywhere an argument or a path is logged: as a deep link, or, spelt so that
// it is no link ("ZEVRAT://...", "zevrat:account/..."), as a project path
// that is then opened, normalised and quoted in errors. The facade therefore
// passes every record through this before any sink sees it.

#include <optional>
#include <string>
#include <string_view>

namespace zevrat {

// `text` with whatever follows "account/authorize/" (any case, "/" or "\"
// between the words, also "?" or "#" after them) up to the next blank,
// quote or control character written as "<redacted>"; nothing when `text`
// holds no such token. The words and what stands between and after them are
// matched with percent-escapes decoded (up to three times over), so
// "account%2Fauthorize%2F<token>" and "%5C" for "\" are caught as well; the
// token is cut where the text as written has a blank, quote or control.
std::optional<std::string> redact_login_tokens(std::string_view text);

}
