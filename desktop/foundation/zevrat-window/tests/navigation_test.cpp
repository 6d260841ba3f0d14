/*
 * Pins down, with literal URIs, how a page's origin is cut from a URI and what that origin then
 * permits. origin_of reduces a URI to an origin or nothing; decide_navigation weighs a PageOrigin
 * against a target URI, a new-window flag and a click flag. The same PageOrigin also yields the
 * pattern and the guard that confine scripts. The tests share no state.
 */
#include <zevrat/window/navigation.hpp>

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    // Scheme and host come back in lower case; user info, path, query and fragment are cut off. A
    // URI without such an origin, about:blank among them, gives nullopt rather than an empty
    // string.
    TEST(Navigation, OriginsKeepSchemeHostAndPortOnly)
    {
        struct Case {
            std::string_view uri;
            std::optional<std::string> origin;
        };
        // A port is dropped only where it is its own scheme's default: 80 goes from http but stays
        // on https.
        Case const cases[] = {
            { "zevrat://app/index.html", "zevrat://app" },
            { "ZEVRAT://App/x?y#z", "zevrat://app" },
            { "http://localhost:34256/", "http://localhost:34256" },
            { "http://localhost:34256", "http://localhost:34256" },
            { "http://user:pw@LocalHost:34256/a", "http://localhost:34256" },
            { "http://example.com:80/", "http://example.com" },
            { "https://example.com:443/", "https://example.com" },
            { "https://example.com:80/", "https://example.com:80" },
            { "http://[::1]:8080/", "http://[::1]:8080" },
            { "http://[::1]/", "http://[::1]" },
            { "about:blank", std::nullopt },
            { "data:text/html,<p>", std::nullopt },
            { "file:///etc/passwd", std::nullopt },
            { "no scheme", std::nullopt },
        };
        for (auto const& c : cases)
            EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
    }

    // The bundle's page, the development server's and the host's markup,
    // each against documents of its own and others.
    TEST(Navigation, PagesStayOnTheirOriginAndClickedWebLinksGoToTheLauncher)
    {
        PageOrigin const bundle("zevrat://app");
        PageOrigin const dev("http://localhost:34256");
        PageOrigin const markup("about:blank");
        struct Case {
            // Held by reference, so the three origins above must outlive the table.
            PageOrigin const& origin;
            std::string_view uri;
            bool new_window;
            bool user_click;
            Navigation expected;
        };
        Case const cases[] = {
            { bundle, "zevrat://app/index.html", false, false, Navigation::Allow },
            { bundle, "zevrat://app/other.html#x", false, true, Navigation::Allow },
            { bundle, "zevrat://resource/thumbnail/a", false, false, Navigation::Refuse },
            { bundle, "zevrat://app.evil/index.html", false, false, Navigation::Refuse },
            { bundle, "http://127.0.0.1:34999/", false, false, Navigation::Refuse },
            { bundle, "http://127.0.0.1:34999/", false, true, Navigation::Launcher },
            { bundle, "https://example.com/", true, true, Navigation::Launcher },
            { bundle, "zevrat://app/index.html", true, true, Navigation::Refuse },
            { bundle, "file:///etc/passwd", false, true, Navigation::Refuse },
            { bundle, "about:blank", false, false, Navigation::Refuse },
            { bundle, "data:text/html,<p>", false, false, Navigation::Refuse },
            { dev, "http://localhost:34256/", false, false, Navigation::Allow },
            { dev, "http://localhost:34256/editor?x=1", false, true, Navigation::Allow },
            { dev, "http://localhost:34257/", false, false, Navigation::Refuse },
            { dev, "http://127.0.0.1:34256/", false, false, Navigation::Refuse },
            { dev, "https://localhost:34256/", false, false, Navigation::Refuse },
            { dev, "zevrat://app/index.html", false, false, Navigation::Refuse },
            { dev, "https://example.com/", false, true, Navigation::Launcher },
            { markup, "about:blank", false, false, Navigation::Allow },
            { markup, "about:blank#top", false, false, Navigation::Allow },
            { markup, "zevrat://app/index.html", false, false, Navigation::Refuse },
            { markup, "http://example.com/", false, true, Navigation::Launcher },
        };
        for (auto const& c : cases)
            EXPECT_EQ(decide_navigation(c.origin, c.uri, c.new_window, c.user_click), c.expected)
                << c.uri << " new window " << c.new_window << " click " << c.user_click;
    }

    TEST(Navigation, ScriptsGoToTheOriginsDocumentsOnly)
    {
        EXPECT_EQ(PageOrigin("zevrat://app").script_pattern(), "zevrat://app/*");
        EXPECT_EQ(PageOrigin("http://localhost:34256").script_pattern(), "http://localhost/*");
        EXPECT_EQ(PageOrigin("http://[::1]:8080").script_pattern(), "http://[::1]/*");
        EXPECT_EQ(PageOrigin("http://[::1]").script_pattern(), "http://[::1]/*");
        EXPECT_EQ(PageOrigin("about:blank").script_pattern(), std::nullopt);
        // location.host includes the port, so a document on localhost:34257 throws here before the
        // script's own text runs.
        EXPECT_EQ(PageOrigin("http://localhost:34256").script_guard(),
            "if (location.protocol + \"//\" + location.host !== \"http://localhost:34256\") throw new Error(\"not a document of this page\");\n");
        EXPECT_EQ(PageOrigin("about:blank").script_guard(), std::nullopt);
    }

}
}
