// A service process that fails reports it: the built executable runs as a
// `service` child whose channel does not exist, with its crash reports going
// to a server on 127.0.0.1.

#include <zevrat/error_reporting/event.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/http_server.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace zevrat {
namespace {

    using error_reporting::ReportEvent;

    // The event of each envelope posted to project 1234567890123456: the
    // third line of its body.
    class EnvelopeEndpoint {
    public:
        EnvelopeEndpoint()
        {
            m_http.server().Post("/api/1234567890123456/envelope/",
                [this](httplib::Request const& request, httplib::Response& response) {
                    std::lock_guard lock(m_mutex);
                    m_bodies.push_back(request.body);
                    response.status = 200;
                });
            m_http.start();
        }

        std::string dsn() const
        {
            return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(m_http.port())
                + "/1234567890123456";
        }

        std::vector<ReportEvent> events()
        {
            std::lock_guard lock(m_mutex);
            std::vector<ReportEvent> out;
            for (auto const& body : m_bodies) {
                auto first = body.find('\n');
                auto second = body.find('\n', first + 1);
                auto payload = body.substr(second + 1);
                auto event = json::from_text<ReportEvent>(payload.substr(0, payload.find('\n')));
                EXPECT_TRUE(event) << event.error().message();
                if (event)
                    out.push_back(std::move(*event));
            }
            return out;
        }

    private:
        test_support::LocalHttpServer m_http;
        std::mutex m_mutex;
        std::vector<std::string> m_bodies;
    };

    // One report, tagged with the service's name and carrying the error
    // the process logged; the process ends with status 1. In the dev scope
    // nothing is sent.
    TEST(ServiceFailure, SendsOneReportTaggedWithTheService)
    {
        EnvelopeEndpoint endpoint;
        test_support::TempHome home;
        // A channel on a socket that nobody listens on.
        std::string const port = "F:::" + (home.path() / "nobody.sock").string() + ":::7";
        auto failed = test_support::run_child(test_support::zevrat_binary(),
            { "service", "--service", "source_detect", "--ipc", port },
            home.environment({ { "ZEVRAT_CRASH_DSN", endpoint.dsn() }, { "ZEVRAT_EXECUTION_SCOPE", "prod" } }));
        EXPECT_EQ(failed.status, 1) << failed.err;
        EXPECT_NE(failed.err.find("Service 'source_detect' failed with error: "), std::string::npos) << failed.err;
        // The analytics event goes to the client, which a service process does
        // not start.
        EXPECT_NE(failed.err.find("Trying to send event before analytics was initialized: service.failed"),
            std::string::npos)
            << failed.err;

        auto events = endpoint.events();
        ASSERT_EQ(events.size(), 1u) << failed.out << failed.err;
        auto const& event = events[0];
        EXPECT_EQ(event.level, "error");
        EXPECT_EQ(event.server_name, "client");
        EXPECT_EQ(event.tags.at("service"), "source_detect");
        EXPECT_TRUE(event.tags.contains("timezone"));
        ASSERT_FALSE(event.exception.values.empty());
        // The reported error (last) is the one the log line names.
        auto const& reported = event.exception.values.back().value;
        ASSERT_TRUE(reported);
        EXPECT_NE(failed.err.find("failed with error: " + *reported), std::string::npos) << *reported;

        auto dev = test_support::run_child(test_support::zevrat_binary(),
            { "service", "--service", "source_detect", "--ipc", port },
            home.environment({ { "ZEVRAT_CRASH_DSN", endpoint.dsn() }, { "ZEVRAT_EXECUTION_SCOPE", "dev" } }));
        EXPECT_EQ(dev.status, 1);
        EXPECT_EQ(endpoint.events().size(), 1u);
    }

}
}
