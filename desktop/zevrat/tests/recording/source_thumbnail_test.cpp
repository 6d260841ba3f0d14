// The source-thumbnail resource handler over the task actor with scripted
// workers (the task body's own tests are in tests/source-thumbnail).

#include "fixture.hpp"

#include "process/main/runtime/actors/source_thumbnail/source_thumbnail_actor.hpp"

#include <zevrat/tasks/generated/tasks.hpp>

using namespace zevrat;
using namespace zevrat::recording_testing;
using process::main::runtime::actors::source_thumbnail::SourceThumbnailActor;

namespace {

// Flattens either kind of answer into one string so a table row can compare it whole: an error
// gives status and message, as in "500 other Source not found", a response gives content type and
// body, as in "image/png png 1".
std::string answer_text(zevrat::window::ResourceAnswer const& answer)
{
    if (auto const* error = std::get_if<zevrat::window::ResourceError>(&answer))
        return std::to_string(error->status()) + " " + error->message();
    auto const& response = std::get<zevrat::window::ResourceResponse>(answer);
    // A body that does not hold Bytes makes std::get throw, which fails the test rather than
    // comparing as text.
    auto const& bytes = std::get<zevrat::window::ResourceBody::Bytes>(response.body.value).bytes;
    return response.content_type + " " + std::string(bytes.begin(), bytes.end());
}

zevrat::window::ResourceRequest thumbnail_of(std::string id)
{
    return { "source_thumbnail", { std::move(id) } };
}

// The gate starts out cancelled, so scripted runs pass it without waiting; a test that wants runs
// held in flight puts in a fresh token before it sends requests.
struct SourceThumbnailHandlerTest : ::testing::Test {
    std::unique_ptr<rt::Runtime> runtime = test_support::current_thread(rt::Clock::manual());
    std::shared_ptr<ScriptedTasks> tasks = std::make_shared<ScriptedTasks>();
    rt::CancellationToken gate;
    int pictures = 0;

    SourceThumbnailHandlerTest()
    {
        gate.cancel();
        // The coroutine reaches the fixture through the closure's captured this, so the closure
        // has to outlive every run still waiting at the gate.
        tasks->script = [this](zevrat::task::SharedTaskRequest request) -> asio::awaitable<zevrat::task::TaskOutcome> {
            auto const& args = dynamic_cast<tasks::SourceThumbnailTaskArgs const&>(*request->args);
            co_await gate.cancelled();
            if (args.source_id != "T-1")
                co_return zevrat::task::TaskError::other("Source not found");
            // Counted only after the id check, so a failed run uses up no number and the number in
            // an answer tells which successful run made it.
            std::string picture = "png " + std::to_string(++pictures);
            co_return result_of<tasks::SourceThumbnailTaskResult>(
                tasks::forms::SourceThumbnailTaskResult { { picture.begin(), picture.end() } });
        };
    }

    void run(std::function<asio::awaitable<void>(std::shared_ptr<SourceThumbnailActor>)> body)
    {
        // The fixture and the body go in as parameters, which the coroutine frame keeps, so
        // nothing after a suspension depends on the lambda object.
        runtime->block_on([](SourceThumbnailHandlerTest* t,
                              std::function<asio::awaitable<void>(std::shared_ptr<SourceThumbnailActor>)> body)
                              -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            co_await body(std::make_shared<SourceThumbnailActor>(scripted_task_actor(ex, t->tasks)));
        }(this, std::move(body)));
    }
};

TEST_F(SourceThumbnailHandlerTest, AnswersByTagAndSourceId)
{
    struct Case {
        std::string tag;
        std::vector<std::string> params;
        std::string expected;
    };
    // Row order matters: all rows share one handler and one picture counter, so another successful
    // row placed before the "png 2" one would shift its number.
    std::vector<Case> const cases {
        { "source_thumbnail", {}, "400 Missing 'source_id' parameter" },
        { "source_thumbnail", { "T-1" }, "image/png png 1" },
        // Pieces after the id change nothing.
        { "source_thumbnail", { "T-1", "more", "" }, "image/png png 2" },
        // An empty id reaches the task, which knows no such source.
        { "source_thumbnail", { "" }, "500 other Source not found" },
        { "source_thumbnail", { "T-9" }, "500 other Source not found" },
        { "thumbnail", { "T-1" }, "400 Unhandled service request: thumbnail" },
    };
    run([&](std::shared_ptr<SourceThumbnailActor> handler) -> asio::awaitable<void> {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.expected);
            zevrat::window::ResourceRequest request { c.tag, c.params };
            EXPECT_EQ(answer_text(co_await handler->handle(std::move(request))), c.expected);
        }
        // Matching looks at the exact tag alone; a missing id still matches and is turned down
        // later by handle with a 400.
        EXPECT_TRUE(handler->matches({ "source_thumbnail", {} }));
        EXPECT_FALSE(handler->matches({ "Source_thumbnail", {} }));
        EXPECT_FALSE(handler->matches({ "source_thumbnails", {} }));
    });
}

// Two requests for one source in flight share one run; a later one takes a
// new picture.
TEST_F(SourceThumbnailHandlerTest, TwoAtOnceShareOneRun)
{
    // The script reads this member when it runs, so the swap has to come before the first request.
    gate = rt::CancellationToken();
    run([this](std::shared_ptr<SourceThumbnailActor> handler) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto first = rt::spawn(ex, "first", handler->handle(thumbnail_of("T-1")));
        auto second = rt::spawn(ex, "second", handler->handle(thumbnail_of("T-1")));
        // Suspending here gives the single thread to both spawned handlers, so they are waiting on
        // the run before the gate opens.
        co_await rt::sleep(std::chrono::milliseconds(1));
        gate.cancel();
        EXPECT_EQ(answer_text((co_await first.join()).value()), "image/png png 1");
        // A second run would have answered "png 2" here.
        EXPECT_EQ(answer_text((co_await second.join()).value()), "image/png png 1");
        EXPECT_EQ(tasks->runs_of("source_thumbnail"), 1);
        // The gate stays open after cancel, so this run finishes without another signal.
        EXPECT_EQ(answer_text(co_await handler->handle(thumbnail_of("T-1"))), "image/png png 2");
        EXPECT_EQ(tasks->runs_of("source_thumbnail"), 2);
    });
}

}
