// Login tokens in whatever is logged: the link itself, the same link spelt so
// it is taken for a project path and then normalised, and texts that only
// look alike; the facade's bound on a record, which comes after the redaction.

#include <zevrat/base/log.hpp>
#include <zevrat/base/redact.hpp>
#include <zevrat/base/text.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace zevrat {
namespace redact_test {

    TEST(RedactLoginTokens, EveryAuthorizeTokenIsWrittenAsRedacted)
    {
        struct Case {
            std::string_view input;
            std::optional<std::string_view> expected;
        };
        Case const cases[] = {
            { "Opening project from path: /home/u/ZEVRAT:/account/authorize/TOKEN-1a2b",
                "Opening project from path: /home/u/ZEVRAT:/account/authorize/<redacted>" },
            { "zevrat://account/authorize/TOKEN-1a2b", "zevrat://account/authorize/<redacted>" },
            { "ZEVRAT://ACCOUNT/Authorize/t0k/more?x=1#y", "ZEVRAT://ACCOUNT/Authorize/<redacted>" },
            { "zevrat:account/authorize/t0k", "zevrat:account/authorize/<redacted>" },
            { "C:\\work\\account\\authorize\\t0k\\project.zvproj", "C:\\work\\account\\authorize\\<redacted>" },
            { "zevrat://account//authorize?token=t0k", "zevrat://account//authorize?<redacted>" },
            // The token ends at a blank or a quote; what follows stays.
            { "Failed: [\"/p/account/authorize/a\", \"/p/account/authorize/b\"] done",
                "Failed: [\"/p/account/authorize/<redacted>\", \"/p/account/authorize/<redacted>\"] done" },
            { "a/account/authorize/t0k\nsecond line", "a/account/authorize/<redacted>\nsecond line" },
            // Every spelling of the two words and the slashes between them
            // counts once its percent-escapes are decoded; the token itself
            // is cut where it is written, escapes and all.
            { "Failed to handle deep link request: Invalid deep link URL: zevrat://account/authorize%2FTOKEN",
                "Failed to handle deep link request: Invalid deep link URL: zevrat://account/authorize%2F<redacted>" },
            { "zevrat://account%2Fauthorize%2FTOKEN", "zevrat://account%2Fauthorize%2F<redacted>" },
            { "zevrat://account%2fauthorize%2ftoken", "zevrat://account%2fauthorize%2f<redacted>" },
            { "zevrat://ACCOUNT%5cAuThOrIzE%5CTOKEN", "zevrat://ACCOUNT%5cAuThOrIzE%5C<redacted>" },
            { "zevrat://account/authorize%3Ftoken=t0k", "zevrat://account/authorize%3F<redacted>" },
            { "zevrat://%61ccount/%41uthoriz%65/t0k", "zevrat://%61ccount/%41uthoriz%65/<redacted>" },
            { "zevrat://account%252Fauthorize%252Ft0k", "zevrat://account%252Fauthorize%252F<redacted>" },
            { "zevrat://account/authorize/TOK%20EN%22 next", "zevrat://account/authorize/<redacted> next" },
            { "zevrat://account/authorize%2F%54OKEN", "zevrat://account/authorize%2F<redacted>" },
            // Already redacted by the deep link actor: unchanged in effect.
            { "zevrat://account/authorize/<redacted>", "zevrat://account/authorize/<redacted>" },
            // No token, or no such pair of words.
            { "zevrat://account/authorize", std::nullopt },
            { "zevrat://account/authorize/", std::nullopt },
            { "zevrat://account/authorize%2F", std::nullopt },
            { "zevrat://account/authorize%2", std::nullopt },
            { "account%2Fauthorized%2Fx", std::nullopt },
            { "100%25 done, account/authorise", std::nullopt },
            { "account/authorized/x", std::nullopt },
            { "authorize/t0k", std::nullopt },
            { "account authorize/t0k", std::nullopt },
            { "Authorizing with token...", std::nullopt },
            { "", std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.input);
            auto redacted = redact_login_tokens(c.input);
            ASSERT_EQ(redacted.has_value(), c.expected.has_value()) << redacted.value_or("");
            if (redacted)
                EXPECT_EQ(*redacted, *c.expected);
        }
    }

    // Keeps the message of every record.
    struct Keep : log::Sink {
        bool enabled(log::Level, std::string_view) const override { return true; }
        void write(log::Record const& record) override
        {
            std::lock_guard lock(mutex);
            seen.emplace_back(record.message);
        }
        void flush() override { }
        std::mutex mutex;
        std::vector<std::string> seen;
    };

    // The facade redacts before any sink sees the record.
    TEST(RedactLoginTokens, TheFacadeHandsSinksTheRedactedText)
    {
        auto previous = log::sink();
        auto keep = std::make_shared<Keep>();
        log::set_sink(keep);
        ZV_INFO("zevrat::test", "Opening project from path: {}", "/x/zevrat:/account/authorize/SECRET");
        ZV_INFO("zevrat::test", "plain");
        log::set_sink(previous);
        EXPECT_EQ(keep->seen,
            (std::vector<std::string> {
                "Opening project from path: /x/zevrat:/account/authorize/<redacted>", "plain" }));
    }

    // A value no caller bounded still reaches the sinks bounded, its login
    // tokens redacted first wherever the cut falls.
    TEST(RedactLoginTokens, TheFacadeRedactsThenBoundsEveryRecord)
    {
        auto previous = log::sink();
        auto keep = std::make_shared<Keep>();
        log::set_sink(keep);
        std::string const body(10 << 20, 'b');
        ZV_ERROR("zevrat::test", "Failed: {} zevrat://account/authorize/SECRET-TOKEN", body);
        ZV_INFO("zevrat::test", "plain");
        log::set_sink(previous);
        ASSERT_EQ(keep->seen.size(), 2u);
        EXPECT_LE(keep->seen[0].size(), 66u * 1024);
        EXPECT_TRUE(keep->seen[0].starts_with("Failed: bbb"));
        EXPECT_TRUE(keep->seen[0].ends_with("bbb zevrat://account/authorize/<redacted>"));
        EXPECT_NE(keep->seen[0].find(fmt::format(" of {} bytes left out ...]",
                      std::string_view("Failed: ").size() + body.size()
                          + std::string_view(" zevrat://account/authorize/<redacted>").size())),
            std::string::npos);
        EXPECT_EQ(keep->seen[1], "plain");
    }

}
}
