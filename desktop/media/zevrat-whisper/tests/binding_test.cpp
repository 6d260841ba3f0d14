// The binding's pure parts: the error vocabulary, the callback slots and their
// trampolines, the log bridge, the parameter record and the checks made
// before the engine is reached.

#include "callback_slot.hpp"
#include "reference_fixture.hpp"
#include "utf8.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/whisper/context.hpp>
#include <zevrat/whisper/whisper_params.hpp>
#include <zevrat/whisper/whisper_sys_log.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace zevrat::whisper {
namespace {

    using test_support::CapturedLog;

    // Twenty rows cover the nineteen kinds; InvalidUtf8 appears twice because its length is
    // optional and changes both texts. The strings are compared whole, so a changed word or a
    // swapped table row in error.cpp fails here.
    TEST(WhisperError, EveryKindShowsItsExactText)
    {
        struct Case {
            WhisperError error;
            ErrorKind kind;
            std::string_view message;
            std::string_view debug;
        };
        // Shortens the rows of kinds without fields; the others must go through their own
        // factories, which build the message from the numbers.
        auto const of = [](ErrorKind kind) { return WhisperError::of(kind); };
        Case const cases[] = {
            { of(ErrorKind::InitError), ErrorKind::InitError, "Failed to create a new whisper context.", "InitError" },
            { of(ErrorKind::SpectrogramNotInitialized), ErrorKind::SpectrogramNotInitialized,
                "User didn't initialize spectrogram.", "SpectrogramNotInitialized" },
            { of(ErrorKind::EncodeNotComplete), ErrorKind::EncodeNotComplete, "Encode was not called.",
                "EncodeNotComplete" },
            { of(ErrorKind::DecodeNotComplete), ErrorKind::DecodeNotComplete, "Decode was not called.",
                "DecodeNotComplete" },
            { of(ErrorKind::UnableToCalculateSpectrogram), ErrorKind::UnableToCalculateSpectrogram,
                "Failed to calculate the spectrogram for some reason.", "UnableToCalculateSpectrogram" },
            { of(ErrorKind::UnableToCalculateEvaluation), ErrorKind::UnableToCalculateEvaluation,
                "Failed to evaluate model.", "UnableToCalculateEvaluation" },
            { of(ErrorKind::FailedToEncode), ErrorKind::FailedToEncode, "Failed to run the encoder.", "FailedToEncode" },
            { of(ErrorKind::FailedToDecode), ErrorKind::FailedToDecode, "Failed to run the decoder.", "FailedToDecode" },
            { of(ErrorKind::InvalidMelBands), ErrorKind::InvalidMelBands, "Invalid number of mel bands.",
                "InvalidMelBands" },
            { of(ErrorKind::InvalidThreadCount), ErrorKind::InvalidThreadCount, "Invalid thread count.",
                "InvalidThreadCount" },
            { WhisperError::invalid_utf8(5, 2), ErrorKind::InvalidUtf8,
                "Invalid UTF-8 detected in a string from Whisper. Index: 5, Length: 2.",
                "InvalidUtf8 { valid_up_to: 5, error_len: 2 }" },
            { WhisperError::invalid_utf8(3, std::nullopt), ErrorKind::InvalidUtf8,
                "Invalid UTF-8 detected in a string from Whisper. Index: 3.",
                "InvalidUtf8 { valid_up_to: 3, error_len: none }" },
            { WhisperError::null_byte_in_string(4), ErrorKind::NullByteInString,
                "A null byte was detected in a user-provided string. Index: 4", "NullByteInString { idx: 4 }" },
            { of(ErrorKind::NullPointer), ErrorKind::NullPointer, "Whisper returned a null pointer.", "NullPointer" },
            { WhisperError::generic(-3), ErrorKind::GenericError,
                "Generic whisper error. Varies depending on the function. Error code: -3", "GenericError { code: -3 }" },
            { of(ErrorKind::InvalidText), ErrorKind::InvalidText,
                "Whisper failed to convert the provided text into tokens.", "InvalidText" },
            { of(ErrorKind::FailedToCreateState), ErrorKind::FailedToCreateState, "Creating a state pointer failed.",
                "FailedToCreateState" },
            { of(ErrorKind::NoSamples), ErrorKind::NoSamples, "Input sample buffer was empty.", "NoSamples" },
            { WhisperError::input_output_length_mismatch(10, 12), ErrorKind::InputOutputLengthMismatch,
                "Input and output slices were not the same length. Input: 10, Output: 12",
                "InputOutputLengthMismatch { input_len: 10, output_len: 12 }" },
            { WhisperError::half_sample_missing(7), ErrorKind::HalfSampleMissing,
                "Input slice was not an even number of samples, got 7, expected 8", "HalfSampleMissing { len: 7 }" },
        };
        for (auto const& c : cases) {
            // Names the row in a failure report, since the assertions below are the same lines for
            // every case.
            SCOPED_TRACE(c.debug);
            EXPECT_EQ(c.error.kind(), c.kind);
            EXPECT_EQ(c.error.to_string(), c.message);
            EXPECT_EQ(c.error.debug(), c.debug);
        }
    }

    // The rows follow the branches of check_utf8: complete sequences, texts that stop too early,
    // lead bytes that are refused, and second bytes outside the narrowed range.
    TEST(Utf8Check, FindsTheFirstFaultWithItsLength)
    {
        struct Case {
            std::string_view name;
            std::string bytes;
            std::optional<detail::Utf8Fault> fault;
        };
        // The first row joins sequences of 1, 2, 3 and 4 bytes, so the walk has to advance by each
        // width to reach the end. In the surrogate row ED is a legal lead, but A0 lies above its
        // limit of 9F, so the fault has length 1 and not 3.
        Case const cases[] = {
            { "ascii and complete characters", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt },
            { "a token ending inside a two-byte character", "ab\xC3", detail::Utf8Fault { 2, std::nullopt } },
            { "a token ending inside a four-byte character", "\xF0\x9F\x98", detail::Utf8Fault { 0, std::nullopt } },
            { "a continuation byte alone", "x\x80y", detail::Utf8Fault { 1, 1 } },
            { "a broken three-byte sequence", "\xE2\x82x", detail::Utf8Fault { 0, 2 } },
            { "an overlong form", "\xC0\xAF", detail::Utf8Fault { 0, 1 } },
            { "a surrogate", "\xED\xA0\x80", detail::Utf8Fault { 0, 1 } },
            { "beyond U+10FFFF", "\xF4\x90\x80\x80", detail::Utf8Fault { 0, 1 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto fault = detail::check_utf8(c.bytes);
            // Has to stop the test on a mismatch: with a fault found but none expected, the
            // comparisons below would read an empty optional.
            ASSERT_EQ(fault.has_value(), c.fault.has_value());
            if (fault) {
                EXPECT_EQ(fault->valid_up_to, c.fault->valid_up_to);
                // Compares the optionals themselves, so "no length" (cut off) and a length of 1 or
                // more (malformed) are told apart.
                EXPECT_EQ(fault->error_len, c.fault->error_len);
            }
        }
    }

    using testing::SlotReset;

    // Calls the function pointers stored in the record, as the engine would, and so checks the
    // whole way from the record through the trampoline and the slot to the callback.
    TEST(CallbackSlots, TrampolinesReachTheLastInstalledCallbacks)
    {
        SlotReset reset;
        auto params = FullParams::create(Greedy { 1 });
        auto const& raw = params.raw();
        ASSERT_EQ(raw.progress_callback, &progress_trampoline);
        ASSERT_EQ(raw.abort_callback, &abort_trampoline);
        // Null is enough because the trampolines ignore their user data and look up the shared
        // slot instead.
        EXPECT_EQ(raw.progress_callback_user_data, nullptr);
        EXPECT_EQ(raw.abort_callback_user_data, nullptr);

        // One list per callback shows which of the two received a report; the lambdas hold
        // references to them, so the lists must outlive the calls below.
        std::vector<int> first, second;
        ASSERT_TRUE(FullParams::set_progress_callback(
            std::make_shared<ProgressCallback const>([&](int p) { first.push_back(p); })));
        raw.progress_callback(nullptr, nullptr, 10, nullptr);
        // A callback installed after the record was made still takes the reports.
        ASSERT_TRUE(FullParams::set_progress_callback(
            std::make_shared<ProgressCallback const>([&](int p) { second.push_back(p); })));
        raw.progress_callback(nullptr, nullptr, 55, nullptr);
        raw.progress_callback(nullptr, nullptr, 100, nullptr);
        // The first list stops at 10: replacing the callback cut it off, although the record was
        // not touched.
        EXPECT_EQ(first, std::vector<int> { 10 });
        EXPECT_EQ(second, (std::vector<int> { 55, 100 }));

        // Captured by reference, so flipping it later changes the answer of the callback already
        // installed. Both answers are needed, since the trampoline returns false when no callback
        // runs.
        bool stop = false;
        ASSERT_TRUE(FullParams::set_abort_callback(std::make_shared<AbortCallback const>([&] { return stop; })));
        EXPECT_FALSE(raw.abort_callback(nullptr));
        stop = true;
        EXPECT_TRUE(raw.abort_callback(nullptr));
    }

    TEST(CallbackSlots, ReleaseThePreviousCallbackOnReplace)
    {
        SlotReset reset;
        auto callback = std::make_shared<AbortCallback const>([] { return false; });
        // A weak pointer observes the callback without keeping it alive, so it expires as soon as
        // the last owner lets go.
        std::weak_ptr<AbortCallback const> watch = callback;
        // Moved and not copied: a shared pointer left in this test would keep the callback alive
        // and the last check could not pass.
        ASSERT_TRUE(FullParams::set_abort_callback(std::move(callback)));
        // The slot is now the sole owner, and still has it.
        EXPECT_FALSE(watch.expired());
        ASSERT_TRUE(FullParams::set_abort_callback(std::make_shared<AbortCallback const>([] { return false; })));
        EXPECT_TRUE(watch.expired());
    }

    // Whether the thread `id` of this process waits in a futex call, as on a
    // held mutex (what /proc says it is doing).
    bool blocked_in_futex(pid_t id)
    {
        // On Linux this file starts with the number of the system call in which the thread is
        // blocked, or holds the word "running".
        std::ifstream doing("/proc/self/task/" + std::to_string(id) + "/syscall");
        // Reading "running" or a file that could not be opened fails the extraction, and the
        // answer is then false.
        long number = -1;
        return doing >> number && number == SYS_futex;
    }

    // While one report is inside the callback, a second report is dropped (it
    // never waits), and an installer waits until the first report is done.
    TEST(CallbackSlots, ABusySlotDropsAReportAndTheInstallerWaits)
    {
        SlotReset reset;
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, release = false;
        std::vector<int> seen;
        // The callback stays inside until release is set, and its slot stays taken all that time.
        // Waiting on the condition gives up this test's mutex but not the slot, so the main thread
        // can still look at the flags.
        ASSERT_TRUE(FullParams::set_progress_callback(std::make_shared<ProgressCallback const>([&](int p) {
            std::unique_lock lock(mutex);
            seen.push_back(p);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        })));
        // Reports from its own thread, because this call does not return until release is set.
        std::thread reporter([] { progress_trampoline(nullptr, nullptr, 30, nullptr); });
        {
            // Without this wait the report of 31 could come first, take the free slot and block
            // the main thread in the callback, with nobody left to release it.
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return inside; });
        }
        progress_trampoline(nullptr, nullptr, 31, nullptr); // dropped
        // Zero stands for "not started yet"; the main thread polls this and installed without a
        // lock, hence the atomics.
        std::atomic<pid_t> installer_id = 0;
        std::atomic<bool> installed = false;
        bool installed_before_release = false;
        std::vector<int> later;
        std::thread installer([&] {
            auto callback = std::make_shared<ProgressCallback const>([&](int p) { later.push_back(p); });
            // Published right before the install, after the callback has been allocated, so that a
            // futex wait seen for this id belongs to what follows.
            installer_id = static_cast<pid_t>(::syscall(SYS_gettid));
            EXPECT_TRUE(FullParams::set_progress_callback(std::move(callback)));
            // Locked only after the install has returned. Held during it, this mutex would keep
            // the main thread from setting release, and the installer would wait for a report that
            // cannot end.
            std::lock_guard lock(mutex);
            // release changes under the same mutex, so finding it still false here proves that the
            // install finished while the first report was inside.
            installed_before_release = !release;
            installed = true;
        });
        // Until the installer is seen asleep on the slot's lock, or has
        // installed while the report was still inside (the fault).
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The deadline only ends the polling. The test then goes on to release the callback, so
        // both threads can still be joined even if the wait was never observed.
        while (!installed && !(installer_id != 0 && blocked_in_futex(installer_id))
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            // Set under the mutex so that the reporter cannot miss the change between testing its
            // predicate and going to sleep.
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        // After both joins no other thread touches the lists or flags, so the rest reads them
        // without a lock.
        reporter.join();
        installer.join();
        // Goes to the new callback, which shows that the slot is usable again once the slow report
        // is over.
        progress_trampoline(nullptr, nullptr, 32, nullptr);
        EXPECT_FALSE(installed_before_release) << "the installer did not wait for the report";
        // 31 is in neither list: it was dropped, and not kept for later delivery.
        EXPECT_EQ(seen, std::vector<int> { 30 });
        EXPECT_EQ(later, std::vector<int> { 32 });
    }

    // Uses a slot of its own, so the poisoned state does not reach the process-wide slots that
    // other tests share.
    TEST(CallbackSlots, AThrowingCallbackPoisonsItsSlot)
    {
        detail::CallbackSlot<AbortCallback> slot;
        // The return type is spelled out because a body that only throws would otherwise be
        // deduced as void.
        auto throwing = std::make_shared<AbortCallback const>([]() -> bool { throw std::runtime_error("boom"); });
        ASSERT_TRUE(slot.install(throwing, "failed to lock abort callback: "));
        // Starts as true so that an unchanged value can be told from an answer of false; the
        // exception leaves the lambda before the assignment.
        bool answer = true;
        // The exception does not reach this caller: try_use reports it as false.
        EXPECT_FALSE(slot.try_use([&](AbortCallback const& callback) { answer = callback(); }));
        EXPECT_TRUE(answer) << "no answer from a callback that threw";
        EXPECT_TRUE(slot.poisoned());
        // Replacing the callback does not cure a poisoned slot, and the prefix given here opens
        // the error text.
        auto refused = slot.install(std::make_shared<AbortCallback const>([] { return true; }),
            "failed to lock abort callback: ");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "failed to lock abort callback: poisoned lock: another task failed inside");
        // The slot keeps the callback it had and stays unusable.
        EXPECT_EQ(throwing.use_count(), 2);
        EXPECT_FALSE(slot.try_use([](AbortCallback const&) { }));
    }

    // Holds the slot's lock directly, so the busy case is tested without a second thread or any
    // timing.
    TEST(CallbackSlots, AHeldSlotAnswersFalseWithoutWaiting)
    {
        detail::CallbackSlot<AbortCallback> slot;
        ASSERT_TRUE(slot.install(std::make_shared<AbortCallback const>([] { return true; }), ""));
        std::lock_guard held(slot.mutex());
        // The callback would answer true, so a value still false afterwards shows that it did not
        // run.
        bool answer = false;
        EXPECT_FALSE(slot.try_use([&](AbortCallback const& callback) { answer = callback(); }));
        EXPECT_FALSE(answer);
    }

    // Checks that the caller's numbers survive the engine's defaults, then follows the language
    // string through a move, a refusal and a reset.
    TEST(FullParams, TakesTheStrategyAndOwnsItsLanguage)
    {
        auto greedy = FullParams::create(Greedy { 3 });
        EXPECT_EQ(greedy.raw().strategy, engine::WHISPER_SAMPLING_GREEDY);
        EXPECT_EQ(greedy.raw().greedy.best_of, 3);
        auto beam = FullParams::create(BeamSearch { 4, 1.5f });
        EXPECT_EQ(beam.raw().strategy, engine::WHISPER_SAMPLING_BEAM_SEARCH);
        EXPECT_EQ(beam.raw().beam_search.beam_size, 4);
        // 1.5 has an exact binary form, so comparing floats for equality is sound here.
        EXPECT_EQ(beam.raw().beam_search.patience, 1.5f);

        ASSERT_TRUE(beam.set_language("de"));
        // The record is copied as plain data in a move, so its pointer is only right if the text
        // itself did not change address; a short text like "de" inside a moved std::string could
        // have done so.
        auto moved = std::move(beam);
        ASSERT_NE(moved.raw().language, nullptr);
        EXPECT_STREQ(moved.raw().language, "de");

        // The explicit length of 3 is needed, because a view made from the bare literal would end
        // before the null byte.
        auto refused = moved.set_language(std::string_view("d\0e", 3));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Language contains null byte");
        // The refusal comes before any change, so the old language is still in force.
        EXPECT_STREQ(moved.raw().language, "de");

        ASSERT_TRUE(moved.set_language(std::nullopt));
        EXPECT_EQ(moved.raw().language, nullptr) << "no language: the engine detects it";
    }

    TEST(LogBridge, MapsTheEngineLevelsAndTrimsTheText)
    {
        // Must exist before the calls, since it collects the lines that they log.
        CapturedLog log;
        whisper_cpp_log_trampoline(1, "  loading\n", nullptr);
        whisper_cpp_log_trampoline(2, "model ready\n", nullptr);
        whisper_cpp_log_trampoline(3, "slow\n", nullptr);
        whisper_cpp_log_trampoline(4, "bad \xFF byte\n", nullptr);
        // 0 and 5 lie just outside the known levels 1 to 4; both are logged as warnings that quote
        // the number, so no text is lost.
        whisper_cpp_log_trampoline(0, "zero\n", nullptr);
        whisper_cpp_log_trampoline(5, "five\n", nullptr);
        // A null text is reported as an error whatever the level; here the level is 2.
        whisper_cpp_log_trampoline(2, nullptr, nullptr);
        // One line for each call, in call order. The byte FF, which is not valid UTF-8, comes out
        // as EF BF BD, the replacement character U+FFFD.
        std::vector<std::string> const expected {
            "DEBUG zevrat_whisper::whisper_sys_log: loading",
            "INFO zevrat_whisper::whisper_sys_log: model ready",
            "WARN zevrat_whisper::whisper_sys_log: slow",
            "ERROR zevrat_whisper::whisper_sys_log: bad \xEF\xBF\xBD byte",
            "WARN zevrat_whisper::whisper_sys_log: whisper_cpp_log_trampoline: unknown log level 0: message: zero",
            "WARN zevrat_whisper::whisper_sys_log: whisper_cpp_log_trampoline: unknown log level 5: message: five",
            "ERROR zevrat_whisper::whisper_sys_log: whisper_cpp_log_trampoline: text is nullptr",
        };
        EXPECT_EQ(log.lines(), expected);
    }

    TEST(LogBridge, CarriesTheEngineLogOnceInstalled)
    {
        CapturedLog log;
        // Has to precede the load, or the engine's message about the missing file would not reach
        // the captured log.
        install_log_hook();
        auto context = WhisperContext::create("/nonexistent/model.bin", {});
        // The missing file shows up twice: as InitError for the caller, and as the engine's own
        // line in the log.
        ASSERT_FALSE(context);
        EXPECT_EQ(context.error().kind(), ErrorKind::InitError);
        EXPECT_TRUE(log.contains("ERROR zevrat_whisper::whisper_sys_log: whisper_init: failed to open"));
    }

    // Installed once per process: threads that call together leave the
    // bridge in place, and a later call does not overwrite the engine's log
    // target (here a test's own) again.
    TEST(LogBridge, IsInstalledOncePerProcess)
    {
        // The flag behind install_log_hook lasts as long as the process, so another test may
        // already have set it; the checks hold either way.
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] { install_log_hook(); });
        for (auto& thread : threads)
            thread.join();
        {
            // The inner scope ends this capture before the engine's log target is replaced.
            CapturedLog log;
            EXPECT_FALSE(WhisperContext::create("/nonexistent/first.bin", {}));
            EXPECT_TRUE(log.contains("whisper_init: failed to open '/nonexistent/first.bin'"));
        }
        // Static because the callback below must convert to a plain function pointer, which a
        // lambda with captures cannot do.
        static std::atomic<int> own_lines = 0;
        engine::whisper_log_set([](int, char const*, void*) { ++own_lines; }, nullptr);
        // Would put the bridge back if it wrote the target again; own_lines would then stay at 0.
        install_log_hook();
        EXPECT_FALSE(WhisperContext::create("/nonexistent/second.bin", {}));
        EXPECT_GT(own_lines.load(), 0);
        // Restored by hand, because install_log_hook does nothing after its first run and later
        // tests would log into own_lines.
        engine::whisper_log_set(whisper_cpp_log_trampoline, nullptr);
    }

    TEST(WhisperContext, RefusesAPathWithANulByte)
    {
        // The length of 12 keeps the bytes after the null; "/tmp/a" fills positions 0 to 5, so the
        // null byte is found at index 6.
        auto context = WhisperContext::create(std::string("/tmp/a\0b.bin", 12), {});
        ASSERT_FALSE(context);
        EXPECT_EQ(context.error().debug(), "NullByteInString { idx: 6 }");
    }

}
}
