#pragma once

// A cpp-httplib server on 127.0.0.1 for tests of our HTTP clients, plain or
// TLS. For TLS a private CA and a certificate for 127.0.0.1 and localhost are
// made by the `openssl` command at start; clients trust them only when told
// (`ca_file()`, e.g. through `ZEVRAT_TLS_CA_FILE`).
//
// Register handlers on `server()` before `start()`: cpp-httplib's handler
// lists are not safe to change while it serves. Handlers run on the server's
// threads. A handler that must hold a client up (a stalled peer) waits in
// `wait_until_stopping()`, which returns once the fixture is being destroyed,
// so no test sleeps and no thread is left behind.

#include <zevrat/test_support/temp_dir.hpp>

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zevrat::test_support {

class LocalHttpServer {
public:
    enum class Tls {
        Off,
        On,
    };

    // Throws when the certificate cannot be made.
    explicit LocalHttpServer(Tls tls = Tls::Off);
    ~LocalHttpServer();
    LocalHttpServer(LocalHttpServer const&) = delete;
    LocalHttpServer& operator=(LocalHttpServer const&) = delete;

    httplib::Server& server() { return *m_server; }
    // Binds a free port and serves on a thread of its own; returns once the
    // server accepts connections. Throws when it cannot bind.
    void start();

    // "http://127.0.0.1:<port>" or "https://...", without a trailing slash.
    std::string base_url() const;
    int port() const { return m_port; }
    // The CA that signed the server's certificate (TLS only).
    std::filesystem::path ca_file() const { return m_dir / "ca.pem"; }

    void wait_until_stopping();

private:
    TempDir m_dir { "zevrat-http" };
    Tls m_tls;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_stopping_signal;
    bool m_stopping = false;
};

}
