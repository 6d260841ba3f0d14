// Feedback reports against a web API and an upload address served on
// 127.0.0.1: the request body, the statuses the store is sent, the archive
// as python3's zipfile reads it, the answers that end a send, and the
// addresses an archive must never go to.

#include "api/types.hpp"
#include "process/main/runtime/actors/account/feedback.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/json/json.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

namespace zevrat::process::main::runtime::actors::account {
namespace {

    using namespace std::chrono_literals;
    using store::FeedbackReportingStatus;
    using store::commands::CommandKind;
    using store::commands::GenericCommand;
    using test_support::read_file;
    using test_support::run_shell;
    using test_support::TempDir;
    using test_support::write_file;

    // Expected result of feedback_context_line below, and also the line that options() hands to a
    // send. Because it is fixed text, the request bodies compared in the tests do not depend on
    // the machine they run on.
    constexpr std::string_view context_line = "Zevrat: 0.9.3, OS: Linux (6.1.0 - x86_64)";

    // Attachments default to an empty list, so a send without them still goes through the whole
    // road, with the log tree alone in its archive.
    FeedbackReport report(store::FeedbackReportKind kind, std::string description, std::optional<std::string> email,
        std::vector<std::filesystem::path> attachments = {})
    {
        return FeedbackReport { kind, std::move(description), std::move(email), std::move(attachments) };
    }

    TEST(FeedbackContextLine, NamesVersionSystemAndArchitecture)
    {
        // The three system fields are name, version and architecture. A value of "Unknown" gets no
        // special treatment: it is printed in the brackets like any other text.
        EXPECT_EQ(feedback_context_line("0.9.3", { "Linux", "6.1.0", "x86_64" }), context_line);
        EXPECT_EQ(feedback_context_line("0.9.3", { "Linux", "Unknown", "Unknown" }),
            "Zevrat: 0.9.3, OS: Linux (Unknown - Unknown)");
    }

    TEST(FeedbackReportRequest, WritesTheBodyOfEachKind)
    {
        using Kind = store::FeedbackReportKind;
        // The report is held by value, so each row owns its strings while the loop reads them.
        struct Case {
            std::string_view name;
            FeedbackReport report;
            std::string_view json;
        };
        Case const cases[] = {
            { "idea", report(Kind::Idea, "More zoom", "me@example.org"),
                R"({"email":"me@example.org","type":"idea","severity":0,"context":"app",)"
                R"("description":"Zevrat: 0.9.3, OS: Linux (6.1.0 - x86_64)\n\nMore zoom","hasAttachment":true})" },
            { "bug", report(Kind::Bug, "It froze", std::nullopt),
                R"({"email":null,"type":"bug","severity":1,"context":"app",)"
                R"("description":"Zevrat: 0.9.3, OS: Linux (6.1.0 - x86_64)\n\nIt froze","hasAttachment":true})" },
            { "urgent bug, description kept as typed", report(Kind::UrgentBug, "  \"lost\" my take\t", std::nullopt),
                R"({"email":null,"type":"bug","severity":2,"context":"app",)"
                R"("description":"Zevrat: 0.9.3, OS: Linux (6.1.0 - x86_64)\n\n  \"lost\" my take\t","hasAttachment":true})" },
            { "empty description", report(Kind::Bug, "", std::nullopt),
                R"({"email":null,"type":"bug","severity":1,"context":"app",)"
                R"("description":"Zevrat: 0.9.3, OS: Linux (6.1.0 - x86_64)\n\n","hasAttachment":true})" },
            { "e-mail of spaces only", report(Kind::Bug, "x", "   "),
                R"({"email":null,"type":"bug","severity":1,"context":"app",)"
                R"("description":"Zevrat: 0.9.3, OS: Linux (6.1.0 - x86_64)\n\nx","hasAttachment":true})" },
            { "e-mail trimmed of Unicode white space", report(Kind::Bug, "x", "\t\xC2\xA0 a b@c.d \xE3\x80\x80\n"),
                R"({"email":"a b@c.d","type":"bug","severity":1,"context":"app",)"
                R"("description":"Zevrat: 0.9.3, OS: Linux (6.1.0 - x86_64)\n\nx","hasAttachment":true})" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The comparison is of the text itself, so a changed key order or an added space fails
            // it even where the JSON would mean the same.
            EXPECT_EQ(feedback_report_request_json(c.report, context_line), c.json);
        }
    }

    TEST(WebApiBodies, WriteCompactlyInTheirKeyOrder)
    {
        // The token holds a real quote and a real newline, and both must come out as JSON escapes.
        // The raw string on the right spells those escapes out.
        EXPECT_EQ(json::to_text(api::TokenLoginRequest { "t\"k\n" }), R"({"token":"t\"k\n"})");
        // These values are ones feedback_report_request_json does not give in the table above: a
        // negative severity and hasAttachment false. They show that the writer passes on what the
        // struct holds and adds no rule of its own.
        api::FeedbackReportRequest idea { std::nullopt, api::report_type::Idea {}, -3, "ctx", "d", false };
        EXPECT_EQ(json::to_text(idea),
            R"({"email":null,"type":"idea","severity":-3,"context":"ctx","description":"d","hasAttachment":false})");
    }

    TEST(WebApiBodies, ReadTheAnswersKeys)
    {
        struct Case {
            std::string_view name, input, expected; // expected: debug text, or the error
        };
        // An absent or null address reads as None in the object form, while the array form must
        // have both elements. Unknown keys are skipped and key order is free, but case counts. The
        // column is where reading stopped: for {"reportid":"r1"} it is 17, the closing brace,
        // since only there is it certain that reportId will not come.
        Case const reports[] = {
            { "both keys", R"({"reportId":"r1","attachmentUploadUrl":"https://up/1"})",
                R"(FeedbackReportResponse { reportId: "r1", attachmentUploadUrl: Some("https://up/1") })" },
            { "only the id", R"({"reportId":"r1"})", R"(FeedbackReportResponse { reportId: "r1", attachmentUploadUrl: None })" },
            { "null address", R"({"attachmentUploadUrl":null,"reportId":"r1","other":{"a":[1]}})",
                R"(FeedbackReportResponse { reportId: "r1", attachmentUploadUrl: None })" },
            { "array form", R"(["r1","https://up/1"])",
                R"(FeedbackReportResponse { reportId: "r1", attachmentUploadUrl: Some("https://up/1") })" },
            { "array form without the optional element", R"(["r1"])",
                "invalid length 1, expected struct FeedbackReportResponse with 2 elements at line 1 column 6" },
            { "keys matched exactly", R"({"reportid":"r1"})", "missing field `reportId` at line 1 column 17" },
            { "an empty body", "", "EOF while parsing a value at line 1 column 0" },
        };
        for (auto const& c : reports) {
            SCOPED_TRACE(c.name);
            // One expected string serves both outcomes: the debug text of a value that was read,
            // or the message of the error. A row that succeeds where it should fail therefore
            // shows the value it read.
            auto read = json::from_bytes<api::FeedbackReportResponse>(c.input);
            EXPECT_EQ(read ? json::debug_text(*read) : read.error().message(), c.expected);
        }
        // The e-mail is required and the picture is optional. With {"id":"u1"} the missing e-mail
        // is noticed at the closing brace, column 11.
        Case const users[] = {
            { "extra keys in any order", R"({"plan":"pro","picture_url":"https://p/1","email":"a@b.c","id":"u1","n":null})",
                R"(UserMeResponse { id: "u1", email: "a@b.c", picture_url: Some("https://p/1") })" },
            { "no picture", R"({"id":"u1","email":"a@b.c","picture_url":null})",
                R"(UserMeResponse { id: "u1", email: "a@b.c", picture_url: None })" },
            { "no e-mail", R"({"id":"u1"})", "missing field `email` at line 1 column 11" },
            { "case matters", R"({"ID":"u1","email":"a@b.c"})", "missing field `id` at line 1 column 27" },
        };
        for (auto const& c : users) {
            SCOPED_TRACE(c.name);
            auto read = json::from_bytes<api::UserMeResponse>(c.input);
            EXPECT_EQ(read ? json::debug_text(*read) : read.error().message(), c.expected);
        }
    }

    TEST(FeedbackUploadUrl, GoesOnlyToTheWeb)
    {
        struct Case {
            std::string_view upload, base;
            bool allowed;
        };
        // The scheme decides, not the host: https passes from either base, http passes only when
        // the web API itself is reached over http, and everything else is refused, an address
        // without a scheme and an empty one included. The scheme is matched without regard to
        // case. The http base has to be allowed because the send tests below run against a plain
        // http server.
        Case const cases[] = {
            { "https://uploads.example/a?sig=1", "https://api.example", true },
            { "HTTPS://uploads.example/a", "https://api.example", true },
            { "https://uploads.example/a", "http://127.0.0.1:8080", true },
            { "http://127.0.0.1:9/a", "http://127.0.0.1:8080", true },
            { "http://uploads.example/a", "https://api.example", false },
            { "file:///etc/passwd", "https://api.example", false },
            { "file:///etc/passwd", "http://127.0.0.1:8080", false },
            { "ftp://uploads.example/a", "http://127.0.0.1:8080", false },
            { "uploads.example/a", "https://api.example", false },
            { "", "https://api.example", false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{} from {}", c.upload, c.base));
            auto checked = check_upload_url(c.upload, c.base);
            EXPECT_EQ(checked.has_value(), c.allowed);
        }
        // The wording follows the base: an https base names https alone, an http base names both
        // schemes. The second form is the one a send in this file can meet, since its server's
        // base is http.
        EXPECT_EQ(check_upload_url("http://u/a", "https://api").error().message(),
            "Attachment upload URL must be https: http://u/a");
        EXPECT_EQ(check_upload_url("file:///x", "http://api").error().message(),
            "Attachment upload URL must be http or https: file:///x");
    }

    // One entry of an archive as python3's zipfile reads it.
    struct ZipEntry {
        // The full path inside the archive, with its "logs/" or "attachments/" prefix. It need not
        // be unique, as two attachments may share a file name.
        std::string name;
        // The zip format's compression method; 8 is Deflate, the value the tests expect of every
        // entry.
        int method = 0;
        bool descriptor = false; // general-purpose flag bit 3
        // Size of the entry before compression, so it can be compared with the length of the
        // source file.
        std::uint64_t size = 0;
        bool operator==(ZipEntry const&) const = default;
    };

    // GoogleTest finds this function by argument-dependent lookup, so it must keep the name
    // PrintTo and stay in the namespace of ZipEntry. Without it a failed comparison would print
    // the entries as raw bytes.
    void PrintTo(ZipEntry const& e, std::ostream* out)
    {
        *out << e.name << " method=" << e.method << " bit3=" << e.descriptor << " size=" << e.size;
    }

    // The entries in order, after zipfile has checked every CRC; empty with a
    // failure when the file is not a zip it can read.
    std::vector<ZipEntry> zip_entries(std::filesystem::path const& zip)
    {
        // The script stands between single quotes for the shell, so it must not contain one
        // itself. testzip gives the name of the first damaged entry or None; the assert turns a
        // name into a failing exit code, and && then keeps "OK" from being printed. Each entry
        // becomes one line such as logs/a|8|8|20, where the third field is 8 or 0 because only bit
        // 3 is masked out.
        auto out = run_shell("python3 -c '"
                             "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "bad = z.testzip()\n"
                             "assert bad is None, bad\n"
                             "for i in z.infolist(): print(i.filename, i.compress_type, i.flag_bits & 8, i.file_size, sep=\"|\")\n"
                             "' "
            + zip.string() + " && echo OK");
        std::vector<ZipEntry> entries;
        // The closing OK line is the only sign of success. An empty list alone would look the same
        // as an empty archive, so a refusal is also recorded as a test failure.
        if (!out.ends_with("OK\n")) {
            ADD_FAILURE() << "zipfile refused " << zip << ": " << out;
            return entries;
        }
        // Cuts off the three characters of "OK\n" so that the marker is not parsed as an entry.
        // For an empty archive nothing is left and the loop does not run.
        std::istringstream lines(out.substr(0, out.size() - 3));
        for (std::string line; std::getline(lines, line);) {
            ZipEntry e;
            // For logs/a|8|8|20 the bars are at 6, 8 and 10, which gives the name logs/a, method
            // 8, a descriptor field of "8" (anything but "0" is true) and size 20. A name with a
            // bar in it would shift the fields.
            auto a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
            e.name = line.substr(0, a);
            e.method = std::stoi(line.substr(a + 1, b - a - 1));
            e.descriptor = line.substr(b + 1, c - b - 1) != "0";
            e.size = std::stoull(line.substr(c + 1));
            entries.push_back(std::move(e));
        }
        return entries;
    }

    // The log folder of a few sessions, a temp folder and the archive
    // builder on a runtime of its own.
    class FeedbackArchiveTest : public ::testing::Test {
    protected:
        // Runs the builder to its end on the fixture's runtime. The archive exists only as long as
        // the returned guard, so a caller must keep the result alive while it reads the file.
        Result<std::unique_ptr<FeedbackArchiveGuard>> build(std::vector<std::filesystem::path> attachments)
        {
            return m_runtime->block_on(build_feedback_archive(m_logs, m_temp, std::move(attachments)));
        }

        // Must stay the first member: the two paths below are built from it, and as members are
        // destroyed in reverse order it also outlives the runtime. Neither folder is created here,
        // since some tests need one to be missing or to be a file.
        TempDir m_dir { "zevrat-feedback" };
        std::filesystem::path m_logs = m_dir / "logs";
        std::filesystem::path m_temp = m_dir / "temp";
        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread();
    };

    // Every file of the log tree under "logs/", then the attachments that
    // qualify under "attachments/"; each entry Deflate with a data
    // descriptor; a stale archive replaced; the file gone with its guard.
    TEST_F(FeedbackArchiveTest, HoldsTheLogTreeAndTheAttachmentsThatQualify)
    {
        // Set up before the build, because the check at the end compares the complete list of
        // records: one additional line of any kind would fail it.
        test_support::CapturedLog log;
        write_file(m_logs / "1700000000" / "123-0.jsonl", "{\"a\":1}\n");
        write_file(m_logs / "1700000001" / "456-0.jsonl", std::string(100000, 'x'));
        // Not a zip at all, so a builder that opened the old file or appended to it would be
        // caught by zipfile.
        write_file(m_temp / "feedback.zip", "stale, not a zip");
        // Two files of the same name from different folders. Both must get into the archive under
        // the same entry name; their lengths, 5 and 6 bytes, tell them apart below.
        auto one = m_dir / "one" / "shot.png", other = m_dir / "two" / "shot.png";
        write_file(one, "first");
        write_file(other, "second");
        auto at_limit = m_dir / "at-limit.bin", over = m_dir / "over.bin";
        { std::ofstream(at_limit).flush(); std::ofstream(over).flush(); }
        // resize_file needs an existing file, which is why the two streams above create them
        // first. The limit is inclusive: exactly max_attachment_bytes is taken, one byte more is
        // refused.
        std::filesystem::resize_file(at_limit, max_attachment_bytes);
        std::filesystem::resize_file(over, max_attachment_bytes + 1);
        // Two paths that are not regular files, a folder that exists and a name that was never
        // created. Both are refused with the same message.
        auto folder = m_dir / "one", gone = m_dir / "gone.txt";

        // Accepted and refused paths are mixed on purpose: a refusal must neither fail the build
        // nor stop the files after it. The accepted ones keep this order in the archive, the
        // refused ones keep it in the log.
        auto guard = build({ one, folder, at_limit, gone, over, other });
        ASSERT_TRUE(guard) << guard.error().detailed();
        auto archive = m_temp / "feedback.zip";
        ASSERT_EQ((*guard)->path(), archive);

        // Read while the guard is still held, since the reset at the end of the test deletes the
        // file.
        auto entries = zip_entries(archive);
        // The two sessions in the order the folder listing gave them.
        ASSERT_EQ(entries.size(), 5u);
        std::vector<ZipEntry> logs(entries.begin(), entries.begin() + 2);
        // A folder listing has no defined order, so the two log entries are sorted before they are
        // compared. The attachments are not, because their order is part of what is tested.
        std::sort(logs.begin(), logs.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
        // In each row the 8 after the name is the method and the last number the size. The first
        // size is 8 as well: seven characters of {"a":1} and a newline.
        EXPECT_EQ(logs,
            (std::vector<ZipEntry> { { "logs/1700000000/123-0.jsonl", 8, true, 8 },
                { "logs/1700000001/456-0.jsonl", 8, true, 100000 } }));
        EXPECT_EQ(std::vector<ZipEntry>(entries.begin() + 2, entries.end()),
            (std::vector<ZipEntry> { { "attachments/shot.png", 8, true, 5 },
                { "attachments/at-limit.bin", 8, true, max_attachment_bytes }, { "attachments/shot.png", 8, true, 6 } }));
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> {
                "ERROR zevrat::process::main::runtime::actors::account: Failed to add attachment: " + folder.string()
                    + " is not a file",
                "ERROR zevrat::process::main::runtime::actors::account: Failed to add attachment: " + gone.string()
                    + " is not a file",
                "ERROR zevrat::process::main::runtime::actors::account: Failed to add attachment: " + over.string()
                    + " is larger than 200MB",
            }));

        // The arrow reaches through the Result to the unique_ptr inside, so this destroys the
        // guard and not the Result. The file must be gone as soon as that returns.
        guard->reset();
        EXPECT_FALSE(std::filesystem::exists(archive));
    }

    TEST_F(FeedbackArchiveTest, EmptyLogFolderGivesAnEmptyArchive)
    {
        // The folder has to exist: a log path that is not a folder is an error, as the next test
        // shows, while an empty one is a valid log tree with no entries.
        std::filesystem::create_directories(m_logs);
        std::filesystem::create_directories(m_temp);
        auto guard = build({});
        ASSERT_TRUE(guard) << guard.error().detailed();
        // zip_entries returns an empty list for an unreadable file too, but then it also records a
        // failure, so this passes only for a real zip without entries.
        EXPECT_TRUE(zip_entries(m_temp / "feedback.zip").empty());
    }

    // A failure after the guard is armed leaves no archive behind; a failed
    // removal is only logged.
    TEST_F(FeedbackArchiveTest, FailuresLeaveNoArchive)
    {
        // The temp folder is made here so that the log path is the only thing wrong in the first
        // half. The builder does not create the temp folder itself, which the second half relies
        // on.
        std::filesystem::create_directories(m_temp);
        write_file(m_logs, "a file where the log folder should be");
        auto not_folder = build({});
        ASSERT_FALSE(not_folder);
        EXPECT_EQ(not_folder.error().message(), "Path is not a directory: " + m_logs.string());
        EXPECT_FALSE(std::filesystem::exists(m_temp / "feedback.zip"));

        // The plain file has to go before the same path can serve as a folder for the log written
        // next.
        std::filesystem::remove(m_logs);
        write_file(m_logs / "s" / "a.log", "a");
        // The temp folder missing: the archive cannot be created and the guard
        // finds nothing to remove.
        test_support::CapturedLog log;
        // Calls the builder directly because build() always passes m_temp.
        auto no_temp = m_runtime->block_on(build_feedback_archive(m_logs, m_dir / "missing", {}));
        ASSERT_FALSE(no_temp);
        EXPECT_EQ(no_temp.error().message(), "No such file or directory (os error 2)");
        // The guard is armed before the file is created, so its removal fails too. That second
        // error goes to the log only, and the caller still gets the one from the creation.
        EXPECT_TRUE(log.contains("ERROR zevrat::process::main::runtime::actors::account: Failed to remove feedback "
                                 "report archive: No such file or directory (os error 2)"));
    }

    // A web API and an upload address on 127.0.0.1, folders of the test's
    // own, and the command queue the statuses go into.
    class FeedbackSendTest : public ::testing::Test {
    protected:
        // How the /upload handler behaves once it has stored the archive. The status is
        // m_upload_status in each case, though with Stall the client does not get to see it.
        enum class Upload {
            Answer,
            Stall,
            // Headers at once, then a body of two bytes a second with no
            // length, until the client goes.
            Trickle,
        };

        // The handlers run on the server's own threads, so what they share with the test is read
        // and written under m_mutex. Routes are registered before the server starts, and the
        // default answer points the upload back at this same server.
        void SetUp() override
        {
            write_file(m_logs / "1700000000" / "123-0.jsonl", "{\"message\":\"hello\"}\n");
            // The request is recorded before the answer is chosen, so a test can look at it even
            // when the report was refused or redirected.
            m_server.server().Post("/feedback/report", [this](httplib::Request const& request, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                m_report_body = request.body;
                m_report_type = request.get_header_value("Content-Type");
                // Keeps a missing header apart from an empty one: nullopt means that no cookie was
                // sent at all.
                m_cookie = request.has_header("Cookie") ? std::optional(request.get_header_value("Cookie")) : std::nullopt;
                if (!m_report_redirect.empty()) {
                    // A 307 asks the client to repeat the same method and body at the new address,
                    // so a client that followed it would hand the report over to the other host.
                    response.set_redirect(m_report_redirect, 307);
                    return;
                }
                response.status = m_report_status;
                if (!m_report_answer.empty())
                    response.set_content(m_report_answer, "application/json");
            });
            m_server.server().Put("/upload", [this](httplib::Request const& request, httplib::Response& response) {
                Upload upload;
                {
                    std::lock_guard lock(m_mutex);
                    ++m_uploads;
                    // Saves the body to a file of its own, because the sender deletes its archive
                    // when the send ends and the test looks inside only afterwards.
                    write_file(m_uploaded, request.body);
                    m_upload_type = request.get_header_value("Content-Type");
                    m_upload_length = request.get_header_value("Content-Length");
                    // Copied out so that the lock can be released before the handler stalls or
                    // trickles. Were it held, anything else that takes m_mutex would be blocked
                    // for as long as the upload lasts.
                    upload = m_upload;
                    response.status = m_upload_status;
                }
                if (upload == Upload::Stall)
                    m_server.wait_until_stopping();
                if (upload == Upload::Trickle)
                    response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                        // Returning false ends the response, which is how the handler gets free
                        // once the client has hung up.
                        if (!sink.is_writable() || !sink.write("..", 2))
                            return false;
                        // Counted only after a successful write. The sleep below makes it about
                        // two bytes a second, above the floor of one byte a second set in
                        // options(), so the low-speed limit does not end this transfer.
                        ++m_trickled;
                        std::this_thread::sleep_for(1s);
                        return true;
                    });
            });
            // Stands in for an upload address that sends the client elsewhere. It stores nothing
            // and does not count as an upload.
            m_server.server().Put("/moved-upload", [this](httplib::Request const&, httplib::Response& response) {
                std::lock_guard lock(m_mutex);
                response.set_redirect(m_upload_redirect, 307);
            });
            m_server.start();
            answer(200, fmt::format(R"({{"reportId":"r-17","attachmentUploadUrl":"{}/upload"}})", m_server.base_url()));
        }

        // Sets what later reports are answered with, until it is called again. An empty body means
        // that the response carries no content.
        void answer(int status, std::string body)
        {
            std::lock_guard lock(m_mutex);
            m_report_status = status;
            m_report_answer = std::move(body);
        }

        FeedbackOptions options()
        {
            FeedbackOptions options;
            options.log_dir = [this]() -> Result<std::filesystem::path> { return m_logs; };
            options.temp_dir = [this]() -> Result<std::filesystem::path> {
                // The builder fails when its temp folder is missing, so the provider creates it;
                // doing so again for a second send is harmless.
                std::filesystem::create_directories(m_temp);
                return m_temp;
            };
            options.upload_http.timeouts = net::Timeouts::streaming();
            // Less than one byte a second for one second ends the transfer. This is real time and
            // not m_clock, which lets the stalled upload fail after a short wait.
            options.upload_http.timeouts.low_speed = net::LowSpeedLimit { 1, 1s };
            options.context_line = std::string(context_line);
            return options;
        }

        // Runs one send to its end and returns the statuses it wrote, as
        // "Pending 0.1", "Success" or "Failure <message>".
        std::vector<std::string> send(FeedbackReport report, std::optional<std::string> session = std::nullopt)
        {
            // Without a session the client sends no login cookie. The default options here serve
            // the report; the upload uses those from options().
            api::ApiClient client(m_server.base_url(), std::move(session), net::ClientOptions {});
            auto watcher = schedule_feedback(m_runtime->executor(), std::move(report), std::move(client), m_commands, options());
            // Returns only when the watcher has finished, so the final status is already queued.
            // Nobody reads the queue in the meantime, and its 64 places are ample for the four
            // statuses of a complete send.
            auto ended = m_runtime->block_on(watcher.join());
            EXPECT_TRUE(ended);
            std::vector<std::string> statuses;
            // Empties the queue, so a test that sends several times starts each round without
            // statuses from the one before.
            while (auto command = m_queued.try_recv()) {
                auto const* update = command->kind.get_if<CommandKind::FeedbackReportingStatusUpdate>();
                EXPECT_TRUE(update);
                // The status update must be a bare command, tied to no scope, transaction,
                // interaction or source window.
                EXPECT_FALSE(command->scope || command->transaction || command->interaction || command->source_window);
                // The expectations above do not stop the function, so this keeps a wrong command
                // from being dereferenced. "none" holds its place in the list, and the comparison
                // in the test shows where it was.
                if (!update || !update->status) {
                    statuses.push_back("none");
                    continue;
                }
                auto const& status = *update->status;
                if (auto const* pending = status.get_if<FeedbackReportingStatus::Pending>())
                    statuses.push_back(fmt::format("Pending {}", pending->progress.value_or(-1)));
                else if (auto const* failure = status.get_if<FeedbackReportingStatus::Failure>())
                    statuses.push_back("Failure " + failure->error);
                else
                    statuses.push_back("Success");
            }
            return statuses;
        }

        // Takes m_mutex itself, and std::mutex is not recursive: a test that already holds the
        // lock must read m_uploads directly instead.
        int uploads()
        {
            std::lock_guard lock(m_mutex);
            return m_uploads;
        }

        // Asked after send() has returned; by then the guard must have removed the file, whatever
        // the outcome was.
        bool archive_left() const { return std::filesystem::exists(m_temp / "feedback.zip"); }

        TempDir m_dir { "zevrat-feedback" };
        std::filesystem::path m_logs = m_dir / "logs";
        std::filesystem::path m_temp = m_dir / "temp";
        std::filesystem::path m_uploaded = m_dir / "uploaded.zip";
        test_support::LocalHttpServer m_server;
        // The upload's deadline runs on it; nothing else of a send does.
        rt::Clock m_clock = rt::Clock::manual();
        // Built from m_clock, so the clock has to be declared before it.
        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread(m_clock);
        std::pair<command::CommandSender, command::CommandReceiver> m_queue = rt::bounded<GenericCommand>(64);
        // The two references only name the ends of m_queue and must be declared after it.
        command::CommandSender& m_commands = m_queue.first;
        command::CommandReceiver& m_queued = m_queue.second;

        // Guards the plain fields below, which the server threads and the test both use.
        // m_trickled is atomic instead, because it is polled while a response is running.
        std::mutex m_mutex;
        int m_report_status = 200;
        std::string m_report_answer;
        std::string m_report_body, m_report_type;
        std::optional<std::string> m_cookie;
        Upload m_upload = Upload::Answer;
        int m_upload_status = 200;
        std::string m_report_redirect, m_upload_redirect;
        int m_uploads = 0;
        std::string m_upload_type, m_upload_length;
        std::atomic<int> m_trickled = 0;
    };

    // The whole road: the report with the session cookie, three progress
    // steps, the archive PUT as its body with its length, `Success`, and no
    // archive left behind.
    TEST_F(FeedbackSendTest, CompleteSendUploadsTheArchive)
    {
        test_support::CapturedLog log;
        auto attachment = m_dir / "notes.txt";
        write_file(attachment, "attached");
        // The spaces around the e-mail are there to be trimmed: the body checked below holds it
        // without them.
        auto statuses = send(report(store::FeedbackReportKind::UrgentBug, "Crashed", " me@example.org ", { attachment }),
            "session-1");
        // 0.1 is written before the report is answered, 0.3 once the answer has been accepted, and
        // 0.6 before the outcome of the upload is known. The failure tests below rely on these
        // places to show how far a send got.
        EXPECT_EQ(statuses, (std::vector<std::string> { "Pending 0.1", "Pending 0.3", "Pending 0.6", "Success" }));

        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_report_body,
            R"({"email":"me@example.org","type":"bug","severity":2,"context":"app",)"
            R"("description":"Zevrat: 0.9.3, OS: Linux (6.1.0 - x86_64)\n\nCrashed","hasAttachment":true})");
        EXPECT_EQ(m_report_type, "application/json");
        EXPECT_EQ(m_cookie, "zevrat-login-session=session-1");
        EXPECT_EQ(m_uploads, 1);
        EXPECT_EQ(m_upload_type, "application/zip");
        // The header equals the size of the file as it arrived, so the archive was sent with a
        // known length and not in chunks.
        EXPECT_EQ(m_upload_length, std::to_string(std::filesystem::file_size(m_uploaded)));
        // {"message":"hello"} and its newline make 20 bytes, "attached" makes 8.
        EXPECT_EQ(zip_entries(m_uploaded),
            (std::vector<ZipEntry> { { "logs/1700000000/123-0.jsonl", 8, true, 20 }, { "attachments/notes.txt", 8, true, 8 } }));
        EXPECT_FALSE(archive_left());

        constexpr std::string_view target = "INFO zevrat::process::main::runtime::actors::account: ";
        for (auto line : { "Sending feedback...", "Received feedback report ID: r-17", "Preparing feedback attachments...",
                 "Uploading feedback report attachment...", "Feedback report archive uploaded: 200",
                 "Feedback sent successfully" })
            EXPECT_EQ(log.count(std::string(target) + line), 1u) << line;
    }

    // Answers to the report that end the send before any archive exists.
    TEST_F(FeedbackSendTest, ReportAnswersThatEndTheSend)
    {
        struct Case {
            std::string_view name;
            int status;
            std::string body;
            std::vector<std::string> statuses;
            std::vector<std::string> errors; // the error records, in order
        };
        std::string const prefix = "ERROR zevrat::process::main::runtime::actors::account: ";
        // Most failures leave two records: one from the step that failed, then a general one
        // repeating the text the user is shown. The undecodable body leaves just one, which
        // carries the chain of causes, while the status has only the outermost message. Where the
        // list has "Pending 0.3", the report itself was accepted and it was the upload address
        // that ended the send.
        Case const cases[] = {
            { "unauthorized", 401, "", { "Pending 0.1", "Failure Unauthorized" },
                { prefix + "Failed to send feedback: unauthorized", prefix + "Failed to send feedback: Unauthorized" } },
            { "server error", 500, "oops", { "Pending 0.1", "Failure Failed to send feedback" },
                { prefix + "Failed to send feedback: oops (status_code=500)",
                    prefix + "Failed to send feedback: Failed to send feedback" } },
            { "no upload address", 201, R"({"reportId":"r-2","attachmentUploadUrl":null})",
                { "Pending 0.1", "Pending 0.3", "Failure No attachment upload URL received" },
                { prefix + "No attachment upload URL received",
                    prefix + "Failed to send feedback: No attachment upload URL received" } },
            { "no body to decode", 204, "", { "Pending 0.1", "Failure error decoding response body" },
                { prefix
                    + "Failed to send feedback: error decoding response body\n\nCaused by:\n    0: EOF while parsing a "
                      "value at line 1 column 0" } },
            { "an upload address off the web", 200, R"({"reportId":"r-3","attachmentUploadUrl":"file:///etc/passwd"})",
                { "Pending 0.1", "Pending 0.3", "Failure Attachment upload URL must be http or https: file:///etc/passwd" },
                { prefix + "Failed to send feedback: Attachment upload URL must be http or https: file:///etc/passwd" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Only errors are captured, so the progress messages at INFO do not get into the exact
            // comparison below. A new capture for each case starts with no records.
            test_support::CapturedLog log(log::Level::Error);
            answer(c.status, c.body);
            EXPECT_EQ(send(report(store::FeedbackReportKind::Bug, "d", std::nullopt)), c.statuses);
            EXPECT_EQ(log.lines(), c.errors);
            EXPECT_FALSE(archive_left());
            // Lives only to the end of this round. The next call of answer(), and uploads() after
            // the loop, take the same mutex and would otherwise block forever.
            std::lock_guard lock(m_mutex);
            EXPECT_EQ(m_cookie, std::nullopt); // no session, no cookie, sent all the same
        }
        EXPECT_EQ(uploads(), 0);
    }

    // A server's error body is the server's text: a 40 MB one is logged with
    // its two ends and its length, within the bound of one value.
    TEST_F(FeedbackSendTest, AHugeErrorBodyIsLoggedWithinTheBound)
    {
        test_support::CapturedLog log(log::Level::Error);
        std::string body = "start" + std::string(40 << 20, 'e') + "end";
        // Taken before the body is moved from: 41943040 + 5 + 3 = 41943048 bytes, the number the
        // log line must name.
        auto const length = body.size();
        answer(500, std::move(body));
        EXPECT_EQ(send(report(store::FeedbackReportKind::Bug, "d", std::nullopt)),
            (std::vector<std::string> { "Pending 0.1", "Failure Failed to send feedback" }));
        auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        // The first error is the one that quotes the server's body; the general one after it does
        // not.
        auto const& line = lines.front();
        // The 200 bytes leave room for the record's own words around the bounded value: level,
        // target, message and status code.
        EXPECT_LE(line.size(), log_value_bound + 200);
        EXPECT_TRUE(line.starts_with("ERROR zevrat::process::main::runtime::actors::account: Failed to send feedback: "
                                     "starteee"))
            << line.substr(0, 200);
        EXPECT_TRUE(line.ends_with("eeeend (status_code=500)")) << line.substr(line.size() - std::min<std::size_t>(line.size(), 200));
        EXPECT_NE(line.find(fmt::format(" of {} bytes left out ...]", length)), std::string::npos);
    }

    TEST_F(FeedbackSendTest, RefusedUploadLeavesNoArchive)
    {
        test_support::CapturedLog log;
        m_upload_status = 403;
        auto statuses = send(report(store::FeedbackReportKind::Idea, "d", std::nullopt));
        // Must be an ASSERT, as the lines below index up to statuses[3].
        ASSERT_EQ(statuses.size(), 4u);
        EXPECT_EQ(std::vector(statuses.begin(), statuses.begin() + 3),
            (std::vector<std::string> { "Pending 0.1", "Pending 0.3", "Pending 0.6" }));
        // The user reads words; the answer itself is in the log.
        EXPECT_EQ(statuses[3], "Failure Failed to upload feedback report archive: the server refused it with status 403");
        EXPECT_TRUE(log.contains("Response { url: \"" + m_server.base_url() + "/upload\", status: 403, headers: { "));
        // This record tells that the server answered, not that it took the archive, so it appears
        // with a 403 as well.
        EXPECT_TRUE(log.contains("INFO zevrat::process::main::runtime::actors::account: Feedback report archive uploaded: 403"));
        // Exactly one PUT: a refused upload is not tried again.
        EXPECT_EQ(uploads(), 1);
        EXPECT_FALSE(archive_left());
    }

    // A report or an archive redirected to another host fails the send:
    // that host is sent nothing, and no upload or success is logged.
    TEST_F(FeedbackSendTest, RedirectsToAnotherHostFailTheSend)
    {
        // Same address but another port, which is enough to make it another origin. Its http
        // scheme would be allowed, so it is the redirect rule that has to stop the send.
        test_support::LocalHttpServer other;
        std::atomic<int> stolen = 0;
        // Matches every path, so a request that got through would be counted wherever it was
        // aimed.
        other.server().Post(R"(/.*)", [&](httplib::Request const&, httplib::Response&) { ++stolen; });
        other.server().Put(R"(/.*)", [&](httplib::Request const&, httplib::Response&) { ++stolen; });
        other.start();
        struct Case {
            std::string_view name;
            std::string report_redirect;
            std::string upload_redirect;
            std::vector<std::string> statuses;
        };
        Case const cases[] = {
            { "the report", other.base_url() + "/feedback/report", "",
                { "Pending 0.1", "Failure Redirect to another origin refused" } },
            { "the archive", "", other.base_url() + "/stolen.zip",
                { "Pending 0.1", "Pending 0.3", "Pending 0.6", "Failure Redirect to another origin refused" } },
        };
        // Both cases name /moved-upload as the upload address. The first does not get that far,
        // because the report itself is redirected.
        answer(200, fmt::format(R"({{"reportId":"r-9","attachmentUploadUrl":"{}/moved-upload"}})", m_server.base_url()));
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            {
                std::lock_guard lock(m_mutex);
                m_report_redirect = c.report_redirect;
                m_upload_redirect = c.upload_redirect;
            }
            test_support::CapturedLog log;
            EXPECT_EQ(send(report(store::FeedbackReportKind::Bug, "d", std::nullopt)), c.statuses);
            EXPECT_EQ(log.count("Feedback report archive uploaded"), 0u);
            EXPECT_EQ(log.count("Feedback sent successfully"), 0u);
            EXPECT_FALSE(archive_left());
        }
        EXPECT_EQ(stolen, 0);
    }

    // An upload address that takes the archive and never answers: the send
    // fails once the transfer has stalled for the low-speed period.
    TEST_F(FeedbackSendTest, StalledUploadTimesOut)
    {
        // Nothing advances m_clock in this test, so the five-minute deadline cannot be what ends
        // the send; only the low-speed limit, in real time, can.
        m_upload = Upload::Stall;
        auto statuses = send(report(store::FeedbackReportKind::Bug, "d", std::nullopt));
        ASSERT_EQ(statuses.size(), 4u);
        // libcurl's own text for a timed-out transfer. Only its beginning is compared.
        EXPECT_TRUE(statuses[3].starts_with("Failure Timeout was reached")) << statuses[3];
        EXPECT_FALSE(archive_left());
    }

    // An answer that trickles in keeps the low-speed floor but not the
    // upload's deadline (5 minutes on the runtime's clock): the send is still
    // going a second before it and has ended, told in words, at it.
    TEST_F(FeedbackSendTest, TricklingUploadAnswerEndsAtTheDeadline)
    {
        m_upload = Upload::Trickle;
        auto const started = m_clock.now();
        std::atomic<bool> ended = false;
        int trickled_before_deadline = 0;
        // send() blocks the test's thread until the end, so the clock has to be moved from a
        // second one.
        std::thread deadline([&] {
            // Polls for at most 3000 times 10 ms, about 30 seconds, and gives up early once the
            // send has ended. A send that fails too soon therefore makes the test fail instead of
            // hang.
            auto wait_for_trickles = [&](int count) {
                for (int i = 0; i < 3000 && m_trickled < count && !ended; ++i)
                    std::this_thread::sleep_for(10ms);
            };
            // Two writes show that the archive has arrived and the answer is under way. Moving the
            // clock sooner could advance it before the upload's deadline was running.
            wait_for_trickles(2);
            m_clock.advance(5min - 1s);
            int const seen = m_trickled;
            // With the clock at 4:59, two further writes prove that the client is still reading
            // and the send has not been cut off early.
            wait_for_trickles(seen + 2);
            trickled_before_deadline = m_trickled;
            m_clock.advance(1s);
        });
        auto statuses = send(report(store::FeedbackReportKind::Bug, "d", std::nullopt));
        ended = true;
        // Joined before trickled_before_deadline is read: it is a plain int written by the other
        // thread, and the join is what makes the read well defined.
        deadline.join();
        EXPECT_EQ(m_clock.now() - started, rt::Duration(5min));
        // At least two writes before the first advance and two more after it make four. A send
        // that ended before its deadline would leave fewer.
        EXPECT_GE(trickled_before_deadline, 4);
        EXPECT_EQ(statuses,
            (std::vector<std::string> { "Pending 0.1", "Pending 0.3", "Pending 0.6",
                "Failure The upload of the feedback report did not finish within 5 minutes and was stopped" }));
        EXPECT_FALSE(archive_left());
    }

    // A closed command queue ends the send at its first status: nothing is
    // sent to the web API and no status is written.
    TEST_F(FeedbackSendTest, ClosedCommandQueueEndsTheSendAtOnce)
    {
        m_queued.close();
        api::ApiClient client(m_server.base_url(), std::nullopt, net::ClientOptions {});
        auto watcher = schedule_feedback(
            m_runtime->executor(), report(store::FeedbackReportKind::Bug, "d", std::nullopt), std::move(client), m_commands, options());
        // The watcher's task ends normally: a closed queue stops the send but is not reported as
        // an error of the task.
        EXPECT_TRUE(m_runtime->block_on(watcher.join()));
        std::lock_guard lock(m_mutex);
        // The handler stores the body of each report it gets, so an empty string shows that no
        // report reached the server.
        EXPECT_TRUE(m_report_body.empty());
    }

    // The co_return is never reached but makes this function a coroutine. Without it the throw
    // would happen at the call, before there was a task to catch it.
    asio::awaitable<Result<void>> throwing_send()
    {
        throw std::runtime_error("boom");
        co_return Result<void> {};
    }

    // A send that ends without a result still gets its final status.
    TEST_F(FeedbackSendTest, SendWithoutAResultIsAFailure)
    {
        // The send is spawned by hand and its handle given to the watcher, so the watcher can be
        // tested with a task that throws instead of returning a Result.
        auto task = rt::spawn(m_runtime->executor(), "feedback-send", throwing_send());
        EXPECT_TRUE(m_runtime->block_on(rt::spawn(m_runtime->executor(), "feedback-watch",
            watch_feedback_outcome(std::move(task), m_commands)).join()));
        auto command = m_queued.try_recv();
        ASSERT_TRUE(command);
        auto const* update = command->kind.get_if<CommandKind::FeedbackReportingStatusUpdate>();
        ASSERT_TRUE(update && update->status);
        auto const* failure = update->status->get_if<FeedbackReportingStatus::Failure>();
        ASSERT_TRUE(failure);
        // The message is put together from the name given to rt::spawn and the text of the
        // exception, so renaming the task changes what the user reads.
        EXPECT_EQ(failure->error, "Task 'feedback-send' failed: boom");
    }

}
}
