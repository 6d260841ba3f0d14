#include "scheme.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/window/resource.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace zevrat::window {
namespace {

    using test_support::TempDir;
    using test_support::write_file;

    // Stands for the webview host: keeps every answer by request number.
    class Answers {
    public:
        // The callback holds its own share of the state, so an answer may still arrive after this
        // object is gone.
        SchemeResponder responder(int id)
        {
            return SchemeResponder([state = m_state, id](HttpResponse response) {
                std::lock_guard lock(state->mutex);
                // emplace keeps the first answer under a number and drops a later one, so a test
                // must not reuse a number.
                state->answers.emplace(id, std::move(response));
                state->changed.notify_all();
            });
        }
        // Blocks until the answer is there and returns a copy made under the lock. After 20
        // seconds it throws, so that a lost answer fails the test instead of hanging it.
        HttpResponse wait(int id) const
        {
            std::unique_lock lock(m_state->mutex);
            bool arrived = m_state->changed.wait_for(
                lock, std::chrono::seconds(20), [&] { return m_state->answers.contains(id); });
            if (!arrived)
                throw std::runtime_error("no answer for request " + std::to_string(id));
            return m_state->answers.at(id);
        }
        // Looks without waiting: tests use it to show that nothing has been answered yet.
        std::size_t count() const
        {
            std::lock_guard lock(m_state->mutex);
            return m_state->answers.size();
        }

    private:
        // Written by whichever thread answers and read by the test's thread, hence the mutex
        // around each use of the map.
        struct State {
            std::mutex mutex;
            std::condition_variable changed;
            std::map<int, HttpResponse> answers;
        };
        std::shared_ptr<State> m_state = std::make_shared<State>();
    };

    // A started manager whose thread is joined when the test ends.
    struct Manager {
        // The target argument overwrites options.ui_target, so setting that field in the options
        // has no effect here.
        explicit Manager(UiTarget target = UiTarget::Bundled, ResourceManagerOptions options = {})
        {
            options.ui_target = target;
            auto started = ResourceManager::start(std::move(options));
            manager.emplace(std::move(started.value().manager));
            thread = std::move(started.value().thread);
        }
        // The manager is released first, so the join does not wait on a loop this object still
        // keeps supplied. The thread must still be joinable at this point; a test that joins it
        // earlier has to put another in its place.
        ~Manager()
        {
            manager.reset();
            thread.join();
        }
        // Sends one request and blocks for its answer, so it suits tests whose loop is free to
        // run. With a closed gate ahead in the queue it would run into the 20 second limit; such
        // tests call enqueue themselves and choose their own numbers, without mixing in calls to
        // this one.
        HttpResponse get(std::string uri, BundlePath bundle = nullptr)
        {
            int id = next_id++;
            manager->enqueue(HttpRequest { "GET", std::move(uri), {}, {} }, answers.responder(id), std::move(bundle));
            return answers.wait(id);
        }
        // Returns once the registration is queued, not once the loop has taken it up:
        // RegistrationTakesEffectInQueueOrder adds a handler while the loop is still held by
        // another.
        void add(std::shared_ptr<ResourceHandler> handler)
        {
            auto runtime = test_support::current_thread();
            auto handle = manager->handle();
            // A fatal assertion leaves only this function; the calling test goes on, with the
            // failure recorded.
            ASSERT_TRUE(runtime->block_on(handle.register_handler(std::move(handler))));
        }

        // Optional so that the destructor can end the manager while the thread member still exists
        // to be joined.
        std::optional<ResourceManager> manager;
        std::thread thread;
        Answers answers;
        // Numbers handed out by get, from 0 up.
        int next_id = 0;
    };

    // Answers the tags it claims with the request it saw, as JSON-ish text, or
    // with the answer it was given.
    struct FakeHandler final : ResourceHandler {
        // Tests set the remaining fields before registering the handler, since the manager's
        // thread reads them without a lock.
        FakeHandler(std::vector<std::string> tags, std::string name)
            : tags(std::move(tags))
            , name(std::move(name))
        {
        }
        // Exact comparison, case included: "Thumbnail" does not match the tag "thumbnail".
        bool matches(ResourceRequest const& request) const override
        {
            return std::find(tags.begin(), tags.end(), request.tag) != tags.end();
        }
        // The order matters: entry is reported, then the gate is awaited, then the exception, the
        // fixed answer or the echo follows. An exception therefore wins over a fixed answer.
        asio::awaitable<ResourceAnswer> handle(ResourceRequest request) override
        {
            // Set before the gate is awaited, so a test can see that the loop has taken this
            // request while the handler is still held.
            entered = true;
            if (gate)
                (void)co_await gate->recv();
            if (throws)
                throw std::runtime_error("boom");
            // Returned as a copy, so one handler can give the same answer to several requests.
            if (answer)
                co_return *answer;
            // Gives, for example, "first:thumbnail|p1|m1" for the handler "first", the tag
            // "thumbnail" and two parameters. An empty parameter shows as a bar with nothing after
            // it.
            std::string seen = name + ":" + request.tag;
            for (auto const& param : request.params)
                seen += "|" + param;
            co_return ResourceResponse { "text/plain", { ResourceBody::Text { seen } } };
        }
        std::vector<std::string> tags;
        std::string name;
        std::optional<ResourceAnswer> answer;
        // When set, handle waits for its value. It is a oneshot channel, good for a single held
        // request.
        std::optional<rt::OneshotReceiver<int>> gate;
        bool throws = false;
        // Atomic because the manager's thread sets it while the test's thread polls it.
        std::atomic<bool> entered = false;
    };

    TEST(SchemeUri, SplitsModeAndPath)
    {
        struct Case {
            std::string_view uri, mode, path, error;
        };
        Case const cases[] = {
            { "zevrat://app/index.html", "app", "index.html", "" },
            { "zevrat://resource/thumbnail/p1/m2?v=3", "resource", "thumbnail/p1/m2?v=3", "" },
            { "zevrat://app/", "app", "", "" },
            { "zevrat://resource/a/zevrat://b", "resource", "a/", "" },
            { "zevrat://other/x", "other", "x", "" },
            { "zevrat://app", "", "", "invalid protocol request. missing path" },
            { "zevrat://", "", "", "invalid protocol request. missing path" },
            { "zevrat:/x", "", "", "invalid protocol request. bad protocol" },
            { "zevrat:/", "", "", "invalid protocol request. bad protocol" },
            { "Zevrat://app/", "", "", "invalid protocol request. bad protocol" },
            { "https://zevrat.app/index.html", "", "", "invalid protocol request. bad protocol" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.uri);
            auto parsed = scheme::parse_uri(c.uri);
            // An empty error marks a row that must parse; its mode and path are compared only
            // then.
            if (c.error.empty()) {
                ASSERT_TRUE(std::holds_alternative<scheme::ParsedUri>(parsed));
                EXPECT_EQ(std::get<scheme::ParsedUri>(parsed).mode, c.mode);
                EXPECT_EQ(std::get<scheme::ParsedUri>(parsed).path, c.path);
            } else {
                ASSERT_TRUE(std::holds_alternative<ResourceError>(parsed));
                EXPECT_EQ(std::get<ResourceError>(parsed).kind(), ResourceError::Kind::BadRequest);
                EXPECT_EQ(std::get<ResourceError>(parsed).message(), c.error);
            }
        }
    }

    // Extensions are matched without regard to case, and names without a known one fall back to
    // application/octet-stream. A leading dot does not begin an extension, so ".hidden" falls back
    // too.
    TEST(SchemeMime, GuessesByExtensionAndMarksScripts)
    {
        struct Case {
            std::string_view name, type;
        };
        Case const cases[] = {
            { "index.html", "text/html" },
            { "app.js", "application/javascript; charset=utf-8" },
            { "chunk.mjs", "application/javascript; charset=utf-8" },
            { "style.CSS", "text/css" },
            { "data.json", "application/json" },
            { "logo.svg", "image/svg+xml" },
            { "a.wasm", "application/wasm" },
            { "font.woff2", "font/woff2" },
            { "pic.png", "image/png" },
            { "LICENSE", "application/octet-stream" },
            { ".hidden", "application/octet-stream" },
            { "archive.unknownext", "application/octet-stream" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Both steps are chained: the guess names the type, and the second step adds the
            // charset to script types, leaving text/css and the others as they were.
            EXPECT_EQ(scheme::normalize_script_mime(scheme::guess_mime(c.name)), c.type);
        }
        // The type is recognised in mixed case and comes back in lower case.
        EXPECT_EQ(scheme::normalize_script_mime("Text/JavaScript"), "text/javascript; charset=utf-8");
        // A charset already given is kept, not replaced or doubled.
        EXPECT_EQ(scheme::normalize_script_mime("application/javascript; charset=latin1"),
            "application/javascript; charset=latin1");
    }

    TEST(SchemeErrors, AnswerCarriesStatusAndMessageWithoutHeaders)
    {
        auto not_found = scheme::error_response(ResourceError::not_found("Project not found")).value();
        EXPECT_EQ(not_found.status, 404);
        EXPECT_EQ(not_found.body, "Project not found");
        EXPECT_TRUE(not_found.headers.empty());
        // The body holds just the outermost context, "outer"; the cause beneath it, "failed to
        // read file", is not sent to the page.
        auto other = scheme::error_response(ResourceError::other(Error("failed to read file").context("outer"))).value();
        EXPECT_EQ(other.status, 500);
        EXPECT_EQ(other.body, "outer");
        // The debug form used in the log names the kind and escapes quotes inside the message.
        EXPECT_EQ(ResourceError::bad_request("a \"b\"").debug_text(), R"(BadRequest("a \"b\""))");
    }

    // The app mode serves the bundle's files as named, never anything outside
    // it and never a default document.
    TEST(SchemeServing, AppModeServesBundleFilesOnly)
    {
        // The bundle is a subfolder of the temporary folder, so that secret.txt can lie next to
        // it, one ".." away, and still be removed with the rest.
        TempDir root;
        auto bundle_dir = root.path() / "ui";
        write_file(bundle_dir / "index.html", "<p>hi</p>");
        write_file(bundle_dir / "assets" / "app.js", "let a;");
        write_file(bundle_dir / "assets" / "blob", "xx");
        write_file(bundle_dir / "a b.txt", "space");
        write_file(root.path() / "secret.txt", "outside");
        std::filesystem::create_symlink(root.path() / "secret.txt", bundle_dir / "link.txt");
        auto bundle = std::make_shared<std::filesystem::path const>(bundle_dir);
        // An existing path that is a file, which gives an error of its own rather than "file not
        // found".
        auto not_a_dir = std::make_shared<std::filesystem::path const>(bundle_dir / "index.html");

        struct Case {
            std::string_view name, uri;
            BundlePath bundle;
            int status;
            std::string_view body, type;
        };
        // One text for a folder, a climbing path, a link and an empty path: the answer does not
        // tell the page which of them it met.
        std::string const file_not_found = "invalid protocol request. file not found";
        Case const cases[] = {
            { "index", "zevrat://app/index.html", bundle, 200, "<p>hi</p>", "text/html" },
            { "script", "zevrat://app/assets/app.js", bundle, 200, "let a;", "application/javascript; charset=utf-8" },
            { "no extension", "zevrat://app/assets/blob", bundle, 200, "xx", "application/octet-stream" },
            { "query dropped", "zevrat://app/index.html?v=1", bundle, 200, "<p>hi</p>", "text/html" },
            { "fragment dropped", "zevrat://app/index.html#top", bundle, 200, "<p>hi</p>", "text/html" },
            { "escapes decoded", "zevrat://app/a%20b.txt", bundle, 200, "space", "text/plain" },
            { "empty path", "zevrat://app/", bundle, 404, file_not_found, "" },
            { "folder", "zevrat://app/assets", bundle, 404, file_not_found, "" },
            { "climbing out", "zevrat://app/../secret.txt", bundle, 404, file_not_found, "" },
            { "climbing out later", "zevrat://app/assets/../../secret.txt", bundle, 404, file_not_found, "" },
            { "dot dot inside", "zevrat://app/assets/../index.html", bundle, 404, file_not_found, "" },
            { "root", "zevrat://app//etc/passwd", bundle, 404, file_not_found, "" },
            { "link leaving the bundle", "zevrat://app/link.txt", bundle, 404, file_not_found, "" },
            { "no bundle", "zevrat://app/index.html", nullptr, 404, "invalid protocol request. missing bundle path", "" },
            { "bundle not a folder", "zevrat://app/index.html", not_a_dir, 404,
                "invalid protocol request. bundle path is not a directory", "" },
            { "mode case", "zevrat://App/x", bundle, 400, "invalid protocol request. invalid mode", "" },
            { "other mode", "zevrat://other/x", bundle, 400, "invalid protocol request. invalid mode", "" },
            { "bad protocol", "zevrat:/x", bundle, 400, "invalid protocol request. bad protocol", "" },
        };
        // Declared before the managers and so destroyed after them, once their threads have been
        // joined; what those threads log until then is still captured.
        test_support::CapturedLog log;
        Manager bundled;
        Manager dev(UiTarget::Dev);
        // Both managers get the same URI and must agree on the status; the difference lies in the
        // Access-Control-Allow-Origin header of a success.
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto response = bundled.get(std::string(c.uri), c.bundle);
            EXPECT_EQ(response.status, c.status);
            EXPECT_EQ(response.body, c.body);
            EXPECT_EQ(response.header("Content-Type").value_or(""), c.type);
            // The bundle's page is of the bundle's origin; an error answer
            // carries no headers at all, whoever asked.
            EXPECT_EQ(response.header("Access-Control-Allow-Origin"), std::nullopt);
            if (c.status != 200) {
                EXPECT_TRUE(response.headers.empty());
            }
            // Under the development server every success is cross-origin.
            auto from_dev = dev.get(std::string(c.uri), c.bundle);
            EXPECT_EQ(from_dev.status, c.status);
            EXPECT_EQ(from_dev.header("Access-Control-Allow-Origin"),
                c.status == 200 ? std::optional<std::string>("*") : std::nullopt);
            if (c.status != 200) {
                EXPECT_TRUE(from_dev.headers.empty());
            }
        }
        // The log has the error in its debug form, with the kind, where the body carries the bare
        // message.
        EXPECT_TRUE(log.contains(
            R"(ERROR zevrat_window::resource: resource manager error: NotFound("invalid protocol request. file not found"))"));
    }

    // Names are percent-decoded before they are checked, each name is opened
    // below the bundle's folder, and no link is followed, inside or out.
    TEST(SchemeServing, AppModeDecodesNamesAndOpensWhatItChecked)
    {
        TempDir root;
        auto bundle_dir = root.path() / "ui";
        write_file(bundle_dir / "index.html", "<p>hi</p>");
        write_file(bundle_dir / "My Page.html", "mine");
        // The percent signs are part of the name on disk, which is what tells one decoding from
        // two in the cases below.
        write_file(bundle_dir / "pct%2e%2e.txt", "literal");
        write_file(bundle_dir / "assets" / "app.js", "let a;");
        write_file(bundle_dir / "100%.txt", "full");
        write_file(root.path() / "secret.txt", "outside");
        write_file(root.path() / "outside" / "app.js", "outside");
        std::filesystem::create_symlink(bundle_dir / "index.html", bundle_dir / "inner-link.html");
        std::filesystem::create_symlink(bundle_dir / "assets", bundle_dir / "linked");
        std::filesystem::create_symlink(root.path() / "outside", bundle_dir / "out");
        // Nothing opens the other end during the test, so an open that waited for a writer would
        // hold the loop and the request would time out.
        ASSERT_EQ(::mkfifo((bundle_dir / "fifo").c_str(), 0600), 0);
        auto bundle = std::make_shared<std::filesystem::path const>(bundle_dir);

        struct Case {
            std::string_view uri;
            std::string_view body; // Empty: 404.
        };
        // The query and fragment are cut off before decoding, so "%2F..%2F" in a query does no
        // harm. Then "pct%252e%252e.txt" decodes to the name on disk, while "pct%2e%2e.txt"
        // becomes "pct...txt", which does not exist. A percent sign without two hex digits after
        // it is refused, as are "." and "..", an empty name, and a decoded slash, backslash or
        // zero byte within a name.
        Case const cases[] = {
            { "zevrat://app/My%20Page.html", "mine" },
            { "zevrat://app/My Page.html", "mine" },
            { "zevrat://app/assets/%61pp.js", "let a;" },
            { "zevrat://app/ASSETS/app.js", "" },
            // Decoded once: "%25" is the "%" of the literal name.
            { "zevrat://app/pct%252e%252e.txt", "literal" },
            { "zevrat://app/pct%2e%2e.txt", "" },
            { "zevrat://app/100%25.txt", "full" },
            { "zevrat://app/100%.txt", "" },
            { "zevrat://app/index.html%", "" },
            { "zevrat://app/index.html%2", "" },
            { "zevrat://app/index.html%zz", "" },
            { "zevrat://app/%2e%2e/secret.txt", "" },
            { "zevrat://app/assets/%2E%2E/index.html", "" },
            { "zevrat://app/./index.html", "" },
            { "zevrat://app/%2e/index.html", "" },
            { "zevrat://app/assets%2fapp.js", "" },
            { "zevrat://app/assets%2Fapp.js", "" },
            { "zevrat://app/assets%5capp.js", "" },
            { "zevrat://app/index.html%00.txt", "" },
            { "zevrat://app/assets//app.js", "" },
            { "zevrat://app/assets/", "" },
            { "zevrat://app/index.html?v=1", "<p>hi</p>" },
            { "zevrat://app/index.html#top", "<p>hi</p>" },
            { "zevrat://app/index.html?v=1#top", "<p>hi</p>" },
            { "zevrat://app/assets/app.js?path=%2F..%2F", "let a;" },
            { "zevrat://app/?x", "" },
            { "zevrat://app/#index.html", "" },
            // Links are refused wherever they point, inside the bundle too.
            { "zevrat://app/inner-link.html", "" },
            { "zevrat://app/linked/app.js", "" },
            { "zevrat://app/out/app.js", "" },
            // A FIFO is refused without waiting for a writer.
            { "zevrat://app/fifo", "" },
        };
        test_support::CapturedLog log;
        Manager manager;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.uri);
            auto response = manager.get(std::string(c.uri), bundle);
            // The empty body doubles as the mark for 404, so a file served in this table must not
            // be empty.
            EXPECT_EQ(response.status, c.body.empty() ? 404 : 200);
            EXPECT_EQ(response.body, c.body.empty() ? "invalid protocol request. file not found" : c.body);
        }
    }

    // What is read is what was checked: a file or a folder swapped for a link
    // after it was served is refused, not followed.
    TEST(SchemeServing, SwappedLinksAreNotFollowed)
    {
        TempDir root;
        auto bundle_dir = root.path() / "ui";
        write_file(bundle_dir / "page.txt", "page");
        write_file(bundle_dir / "assets" / "app.js", "let a;");
        write_file(root.path() / "secret.txt", "outside");
        write_file(root.path() / "outside" / "app.js", "outside");
        auto bundle = std::make_shared<std::filesystem::path const>(bundle_dir);
        // One manager serves the requests before and after the swap, so anything it kept from the
        // first round would show in the second.
        Manager manager;
        // Asserted first: a 404 after the swap means something only if the same URIs were served
        // before it.
        ASSERT_EQ(manager.get("zevrat://app/page.txt", bundle).body, "page");
        ASSERT_EQ(manager.get("zevrat://app/assets/app.js", bundle).body, "let a;");

        // The first swap replaces the last name of a path, the second a folder on the way to it.
        // Both link targets exist and are readable, so following either would give "outside" with
        // status 200.
        std::filesystem::remove(bundle_dir / "page.txt");
        std::filesystem::create_symlink(root.path() / "secret.txt", bundle_dir / "page.txt");
        std::filesystem::remove_all(bundle_dir / "assets");
        std::filesystem::create_symlink(root.path() / "outside", bundle_dir / "assets");
        test_support::CapturedLog log;
        for (auto const* uri : { "zevrat://app/page.txt", "zevrat://app/assets/app.js" }) {
            SCOPED_TRACE(uri);
            auto response = manager.get(uri, bundle);
            EXPECT_EQ(response.status, 404);
            EXPECT_EQ(response.body, "invalid protocol request. file not found");
        }
    }

    // Handlers are asked in the order they were registered, and the first whose matches says yes
    // answers alone: "thumbnail" is claimed by two and goes to "first".
    TEST(SchemeServing, ResourceModeAsksTheFirstMatchingHandler)
    {
        TempDir dir;
        write_file(dir / "thumb.jpg", "JPEGBYTES");
        auto first = std::make_shared<FakeHandler>(std::vector<std::string> { "thumbnail", "waveform" }, "first");
        auto second = std::make_shared<FakeHandler>(std::vector<std::string> { "thumbnail", "get_logs" }, "second");
        auto refusing = std::make_shared<FakeHandler>(std::vector<std::string> { "take_thumbnail" }, "refusing");
        refusing->answer = ResourceError::not_found("Media not found");
        // The exception's text, "boom", stays out of the answer, and the manager must go on to
        // serve the rows that follow.
        auto throwing = std::make_shared<FakeHandler>(std::vector<std::string> { "throws" }, "throwing");
        throwing->throws = true;
        auto bad_type = std::make_shared<FakeHandler>(std::vector<std::string> { "bad_type" }, "bad");
        // The line break would start a header of its own if it were written out as given; building
        // the response must fail instead, with 500.
        bad_type->answer = ResourceResponse { "text/plain\r\nX-Injected: 1", { ResourceBody::Text { "x" } } };
        auto file = std::make_shared<FakeHandler>(std::vector<std::string> { "file", "missing" }, "file");
        file->answer = ResourceResponse { "image/jpeg", { ResourceBody::File { dir / "thumb.jpg" } } };
        auto missing = std::make_shared<FakeHandler>(std::vector<std::string> { "missing" }, "missing");
        auto bytes = std::make_shared<FakeHandler>(std::vector<std::string> { "bytes" }, "bytes");
        // Contains a zero byte, to show that the body is passed by length. The expected string
        // below needs its explicit length of 4 for the same reason.
        bytes->answer = ResourceResponse { "image/png", { ResourceBody::Bytes { { 0x89, 0x50, 0x00, 0xff } } } };

        struct Case {
            std::string_view uri;
            int status;
            std::string body, type;
        };
        // The path is split at slashes after the query and fragment are cut: the first part is the
        // tag, the rest are parameters. Empty parts are kept, so "a//b" gives "a", "" and "b", and
        // a trailing slash adds an empty last one. Unlike file names in app mode, parameters reach
        // the handler undecoded: "a%20b" stays as it is.
        Case const cases[] = {
            { "zevrat://resource/thumbnail/p1/m1?size=2", 200, "first:thumbnail|p1|m1", "text/plain" },
            { "zevrat://resource/thumbnail/p1/m1/", 200, "first:thumbnail|p1|m1|", "text/plain" },
            { "zevrat://resource/thumbnail/p1/m1#t=2", 200, "first:thumbnail|p1|m1", "text/plain" },
            { "zevrat://resource/get_logs/a%20b", 200, "second:get_logs|a%20b", "text/plain" },
            { "zevrat://resource/get_logs/a//b", 200, "second:get_logs|a||b", "text/plain" },
            { "zevrat://resource/Thumbnail/p1", 404, "no handler found", "" },
            { "zevrat://resource/", 404, "no handler found", "" },
            { "zevrat://resource/take_thumbnail/p/s/t", 404, "Media not found", "" },
            { "zevrat://resource/throws", 500, "resource handler ended without a result", "" },
            { "zevrat://resource/bad_type", 500,
                "failed to build response: invalid value for header 'Content-Type'", "" },
            { "zevrat://resource/file", 200, "JPEGBYTES", "image/jpeg" },
            { "zevrat://resource/bytes", 200, std::string("\x89\x50\x00\xff", 4), "image/png" },
        };
        test_support::CapturedLog log;
        Manager manager;
        // The order of this list is the order of precedence among handlers that share a tag.
        for (auto const& handler : std::vector<std::shared_ptr<ResourceHandler>> { first, second, refusing, throwing, bad_type, file, bytes })
            manager.add(handler);
        for (auto const& c : cases) {
            SCOPED_TRACE(c.uri);
            auto response = manager.get(std::string(c.uri));
            EXPECT_EQ(response.status, c.status);
            EXPECT_EQ(response.body, c.body);
            EXPECT_EQ(response.header("Content-Type").value_or(""), c.type);
            // An error answer carries no headers at all.
            if (c.status == 200) {
                // Resource URIs have another host than the bundle's page, so a success names that
                // page's origin, where app mode sends no such header.
                EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "zevrat://app");
            } else {
                EXPECT_TRUE(response.headers.empty());
            }
        }
        EXPECT_TRUE(log.contains(R"(resource manager error: NotFound("Media not found"))"));

        // The same handler object now serves a second manager, which answers "*" because the
        // development page's origin is not the bundle's.
        Manager dev(UiTarget::Dev);
        dev.add(first);
        EXPECT_EQ(dev.get("zevrat://resource/waveform/x").header("Access-Control-Allow-Origin"), "*");
        EXPECT_TRUE(dev.get("zevrat://resource/nothing").headers.empty());
    }

    // A request queued before its handler's registration finds none; the
    // registration takes effect for the requests queued after it.
    TEST(SchemeServing, RegistrationTakesEffectInQueueOrder)
    {
        Manager manager;
        auto gate_handler = std::make_shared<FakeHandler>(std::vector<std::string> { "slow" }, "slow");
        // The sending half stays with the test and the receiving half goes into the handler, which
        // waits until the test sends.
        auto [open_gate, gate] = rt::oneshot<int>();
        gate_handler->gate.emplace(std::move(gate));
        manager.add(gate_handler);

        // Request 0 holds the loop at the gate, so request 1, the registration and request 2 line
        // up behind it in exactly this order.
        manager.manager->enqueue({ "GET", "zevrat://resource/slow" }, manager.answers.responder(0), nullptr);
        manager.manager->enqueue({ "GET", "zevrat://resource/waveform/w" }, manager.answers.responder(1), nullptr);
        manager.add(std::make_shared<FakeHandler>(std::vector<std::string> { "waveform" }, "late"));
        manager.manager->enqueue({ "GET", "zevrat://resource/waveform/w" }, manager.answers.responder(2), nullptr);
        // The loop finishes one request before taking the next, so a closed gate keeps the later
        // ones unanswered as well.
        EXPECT_EQ(manager.answers.count(), 0u);
        (void)open_gate.send(1);
        EXPECT_EQ(manager.answers.wait(0).status, 200);
        // The handler was already registered by the time this request was answered as far as the
        // test could tell, yet its place in the queue came first and decides.
        EXPECT_EQ(manager.answers.wait(1).body, "no handler found");
        EXPECT_EQ(manager.answers.wait(2).body, "late:waveform|w");
    }

    // With the loop held by a slow handler, the queue takes 10000 requests and
    // answers the next one 429 at once; the queued ones are still served.
    TEST(SchemeServing, FullQueueAnswersAtCapacity)
    {
        test_support::CapturedLog log;
        Manager manager;
        auto slow = std::make_shared<FakeHandler>(std::vector<std::string> { "slow" }, "slow");
        auto [open_gate, gate] = rt::oneshot<int>();
        slow->gate.emplace(std::move(gate));
        manager.add(slow);
        manager.manager->enqueue({ "GET", "zevrat://resource/slow" }, manager.answers.responder(0), nullptr);
        // Wait until the loop has taken the slow request, so the queue is empty.
        for (int i = 0; i < 2000 && !slow->entered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The slow request has left the queue by now, so these 10000 fill it exactly; were it
        // still queued, the last of them would be refused.
        for (int id = 1; id <= 10000; ++id)
            manager.manager->enqueue({ "GET", "zevrat://resource/nothing" }, manager.answers.responder(id), nullptr);
        // Shows that none of the 10000 was refused, since a refusal would have been answered at
        // once.
        EXPECT_EQ(manager.answers.count(), 0u);
        manager.manager->enqueue({ "GET", "zevrat://resource/nothing" }, manager.answers.responder(10001), nullptr);
        // Arrives with the gate still closed, so it comes from enqueue and not from the loop,
        // which is busy.
        auto refused = manager.answers.wait(10001);
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.body, "resource manager is at capacity");
        EXPECT_TRUE(log.contains("ERROR zevrat_window::resource: unable to handle resource manager request: channel is full"));
        (void)open_gate.send(1);
        EXPECT_EQ(manager.answers.wait(0).status, 200);
        // The last request queued is answered too, which shows that the refusal of 10001 did not
        // disturb those before it.
        EXPECT_EQ(manager.answers.wait(10000).body, "no handler found");
    }

    // A runtime that cannot be created must be reported once through the callback, and later calls
    // must fail promptly instead of waiting on a loop that is not there.
    TEST(SchemeServing, DeadRuntimeClosesTheQueue)
    {
        test_support::CapturedLog log;
        std::mutex mutex;
        std::optional<std::string> critical;
        ResourceManagerOptions options;
        options.make_runtime = [] { return Result<std::unique_ptr<rt::Runtime>>(Error("no threads")); };
        // Runs on the manager's thread and writes to locals of this test, which outlive the
        // manager because they are declared before it.
        options.on_critical_error = [&](Error error) {
            std::lock_guard lock(mutex);
            critical = error.to_string();
        };
        Manager manager(UiTarget::Bundled, std::move(options));
        // Waits for the failed start to run its course. After the join the queue is closed and the
        // callback has finished, so critical can be read without the lock.
        manager.thread.join();
        // Gives the destructor a joinable thread: joining the one already joined would throw
        // std::system_error.
        manager.thread = std::thread([] { });
        // The callback's error converts to its outer context alone, while the log line also names
        // the cause, "no threads".
        EXPECT_EQ(critical, "unable to create resource runtime");
        EXPECT_TRUE(log.contains("unable to create resource runtime: no threads"));

        // No loop is left to answer, so the 503 has to come from the enqueue side.
        auto response = manager.get("zevrat://app/index.html");
        EXPECT_EQ(response.status, 503);
        EXPECT_EQ(response.body, "resource manager is not running");
        // The registration is awaited on a runtime of the test's own, as the manager has none.
        auto runtime = test_support::current_thread();
        auto handle = manager.manager->handle();
        auto registered = runtime->block_on(
            handle.register_handler(std::make_shared<FakeHandler>(std::vector<std::string> {}, "x")));
        // Asserted, because the error may be read only from a failed result.
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error().to_string(), "failed to send resource manager request");
    }

    // An unanswered request would hang its page's load: a responder released
    // without an answer answers 500.
    TEST(SchemeServing, ReleasedResponderAnswers500)
    {
        Answers answers;
        {
            // The move hands the duty to answer over to the second responder. It goes out of scope
            // at the closing brace with nothing sent, and that release produces the answer.
            auto responder = answers.responder(7);
            auto moved = std::move(responder);
        }
        auto response = answers.wait(7);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(answers.count(), 1u);
    }

}
}
