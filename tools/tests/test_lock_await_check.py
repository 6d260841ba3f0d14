#!/usr/bin/env python3
"""The lock check's own cases: each way of holding a lock across an await is
reported at the await, and a guard let go of first is not.

Run: python3 -m unittest discover -s tools/tests   (tools/ci.d/lock_await.sh)"""

import os
import sys
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lock_await_check  # noqa: E402


def body(text):
    """`text` as the body of a coroutine, its first line being line 2."""
    return "asio::awaitable<void> Actor::save()\n{\n" + textwrap.indent(textwrap.dedent(text).strip("\n"), "    ") + "\n}\n"


def reported_lines(text):
    return [line for line, _ in lock_await_check.check_text(body(text))]


# (name, coroutine body, the lines reported). Line 3 is the body's first line.
HELD = [
    ("auto", """
        auto guard = co_await m_state->write();
        co_await save();
     """, [4]),
    ("auto const", """
        auto const guard = co_await m_state->read();
        co_await save();
     """, [4]),
    ("auto&&", """
        auto&& guard = co_await m_state->write();
        co_await save();
     """, [4]),
    ("a named guard type", """
        store_manager::StoreManager::StateLock::WriteGuard guard = co_await state->write();
        co_await save(guard->store);
     """, [4]),
    ("brace initialisation", """
        rt::Mutex<Cache>::Guard guard { co_await m_cache.lock() };
        co_await save();
     """, [4]),
    ("ZV_CO_TRY", """
        ZV_CO_TRY(auto guard, co_await m_gate.lock(), "Failed to take the gate");
        co_await save();
     """, [4]),
    ("emplace into an optional declared before", """
        std::optional<StateLock::WriteGuard> guard;
        if (writing) {
            guard.emplace(co_await m_state->write());
        }
        co_await save();
     """, [7]),
    ("assignment through a pointer's emplace", """
        auto held = std::make_shared<std::optional<Guard>>();
        held->emplace(co_await m_state->write());
        co_await save();
     """, [5]),
    ("assignment to an optional", """
        std::optional<Guard> guard;
        guard = co_await m_state->read();
        co_await save();
     """, [5]),
    ("an owned guard", """
        auto guard = co_await m_state->write_owned();
        co_await save();
     """, [4]),
    ("every await of the block, past a nested one", """
        auto guard = co_await m_state.lock();
        if (guard->dirty) {
            co_await save();
        }
        co_yield guard->value;
     """, [5, 7]),
    ("an if with an initialiser, through its else", """
        if (auto guard = co_await m_state->read(); guard->ready) {
            co_await send(guard->value);
        } else
            co_await wait();
        co_await after();
     """, [4, 6]),
    ("a std::lock_guard with const", """
        std::lock_guard<std::mutex> const lock(m_mutex);
        co_await save();
     """, [4]),
    ("a std::unique_lock deduced, brace-initialised", """
        std::unique_lock lock { m_mutex };
        co_await save();
     """, [4]),
    ("a std::scoped_lock over two", """
        std::scoped_lock both(m_a, m_b);
        co_await save();
     """, [4]),
    ("auto = std::unique_lock(...)", """
        auto lock = std::unique_lock(m_mutex);
        co_await save();
     """, [4]),
    ("auto = std::scoped_lock{...}", """
        auto lock = std::scoped_lock{m_mutex};
        co_await save();
     """, [4]),
    ("a mutex locked by hand", """
        m_mutex.lock();
        co_await save();
        m_mutex.unlock();
     """, [4]),
    ("a deferred lock locked later", """
        std::unique_lock lock(m_mutex, std::defer_lock);
        lock.lock();
        co_await save();
     """, [5]),
    ("a temporary guard with a second await in its statement", """
        (co_await m_state->read())->send(co_await next());
     """, [3]),
]

RELEASED = [
    ("the end of the guard's block", """
        {
            auto guard = co_await m_state->write();
            guard->dirty = true;
        }
        co_await save();
     """),
    ("reset()", """
        std::optional<Guard> guard;
        guard.emplace(co_await m_state->write());
        guard.reset();
        co_await save();
     """),
    ("= std::nullopt", """
        std::optional<Guard> guard = co_await m_state->write();
        guard = std::nullopt;
        co_await save();
     """),
    ("std::move into the awaited callee", """
        auto guard = co_await m_state->write();
        co_await save(std::move(guard));
        co_await after();
     """),
    ("unlock()", """
        std::unique_lock lock(m_mutex);
        lock.unlock();
        co_await save();
     """),
    ("a hand-taken lock let go of by hand", """
        m_mutex.lock();
        m_count += 1;
        m_mutex.unlock();
        co_await save();
     """),
    ("a deferred lock made into a variable, never locked", """
        auto lock = std::unique_lock(m_mutex, std::defer_lock);
        co_await save();
     """),
    ("a deferred lock never locked", """
        std::unique_lock lock(m_mutex, std::defer_lock);
        co_await save();
     """),
    ("an await inside a lambda, another coroutine", """
        auto guard = co_await m_state->read();
        auto task = [](Sender sender) -> asio::awaitable<void> {
            co_await sender.send(1);
        };
        spawn(task(m_sender));
     """),
    ("a guard returned to the caller", """
        co_return co_await m_state->write();
     """),
    ("a guard awaited and dropped at once", """
        co_await m_state->write();
        co_await save();
     """),
    ("awaits and locks in comments and literals", """
        // auto guard = co_await m_state->write(); co_await save();
        log("std::lock_guard lock(m); co_await x;");
        co_await save();
     """),
    ("an asynchronous lock that states why it is held", """
        // lock-await: the decoder answers one request at a time.
        auto guard = co_await m_source.lock();
        co_return co_await (*guard)->frame_at(t);
     """),
]


class LockAwaitCheck(unittest.TestCase):
    def test_each_form_is_reported_at_its_await(self):
        for name, text, lines in HELD:
            with self.subTest(name):
                self.assertEqual(reported_lines(text), lines)

    def test_released_guards_are_not_reported(self):
        for name, text in RELEASED:
            with self.subTest(name):
                self.assertEqual(lock_await_check.check_text(body(text)), [])

    def test_a_standard_lock_has_no_excuse(self):
        reports = lock_await_check.check_text(body("""
            // lock-await: it is short.
            std::lock_guard lock(m_mutex);
            co_await save();
        """))
        self.assertEqual(reports, [
            (4, "'lock' is a standard lock: no reason lets it be held across an await"),
            (5, "await while 'lock' (line 4) is held"),
        ])

    def test_an_excuse_needs_a_reason(self):
        self.assertEqual(reported_lines("""
            // lock-await:
            auto guard = co_await m_state->write();
            co_await save();
        """), [5])


if __name__ == "__main__":
    unittest.main()
