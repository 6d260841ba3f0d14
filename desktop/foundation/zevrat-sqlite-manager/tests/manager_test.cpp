#include <zevrat/sqlite_manager/manager.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace zevrat::sqlite_manager {
namespace {

    using namespace std::chrono_literals;
    using test_support::sqlite3_shell;
    using test_support::TempDir;

    Migrations const schema = { "CREATE TABLE t (id TEXT PRIMARY KEY, v INTEGER)" };

    SqliteManager open(std::filesystem::path const& file, PoolOptions const& options = {})
    {
        auto manager = SqliteManager::open(file, schema, options);
        EXPECT_TRUE(manager) << manager.error().to_string();
        return std::move(manager).value();
    }

    // What another user may put at the names SQLite opens by itself beside a
    // database, and at the database's own: a FIFO would hold the open for
    // ever, a link would take SQLite's journal writes into the file it
    // points to. Every road that opens the file refuses it at once, in words
    // naming it, and the file a link points to keeps what it held.
    TEST(Manager, WhatIsNotAFileAtADatabasesNamesIsRefusedInWords)
    {
        enum class Planted { Fifo, LinkToFile, LinkToEmptyFile };
        struct Case {
            char const* suffix;
            Planted planted;
            char const* words;
            // Whether SQLite opens that name itself (the shared-memory file
            // only in WAL mode, which the program never uses).
            bool opened_by_sqlite = true;
        };
        Case const cases[] = {
            { "-journal", Planted::Fifo, "Not a regular file, so not opened: " },
            { "-wal", Planted::Fifo, "Not a regular file, so not opened: " },
            { "-shm", Planted::Fifo, "Not a regular file, so not opened: ", false },
            { "-journal", Planted::LinkToFile, "A link, not a file, so not opened: " },
            { "-journal", Planted::LinkToEmptyFile, "A link, not a file, so not opened: " },
            { "", Planted::Fifo, "Not a regular file, so not opened: " },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string("db.db") + c.suffix + (c.planted == Planted::Fifo ? " FIFO" : " link"));
            TempDir dir;
            auto const file = dir / "db.db";
            auto const planted = dir / (std::string("db.db") + c.suffix);
            auto const victim = dir / "victim";
            std::string const held = c.planted == Planted::LinkToFile ? "the user's own\n" : "";
            if (*c.suffix) {
                auto manager = open(file);
                auto tx = manager.acquire();
                ASSERT_TRUE(tx && (*tx)->execute("INSERT INTO t VALUES ('kept', 1)") && tx->commit());
            }
            if (c.planted == Planted::Fifo) {
                ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
            } else {
                std::ofstream(victim) << held;
                std::filesystem::create_symlink(victim, planted);
            }
            auto const named = [&](Error const& error) {
                auto const text = error.to_string();
                EXPECT_NE(text.find(c.words + ("\"" + planted.native() + "\"")), std::string::npos) << text;
            };

            if (*c.suffix) {
                auto beside = check_files_beside(file);
                ASSERT_TRUE(beside.is_error());
                named(beside.error());
                EXPECT_FALSE(database_is_unusable(file, schema));
            }
            if (c.opened_by_sqlite) {
                // A read-only look passes an empty journal by (SQLite takes it
                // for none): nothing is written through the link.
                if (*c.suffix) {
                    auto ours = check_database_is_ours(file);
                    EXPECT_EQ(ours.is_error(), c.planted != Planted::LinkToEmptyFile);
                    if (ours.is_error())
                        named(ours.error());
                }
                // A manager on the file, then a write through it.
                std::optional<Error> failure;
                auto manager = SqliteManager::open(file, schema);
                if (!manager) {
                    failure = manager.error();
                } else if (auto tx = manager->acquire(); !tx) {
                    failure = tx.error();
                } else if (auto inserted = (*tx)->execute("INSERT INTO t VALUES ('new', 2)"); !inserted) {
                    failure = inserted.error();
                } else if (auto committed = tx->commit(); !committed) {
                    failure = committed.error();
                }
                ASSERT_TRUE(failure);
                named(*failure);
            }
            if (c.planted != Planted::Fifo)
                EXPECT_EQ(test_support::read_file(victim), held);
            EXPECT_EQ(std::filesystem::symlink_status(planted).type(),
                c.planted == Planted::Fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
        }
    }

    TEST(Transaction, DroppedWithoutCommitRollsBack)
    {
        TempDir dir;
        auto manager = open(dir / "db.db");
        {
            auto tx = manager.acquire();
            ASSERT_TRUE(tx);
            ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES ('dropped', 1)"));
        }
        {
            auto tx = manager.acquire();
            ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES ('committed', 2)"));
            ASSERT_TRUE(tx->commit());
        }
        {
            auto tx = manager.acquire();
            ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES ('rolled back', 3)"));
            ASSERT_TRUE(tx->rollback());
        }
        EXPECT_EQ(sqlite3_shell(dir / "db.db", "SELECT id FROM t"), "committed\n");
        // Connections came back to the pool instead of piling up.
        EXPECT_EQ(manager.open_connections(), 1u);
    }

    TEST(Transaction, FailedCommitStaysOpenUntilDropped)
    {
        TempDir dir;
        auto manager = open(dir / "db.db", PoolOptions { .connection = { .busy_timeout = 20ms } });
        auto reader = manager.acquire();
        ASSERT_TRUE((*reader)->fetch_all("SELECT * FROM t")); // Holds a shared lock.
        {
            auto writer = manager.acquire();
            ASSERT_TRUE((*writer)->execute("INSERT INTO t VALUES ('x', 1)"));
            auto commit = writer->commit();
            ASSERT_FALSE(commit);
            EXPECT_NE(commit.error().message().find("database is locked"), std::string::npos);
        }
        ASSERT_TRUE(reader->rollback());
        EXPECT_EQ(sqlite3_shell(dir / "db.db", "SELECT count(*) FROM t"), "0\n");
        // The pool hands out working connections afterwards.
        auto tx = manager.acquire();
        ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES ('y', 1)"));
        ASSERT_TRUE(tx->commit());
    }

    // Every lock wait of one transaction counts against a single deadline: a
    // run of statements that each find the file locked fails in about one busy
    // time-out, not one per statement. The next transaction starts a deadline
    // of its own. Twenty statements make the two far apart (0.3 s against
    // 6 s), so the bound below sits well clear of both.
    TEST(Transaction, LockWaitsShareOneDeadline)
    {
        TempDir dir;
        auto manager = open(dir / "db.db", PoolOptions { .connection = { .busy_timeout = 300ms } });
        auto holder = Connection::open(dir / "db.db").value();
        ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));

        auto time_statements = [&](int count) {
            auto tx = manager.acquire().value();
            auto started = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                auto read = tx->fetch_all("SELECT * FROM t");
                EXPECT_EQ(read ? "read" : read.error().to_string(), "database is locked (sqlite code 5)");
            }
            return std::chrono::steady_clock::now() - started;
        };
        auto twenty = time_statements(20);
        EXPECT_GE(twenty, 250ms);
        EXPECT_LT(twenty, 3s); // one time-out; twenty of them would be 6 s
        EXPECT_GE(time_statements(1), 250ms);

        ASSERT_TRUE(holder->execute("ROLLBACK"));
        auto tx = manager.acquire().value();
        EXPECT_TRUE(tx->fetch_all("SELECT * FROM t"));
    }

    TEST(Pool, AtMostTenConnectionsAndTimedWait)
    {
        TempDir dir;
        auto manager = open(dir / "db.db", PoolOptions { .acquire_timeout = 30ms });
        std::vector<Transaction> held;
        for (int i = 0; i < 10; ++i) {
            auto tx = manager.acquire();
            ASSERT_TRUE(tx) << tx.error().to_string();
            held.push_back(std::move(tx).value());
        }
        EXPECT_EQ(manager.open_connections(), 10u);
        auto eleventh = manager.acquire();
        ASSERT_FALSE(eleventh);
        EXPECT_EQ(eleventh.error().message(), pool_timeout_message);

        held.pop_back();
        EXPECT_TRUE(manager.acquire());
    }

    TEST(Pool, WaitersAreServedInArrivalOrder)
    {
        TempDir dir;
        auto manager = open(dir / "db.db", PoolOptions { .max_connections = 1 });
        auto first = manager.acquire();
        ASSERT_TRUE(first);

        std::mutex mutex;
        std::vector<int> served;
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&, i] {
                auto tx = manager.acquire();
                ASSERT_TRUE(tx);
                std::lock_guard lock(mutex);
                served.push_back(i);
            });
            // Each waiter queues before the next one arrives.
            while (manager.waiting_requests() != static_cast<std::size_t>(i + 1))
                std::this_thread::sleep_for(1ms);
        }
        first = Result<Transaction>(Error("released"));
        for (auto& waiter : waiters)
            waiter.join();
        EXPECT_EQ(served, (std::vector<int> { 0, 1, 2, 3 }));
    }

    TEST(Pool, StaleConnectionsAreReplaced)
    {
        TempDir dir;
        auto manager = open(dir / "db.db", PoolOptions { .max_lifetime = 0ms });
        for (int i = 0; i < 3; ++i) {
            auto tx = manager.acquire();
            ASSERT_TRUE(tx);
            ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (?, ?)", { fmt::format("{}", i), i }));
            ASSERT_TRUE(tx->commit());
        }
        // Each connection was too old once given back, so none stays open.
        EXPECT_EQ(manager.open_connections(), 0u);
        EXPECT_EQ(sqlite3_shell(dir / "db.db", "SELECT count(*) FROM t"), "3\n");
    }

    // Readers on their own connections see either all of a writer's transaction
    // or none of it.
    TEST(Pool, ConcurrentReadersSeeWholeTransactions)
    {
        TempDir dir;
        auto manager = open(dir / "db.db");
        std::atomic<bool> stop { false };
        std::atomic<int> torn { 0 };
        std::atomic<int> reads { 0 };
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                while (!stop) {
                    auto tx = manager.acquire();
                    if (!tx)
                        continue;
                    auto rows = (*tx)->fetch_all("SELECT v FROM t");
                    if (!rows)
                        continue;
                    if (!rows->empty()) {
                        auto first = *(*rows)[0].int64("v");
                        for (auto const& row : *rows)
                            torn += *row.int64("v") != first;
                    }
                    ++reads;
                }
            });
        }
        for (int round = 0; round < 30; ++round) {
            auto tx = manager.acquire();
            ASSERT_TRUE(tx);
            ASSERT_TRUE((*tx)->execute("DELETE FROM t"));
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (?, ?)", { fmt::format("{}", i), round }));
            auto commit = tx->commit();
            ASSERT_TRUE(commit) << commit.error().to_string();
        }
        stop = true;
        for (auto& reader : readers)
            reader.join();
        EXPECT_EQ(torn, 0);
        EXPECT_GT(reads, 0);
    }

}
}
