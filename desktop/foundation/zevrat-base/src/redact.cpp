#include <zevrat/base/redact.hpp>

namespace zevrat {

namespace {

    constexpr std::string_view account = "account";
    constexpr std::string_view authorize = "authorize";

    char lower(char c)
    {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }

    // Whether `word` (lower case) stands at `at`, in any case.
    bool word_at(std::string_view text, std::size_t at, std::string_view word)
    {
        if (at + word.size() > text.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (lower(text[at + i]) != word[i])
                return false;
        return true;
    }

    bool separator(char c)
    {
        return c == '/' || c == '\\';
    }

    bool ends_token(char c)
    {
        return c == ' ' || c == '"' || c == '\'' || c == '`' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    }

}

std::optional<std::string> redact_login_tokens(std::string_view text)
{
    std::optional<std::string> out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at + authorize.size() <= text.size(); ++at) {
        if (lower(text[at]) != 'a' || !word_at(text, at, authorize))
            continue;
        std::size_t before = at;
        while (before > 0 && separator(text[before - 1]))
            --before;
        if (before == at || before < account.size() || !word_at(text, before - account.size(), account))
            continue;
        std::size_t start = at + authorize.size();
        while (start < text.size() && (separator(text[start]) || text[start] == '?' || text[start] == '#'))
            ++start;
        std::size_t end = start;
        while (end < text.size() && !ends_token(text[end]))
            ++end;
        // "authorized", or "authorize" with nothing after it: no token.
        if (start == at + authorize.size() || end == start)
            continue;
        if (!out)
            out.emplace();
        out->append(text.substr(copied, start - copied));
        out->append("<redacted>");
        copied = end;
        at = end - 1;
    }
    if (out)
        out->append(text.substr(copied));
    return out;
}

}
