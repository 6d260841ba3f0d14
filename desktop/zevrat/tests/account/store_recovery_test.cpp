// Damaged stores of the application and a damaged session key: each is moved
// aside once, the user is told once, a fresh one takes its place, and what
// the user does next is kept. A file a newer version wrote is left alone.

#include "persisted_entity_harness.hpp"
#include "process/main/runtime/actors/account/account_actor.hpp"
#include "process/main/runtime/actors/activity/activity_actor.hpp"
#include "process/main/runtime/actors/settings/settings_actor.hpp"
#include "process/main/runtime/helpers/store_recovery.hpp"

#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/store_persistence/key_value.hpp>
#include <zevrat/store_persistence/schemas.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/http_server.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace zevrat::process::main::runtime::actors {
namespace store_recovery_test {

    namespace fs = std::filesystem;
    using entity_harness::at;
    using entity_harness::beside;
    using entity_harness::command;
    using entity_harness::execute;
    using entity_harness::Harness;
    using test_support::sqlite3_shell;
    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;
    using namespace std::chrono_literals;

    // The ways a store is found damaged, each given the file and its
    // migration list.
    struct Damage {
        // Shown by SCOPED_TRACE, so that a failed check says which damage it met.
        std::string_view name;
        // Runs before an actor opens the file. It may create the file itself, as the first and
        // third kinds do.
        std::function<void(fs::path const&, sqlite_manager::Migrations const&)> make;
    };

    // The first two kinds leave a file that SQLite cannot read. The third is a sound database that
    // only the comparison with the migration list can reject.
    std::vector<Damage> damages()
    {
        return {
            { "not a database",
                [](fs::path const& file, auto const&) {
                    // The text lacks the header that every SQLite file starts with, so the file
                    // fails at its first page.
                    std::ofstream(file) << "these bytes were never an SQLite database, whatever the name says\n";
                } },
            { "a page overwritten",
                [](fs::path const& file, sqlite_manager::Migrations const& migrations) {
                    // Makes a proper store first, so that only the page overwritten below is bad.
                    // The manager is a temporary and is gone before the bytes are changed.
                    ASSERT_TRUE(sqlite_manager::SqliteManager::open(file, migrations));
                    // The migrations table's own page, which every opening reads.
                    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
                    // SQLite numbers pages from 1, so with pages of 4096 bytes page 2 starts at
                    // offset 4096. Page 1, with the header and the schema, stays whole. Opening
                    // the stream for both reading and writing keeps the rest of the file.
                    bytes.seekp(4096);
                    bytes << std::string(4096, '\xff');
                } },
            { "migrations of another program",
                [](fs::path const& file, auto const&) {
                    // The table has the name and columns the application uses, but the statement
                    // recorded under id 0 is not the application's first migration.
                    sqlite3_shell(file,
                        "CREATE TABLE _zevrat_migrations (id INTEGER PRIMARY KEY, sql TEXT NOT NULL);"
                        "INSERT INTO _zevrat_migrations VALUES (0, 'CREATE TABLE other (a)'); CREATE TABLE other (a);");
                } },
        };
    }

    // Reads in binary so that two snapshots can be compared byte for byte. A file that cannot be
    // opened gives an empty string.
    std::string bytes_of(fs::path const& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Checks a single command; that there was only one notice is for the callers to show by
    // counting log lines. It returns void because the ASSERT macros need that.
    void expect_told_once(std::optional<GenericCommand> const& command, std::string_view title)
    {
        ASSERT_TRUE(command);
        // Gives null for a command of another kind, such as a settings load arriving in place of
        // the notice.
        auto const* created = command->kind.get_if<Kind::NotificationCreate>();
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->notification.title, title);
        EXPECT_EQ(created->notification.kind, store::NotificationKind::Warning);
        ASSERT_TRUE(created->notification.description);
        EXPECT_TRUE(created->notification.description->starts_with("The old file was kept as "))
            << *created->notification.description;
    }

    // One entity actor on a damaged file: it starts afresh at the defaults,
    // tells the user once, keeps the old bytes beside, and saves the next
    // change into the fresh file.
    template<typename Entity>
    void recovers(std::string_view file_name, helpers::PersistedEntity<Entity> (*entity)(helpers::DatabasePath),
        sqlite_manager::Migrations const& migrations, GenericCommand change, std::string const& count_sql,
        std::string_view expected_rows)
    {
        // The entity comes as a function and not as a value, because each Harness takes over the
        // one it is given and every damage needs a new one.
        for (auto const& damage : damages()) {
            SCOPED_TRACE(damage.name);
            test_support::TempDir dir;
            auto file = dir / std::string(file_name);
            damage.make(file, migrations);
            // Taken after the damage and before the actor starts, as the bytes that the file moved
            // aside must still hold.
            auto damaged = bytes_of(file);
            test_support::CapturedLog log;
            {
                Harness harness(entity(at(file)));
                // The order of the queue matters: first the load with the fresh defaults, then the
                // notice. Applying the load lets the later change be saved.
                auto announced = harness.announced();
                ASSERT_TRUE(announced);
                harness.apply(std::move(*announced));
                auto told = harness.announced();
                // A second entity is built here just to read its title, as the first went into the
                // Harness.
                expect_told_once(told, entity(at(file)).reset_title);
                harness.apply(std::move(*told));
                // Passed as a copy, since the next damage uses the same change again.
                harness.apply(change);
                // This part of the message is common to both actors, which begin it with Settings
                // or Activity.
                ASSERT_TRUE(harness.logged(log, "updated and saved to storage."));
            }
            EXPECT_EQ(sqlite3_shell(file, count_sql), expected_rows);
            // For settings.db this looks for names starting with settings.db.damaged-, whatever
            // follows. Exactly one must exist, so the store was moved aside once and not again by
            // the later save.
            auto kept = beside(dir.path(), std::string(file_name) + ".damaged-");
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(bytes_of(kept[0]), damaged);
            EXPECT_EQ(log.count("the old file was kept as"), 1u);
            // Recovery counts as a successful start, so the line an actor logs when it gives up
            // must be absent.
            EXPECT_EQ(log.count("Failed to initialize"), 0u);
        }
    }

    TEST(StoreRecovery, DamagedSettingsAndActivityStoresStartAfreshAndKeepTheNextChange)
    {
        // The toggle turns the default false into true, so the row proves both that the fresh
        // store began at its defaults and that the change reached the new file.
        recovers("settings.db", settings::settings_entity, store_persistence::settings_migrations(),
            command(Kind::SettingsShowTimelineDiagnosticsToggle {}),
            "SELECT value FROM settings WHERE key = 'show_timeline_diagnostics'", "true\n");
        // The activity actor keeps projects in a table of their own, so the check reads that table
        // instead of a key and value row.
        recovers("activity.db", activity::activity_entity, store_persistence::activity_migrations(),
            command(Kind::AppActivityRecentProjectsInsert { { "p1", std::nullopt, "/home/u/A", 1.5 } }),
            "SELECT project_id, path FROM recent_projects", "p1|/home/u/A\n");
    }

    // A FIFO another user put at a store's journal name would hold SQLite's
    // open for ever: the store is refused at once, in words naming it, and
    // is neither taken for damaged nor moved aside.
    TEST(StoreRecovery, AFifoAtAStoresJournalNameIsRefusedNotMovedAside)
    {
        // These are the names SQLite gives to the rollback journal and the write-ahead log beside
        // a database.
        for (std::string_view suffix : { "-journal", "-wal" }) {
            SCOPED_TRACE(suffix);
            test_support::TempDir dir;
            auto const file = dir / "settings.db";
            auto const migrations = store_persistence::settings_migrations();
            // The store itself is sound and closed again before the FIFO appears, so a refusal can
            // only come from the FIFO.
            ASSERT_TRUE(sqlite_manager::SqliteManager::open(file, migrations));
            auto const kept = bytes_of(file);
            auto const fifo = dir / ("settings.db" + std::string(suffix));
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
            // Calls the helper directly, without an actor, so the returned error can be examined.
            // If the FIFO were opened, this call would hang instead of failing.
            auto opened = helpers::open_store(file, migrations);
            ASSERT_TRUE(opened.is_error());
            auto const text = opened.error().to_string();
            EXPECT_NE(text.find("Not a regular file, so not opened: \"" + fifo.native() + "\" (a FIFO)"), std::string::npos) << text;
            EXPECT_TRUE(beside(dir.path(), "settings.db.damaged-").empty());
            EXPECT_EQ(bytes_of(file), kept);
            // Looks at the entry without opening it or following a link, and shows that the FIFO
            // was neither removed nor replaced.
            EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
        }
    }

    // A newer version's file is not damaged: it stays as it is, and the
    // actor ends as before, saving nothing into it.
    TEST(StoreRecovery, ANewerVersionsStoreIsLeftAlone)
    {
        test_support::TempDir dir;
        auto file = dir / "settings.db";
        auto migrations = store_persistence::settings_migrations();
        // Migration ids count from 0, so a list of 3 has the ids 0, 1 and 2, and the size, 3, is
        // the first id this version does not know. The known migrations before it still match.
        execute(file, migrations,
            "INSERT INTO _zevrat_migrations (id, sql) VALUES (" + std::to_string(migrations.size())
                + ", 'CREATE TABLE later (a)')");
        auto before = bytes_of(file);
        test_support::CapturedLog log;
        {
            // The block ends the actor before the file is compared, so a late write would show up
            // in the bytes.
            Harness harness(settings::settings_entity(at(file)));
            ASSERT_TRUE(harness.logged(log, "Failed to initialize settings actor: "));
        }
        // The cause matters here: the actor gave up because of the version and not because it took
        // the file for damaged.
        EXPECT_TRUE(log.contains("Database was written by a newer version"));
        EXPECT_EQ(bytes_of(file), before);
        EXPECT_TRUE(beside(dir.path(), "settings.db.damaged-").empty());
    }

    // The account actor on a damaged `account.db` or a damaged session key,
    // with a web API that accepts the next login.
    class AccountRecoveryRig {
    public:
        // The handlers are set before the server starts, so no request can meet a missing route.
        AccountRecoveryRig()
        {
            // Accepts whatever token is sent and hands out the session named fresh in a cookie,
            // with no body.
            m_server.server().Post("/auth/token-login", [](httplib::Request const&, httplib::Response& response) {
                response.status = 204;
                response.set_header("Set-Cookie", "zevrat-login-session=fresh; Path=/; HttpOnly");
            });
            m_server.server().Get(
                "/protected/user/me", [](httplib::Request const& request, httplib::Response& response) {
                    // Only the session from the login above is accepted. The session named old,
                    // stored by the earlier run, would get 401, so a logged-in state can come only
                    // from the new login.
                    bool fresh = request.get_header_value("Cookie") == "zevrat-login-session=fresh";
                    response.status = fresh ? 200 : 401;
                    response.set_content(R"({"id":"u1","email":"a@b.c"})", "application/json");
                });
            m_server.start();
        }

        fs::path runtime() const { return m_dir.path(); }
        fs::path database_file() const { return m_dir.path() / "account.db"; }

        account::AccountActorHandle spawn()
        {
            // The callbacks hold their own copies of the paths and the base address. The protector
            // is made through a callback, so a damaged key is met inside the actor and not in the
            // test.
            account::AccountOptions options {
                .database_path = [path = database_file()]() -> Result<fs::path> { return path; },
                .protector = [dir = runtime()] { return platform::SecretProtector::create(dir); },
                .client =
                    [base = m_server.base_url()](std::optional<std::string> session) {
                        return api::ApiClient(base, std::move(session), net::ClientOptions {});
                    },
                .schedule_feedback = {},
            };
            // The actor announces on the sending end while the rig reads the other, so the test
            // sees the commands in their order and no store is involved.
            return account::AccountActor::spawn(m_runtime->executor(), m_queue.first, m_shutdown, std::move(options));
        }

        std::optional<GenericCommand> next_command()
        {
            // The queue is an argument and not a capture, because a coroutine keeps its parameters
            // in its frame but not the captures of its lambda. The result is none when 10 s pass
            // or the queue is closed.
            return m_runtime->block_on(
                [](command::CommandReceiver* queued) -> asio::awaitable<std::optional<GenericCommand>> {
                    auto next = co_await rt::select(*queued, rt::Timeout::after(10s));
                    if (next.index() == 1 || !std::get<0>(next))
                        co_return std::nullopt;
                    co_return std::move(*std::get<0>(next));
                }(&m_queue.second));
        }

        void authorize(account::AccountActorHandle handle)
        {
            EXPECT_TRUE(m_runtime->block_on(handle.authorize("one-time")));
        }

        // The session `account.db` holds, opened with the key on disk now.
        std::optional<std::string> stored_session()
        {
            // Opens the file anew and so sees what is really on disk, not what the actor holds in
            // memory.
            auto database
                = sqlite_manager::SqliteManager::open(database_file(), store_persistence::account_migrations());
            EXPECT_TRUE(database);
            auto transaction = database->acquire();
            auto values = store_persistence::AccountStore::read_values(transaction->connection());
            // A failed read and an account without a session both give none.
            if (!values || !values->session)
                return std::nullopt;
            // The protector is made from the key file as it is now. A session sealed under an
            // earlier key would not open and would give none, which is how the test notices a
            // mismatch.
            auto opened = platform::SecretProtector::create(runtime())->unprotect(*values->session);
            return opened ? std::optional(opened->secret) : std::nullopt;
        }

    private:
        // Members are destroyed in reverse order, so the runtime goes before the folder and the
        // server that its tasks use.
        test_support::LocalHttpServer m_server;
        test_support::TempDir m_dir { "zevrat-account-recovery" };
        std::unique_ptr<rt::Runtime> m_runtime = test_support::current_thread();
        std::pair<command::CommandSender, command::CommandReceiver> m_queue = rt::bounded<GenericCommand>(64);
        rt::CancellationToken m_shutdown;
    };

    // Either way the user is logged out once and told so; the next login is
    // sealed under the key on disk, stored, and opens again.
    TEST(StoreRecovery, ADamagedAccountStoreOrSessionKeyLogsOutOnceAndKeepsTheNextLogin)
    {
        struct Case {
            std::string_view name;
            // Runs after the earlier session was stored, so there is something to lose.
            std::function<void(AccountRecoveryRig&)> damage;
            // A path relative to the runtime folder: its last part is the start of a file name,
            // and what comes before it is the folder to search.
            std::string kept_prefix;
            std::string_view title;
        };
        // The first case overwrites the database and leaves the key sound. The second cuts the key
        // to 5 bytes and leaves the database sound, but the session in it can no longer be opened.
        // Each must move aside only its own file, and each has its own title.
        Case const cases[] = {
            { "account.db not a database",
                [](AccountRecoveryRig& rig) { std::ofstream(rig.database_file()) << std::string(4096, 'x'); },
                "account.db.damaged-", "Account data could not be read; please log in again" },
            { "session key cut short",
                [](AccountRecoveryRig& rig) { std::ofstream(rig.runtime() / "keys" / "session.key") << "short"; },
                "keys/session.key.damaged-", "The stored sign-in could not be read; please log in again" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::CapturedLog log;
            AccountRecoveryRig rig;
            // An earlier run's session, sealed under the key it made.
            {
                // Creating the protector also makes the key file that the second case damages. The
                // block closes the database before the damage is done.
                auto sealer = platform::SecretProtector::create(rig.runtime());
                ASSERT_TRUE(sealer);
                auto database
                    = sqlite_manager::SqliteManager::open(rig.database_file(), store_persistence::account_migrations());
                ASSERT_TRUE(database);
                ASSERT_TRUE(store_persistence::AccountStore::replace_session(
                    *database, { sealer->protect("old").value(), "u0", "old@b.c", std::nullopt }));
            }
            c.damage(rig);

            auto handle = rig.spawn();
            // The notice is the first command here, while the entity actors announce their loaded
            // values before it.
            expect_told_once(rig.next_command(), c.title);
            // For the key, the prefix gives the folder keys and names starting with
            // session.key.damaged-, since beside() searches one folder and does not descend.
            auto kept_in = (rig.runtime() / c.kept_prefix).parent_path();
            EXPECT_EQ(beside(kept_in, fs::path(c.kept_prefix).filename().native()).size(), 1u);

            rig.authorize(handle);
            // The next command after the notice must already be the login, so a second notice in
            // between would fail the checks below.
            auto update = rig.next_command();
            ASSERT_TRUE(update);
            auto const* account = update->kind.get_if<Kind::AccountUpdate>();
            ASSERT_NE(account, nullptr);
            EXPECT_EQ(account->account.status, store::AccountStatus::LoggedIn);
            rig.authorize(handle); // a barrier: the first login's writes are done
            (void)rig.next_command();
            // Holds only if the new session was written to a readable database and sealed under
            // the key now on disk, so it covers both cases.
            EXPECT_EQ(rig.stored_session(), "fresh");
            // Both titles end in the same words, so one text serves both cases. The new login must
            // not set off a second recovery.
            EXPECT_EQ(log.count("please log in again; the old file was kept as"), 1u);
            EXPECT_EQ(log.count("Account actor failed"), 0u);
        }
    }

}
}
