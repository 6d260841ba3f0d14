#include <zevrat/base/redact.hpp>

#include <vector>

namespace zevrat {

namespace {

    constexpr std::string_view account = "account";
    constexpr std::string_view authorize = "authorize";
    // Percent-escapes are decoded this many times over, so "%252F" reads as
    // "/" too; each round is one pass over the text.
    constexpr int decode_rounds = 3;

    char lower(char c)
    {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }

    int hex_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = lower(c);
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    bool separator(char c)
    {
        return c == '/' || c == '\\';
    }

    bool ends_token(char c)
    {
        return c == ' ' || c == '"' || c == '\'' || c == '`' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    }

    // The text with its percent-escapes decoded, where each decoded character
    // remembers where its spelling begins in the original; a character's
    // spelling ends where the next one's begins. Without a "%" in the text the
    // view is the text itself and no table is kept.
    class DecodedView {
    public:
        explicit DecodedView(std::string_view text)
            : m_text(text)
        {
            if (text.find('%') == std::string_view::npos)
                return;
            m_decoded.assign(text);
            m_begins.resize(text.size() + 1);
            for (std::size_t i = 0; i <= text.size(); ++i)
                m_begins[i] = i;
            for (int round = 0; round < decode_rounds && decode_once(); ++round) { }
        }

        std::string_view chars() const { return m_begins.empty() ? m_text : std::string_view(m_decoded); }
        // Where the spelling of the character at `at` (or the end) begins.
        std::size_t origin(std::size_t at) const { return m_begins.empty() ? at : m_begins[at]; }

    private:
        bool decode_once()
        {
            std::string decoded;
            std::vector<std::size_t> begins;
            bool changed = false;
            for (std::size_t i = 0; i < m_decoded.size(); ++i) {
                begins.push_back(m_begins[i]);
                int high = 0, low = 0;
                if (m_decoded[i] == '%' && i + 2 < m_decoded.size()
                    && (high = hex_value(m_decoded[i + 1])) >= 0 && (low = hex_value(m_decoded[i + 2])) >= 0) {
                    decoded.push_back(char(high * 16 + low));
                    i += 2;
                    changed = true;
                } else {
                    decoded.push_back(m_decoded[i]);
                }
            }
            begins.push_back(m_text.size());
            m_decoded = std::move(decoded);
            m_begins = std::move(begins);
            return changed;
        }

        std::string_view m_text;
        std::string m_decoded;
        std::vector<std::size_t> m_begins;
    };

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

}

std::optional<std::string> redact_login_tokens(std::string_view text)
{
    DecodedView view(text);
    auto chars = view.chars();
    std::optional<std::string> out;
    std::size_t copied = 0; // in `text`
    for (std::size_t at = 0; at + authorize.size() <= chars.size(); ++at) {
        if (view.origin(at) < copied || lower(chars[at]) != 'a' || !word_at(chars, at, authorize))
            continue;
        std::size_t before = at;
        while (before > 0 && separator(chars[before - 1]))
            --before;
        if (before == at || before < account.size() || !word_at(chars, before - account.size(), account))
            continue;
        std::size_t start = at + authorize.size();
        while (start < chars.size() && (separator(chars[start]) || chars[start] == '?' || chars[start] == '#'))
            ++start;
        // "authorized", or "authorize" with nothing after it: no token.
        if (start == at + authorize.size())
            continue;
        // The token runs, in the text as written, to the next blank, quote or
        // control character: an escape inside it hides nothing.
        std::size_t token = view.origin(start), end = token;
        while (end < text.size() && !ends_token(text[end]))
            ++end;
        if (end == token)
            continue;
        if (!out)
            out.emplace();
        out->append(text.substr(copied, token - copied));
        out->append("<redacted>");
        copied = end;
        at = start;
    }
    if (out)
        out->append(text.substr(copied));
    return out;
}

}
