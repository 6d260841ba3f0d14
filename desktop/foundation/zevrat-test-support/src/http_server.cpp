#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/shell.hpp>

#include <stdexcept>

namespace zevrat::test_support {

namespace {

    // A CA, then a server key and a certificate it signs for the loopback
    // names. EC keys: made in milliseconds, where RSA takes a noticeable part
    // of a second per test.
    void make_certificate(std::filesystem::path const& dir)
    {
        auto const d = "'" + dir.string() + "'";
        auto const command = "cd " + d
            + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
              " -keyout ca.key -out ca.pem -subj '/CN=zevrat test CA'"
              " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
              " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
              " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > server.ext"
              " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
              " -extfile server.ext -out server.pem && echo certificate-ready";
        auto output = run_shell(command);
        if (output.find("certificate-ready") == std::string::npos)
            throw std::runtime_error("Failed to make a test certificate: " + output);
    }

}

LocalHttpServer::LocalHttpServer(Tls tls)
    : m_tls(tls)
{
    if (tls == Tls::On) {
        make_certificate(m_dir.path());
        auto const cert = (m_dir / "server.pem").string();
        auto const key = (m_dir / "server.key").string();
        auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!server->is_valid())
            throw std::runtime_error("Failed to load the test certificate");
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
}

LocalHttpServer::~LocalHttpServer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopping_signal.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void LocalHttpServer::start()
{
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("Failed to bind a test HTTP server");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // The socket already listens, so clients could connect now; waiting for
    // the accept loop keeps `stop()` from racing its start (a stop before
    // the loop runs would leave it running).
    while (!m_server->is_running())
        std::this_thread::yield();
}

std::string LocalHttpServer::base_url() const
{
    return (m_tls == Tls::On ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void LocalHttpServer::wait_until_stopping()
{
    std::unique_lock lock(m_mutex);
    m_stopping_signal.wait(lock, [this] { return m_stopping; });
}

}
