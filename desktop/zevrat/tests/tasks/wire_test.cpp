// The task-worker messages on the wire (keys sorted): a request read from its JSON keeps
// every field and its arguments, the envelope's reader reports bad fields
// with their exact texts, and updates and results come back as they left. A
// task value the receiver's registries cannot read still reads as a message,
// so its receiver can end the run instead of dropping the message.

#include "service/types/payload.hpp"

#include <zevrat/json/value.hpp>
#include <zevrat/task/registry.hpp>
#include <zevrat/tasks/scripted.hpp>
#include <zevrat/tasks/wire.hpp>

#include <gtest/gtest.h>

namespace zevrat::tasks::wire {
namespace {

    using namespace zevrat::service;

    using task::SharedTaskRequest;
    using task::SharedTaskResult;

    // Encodes through the same codec the channel's messages use and prints the JSON, so a test can
    // compare a whole message as one string.
    std::string text_of(TaskWorkerMainMessage const& message)
    {
        auto value = PayloadCodec<TaskWorkerMainMessage>::encode(message);
        EXPECT_TRUE(value.has_value());
        return json::to_text(value.value());
    }

    // Builds a new request on each call, so a test can give one away to be written and call again
    // for the expected values. The fields hold distinct values, such as id 12, steps 3 and
    // max_concurrency 4, so two numbers swapped on the way would show.
    SharedTaskRequest scripted_request()
    {
        auto args = std::make_unique<scripted::ScriptedTaskArgs>();
        args->project = "p1";
        args->steps = 3;
        auto request = std::make_shared<task::TaskRequest>();
        request->id = 12;
        request->kind = "scripted_updates";
        request->args = std::move(args);
        request->hash = "h";
        request->priority = task::TaskPriority::High;
        request->poisonous = true;
        request->max_concurrency = 4;
        return request;
    }

    // Takes the request through both layers in each direction: `write_main` turns it into the wire
    // message and the codec into JSON, then the codec reads the envelope back and `read_main`
    // rebuilds the typed arguments with the registries.
    TEST(TaskWorkerWire, RequestRoundTripsThroughItsText)
    {
        auto const& registries = scripted::registries();
        auto written = write_main(MainMessage(scripted_request()));
        ASSERT_TRUE(written.has_value()) << written.error().to_string();
        auto text = text_of(*written);
        // The `type` entry inside `args` is not a field set by the request: it names the concrete
        // argument type, which the reader needs to choose what to build. Renaming a field or a
        // type changes this text, and with it what the two processes must agree on.
        EXPECT_EQ(text,
            R"({"TaskRequest":{"args":{"project":"p1","steps":3,"type":"ScriptedTaskArgs"},"hash":"h","id":12,)"
            R"("kind":"scripted_updates","max_concurrency":4,"poisonous":true,"priority":"High"}})");

        auto decoded = PayloadCodec<TaskWorkerMainMessage>::decode(json::parse(text).value());
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        auto read = read_main(*decoded, registries);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        auto const& request = *std::get<SharedTaskRequest>(*read);
        EXPECT_EQ(request.summary(), scripted_request()->summary());
        EXPECT_TRUE(request.poisonous);
        EXPECT_EQ(request.max_concurrency, 4u);
        // A cast to a reference throws `std::bad_cast` if the registry built another type, so the
        // test fails here instead of reading foreign fields.
        auto const& args = dynamic_cast<scripted::ScriptedTaskArgs const&>(*request.args);
        EXPECT_EQ(args.project, "p1");
        EXPECT_EQ(args.steps, 3u);
        // The affinity is not in the JSON text. It is worked out again from the decoded arguments
        // and must equal the sender's, as it decides which worker accepts a request.
        EXPECT_EQ(request.args->affinity(), scripted_request()->args->affinity());
    }

    // Each case breaks one thing: an absent id, a negative count, arguments that are no object,
    // and arguments without their type name.
    TEST(TaskWorkerWire, BadRequestsFailWithTheReadersTexts)
    {
        auto const& registries = scripted::registries();
        struct Case {
            char const* request;
            char const* error;
        };
        // Valid arguments, put in where a case has the placeholder `A`, so that its only fault is
        // the one under test.
        char const* const args = R"({"type":"ScriptedTaskArgs","project":"p","steps":1})";
        Case const cases[] = {
            { R"({"kind":"k","args":A,"hash":"","priority":"Low","poisonous":false,"max_concurrency":1})",
                "missing field `id`" },
            { R"({"id":1,"kind":"k","args":A,"hash":"","priority":"Low","poisonous":false,"max_concurrency":-1})",
                "invalid value: integer `-1`, expected usize" },
            { R"({"id":1,"kind":"k","args":3,"hash":"","priority":"Low","poisonous":false,"max_concurrency":1})",
                "invalid type: integer `3`, expected dyn TaskArgs" },
            { R"({"id":1,"kind":"k","args":{"project":"p"},"hash":"","priority":"Low","poisonous":false,"max_concurrency":1})",
                "missing field `type`" },
        };
        for (auto const& c : cases) {
            std::string request = c.request;
            // Looks for `A,` but replaces one character, which keeps the comma: `"args":A,"hash"`
            // becomes `"args":{...},"hash"`. Cases that spell out their own arguments have no
            // match and stay as written.
            if (auto at = request.find("A,"); at != std::string::npos)
                request.replace(at, 1, args);
            auto parsed = json::parse("{\"TaskRequest\":" + request + "}");
            ASSERT_TRUE(parsed.has_value()) << request;
            auto decoded = PayloadCodec<TaskWorkerMainMessage>::decode(std::move(parsed).value());
            // A bad field may be refused by the codec or later by `read_main`. Both errors end up
            // in `read`, so the cases need not say which layer reports them.
            Result<MainMessage> read = decoded ? read_main(*decoded, registries) : Result<MainMessage>(decoded.error());
            ASSERT_TRUE(read.is_error()) << request;
            EXPECT_NE(read.error().to_string().find(c.error), std::string::npos)
                << request << ": " << read.error().to_string();
        }
    }

    // Covers an update, a success and three kinds of task error. Each is written, sent through
    // text, read and written again.
    TEST(TaskWorkerWire, UpdatesAndOutcomesComeBackAsTheyLeft)
    {
        auto const& registries = scripted::registries();
        auto update = std::make_shared<scripted::ScriptedTaskUpdate>();
        update->n = 7;
        auto result = std::make_shared<scripted::ScriptedTaskResult>();
        result->steps = 2;
        ServiceMessage const messages[] = {
            UpdateMessage { 1, update },
            ResultMessage { 2, SharedTaskResult(result) },
            ResultMessage { 3, task::TaskError::other(std::string("no disk")) },
            ResultMessage { 4, task::TaskError::cancelled() },
            ResultMessage { 5, task::TaskError::crashed() },
        };
        for (auto const& message : messages) {
            auto written = write_service(message);
            ASSERT_TRUE(written.has_value()) << written.error().to_string();
            auto value = PayloadCodec<TaskWorkerServiceMessage>::encode(*written);
            ASSERT_TRUE(value.has_value());
            // Going through text, not just the JSON value, makes the receiver's side start from
            // nothing but what would be sent.
            auto decoded = PayloadCodec<TaskWorkerServiceMessage>::decode(json::parse(json::to_text(*value)).value());
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            auto read = read_service(*decoded, registries);
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            auto again = write_service(*read);
            ASSERT_TRUE(again.has_value());
            // Compares the two writings, not the objects: a field lost or altered in reading would
            // make the second text differ from the first.
            EXPECT_EQ(json::to_text(PayloadCodec<TaskWorkerServiceMessage>::encode(*again).value()),
                json::to_text(*value));
        }
        struct Case {
            char const* message;
            char const* error;
        };
        // All three have a sound envelope and a bad value inside: an unregistered type, a result
        // without `steps`, and an array where an object belongs.
        Case const cases[] = {
            { R"({"TaskUpdate":{"request_id":1,"update":{"type":"Unknown","n":1}}})",
                "unknown variant `Unknown`, expected `ScriptedTaskUpdate`" },
            { R"({"TaskResult":{"request_id":2,"result":{"Ok":{"type":"ScriptedTaskResult"}}}})", "missing field `steps`" },
            { R"({"TaskResult":{"request_id":3,"result":{"Ok":[1]}}})", "invalid type: sequence, expected dyn TaskResult" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.message);
            auto decoded = PayloadCodec<TaskWorkerServiceMessage>::decode(json::parse(c.message).value());
            // Decoding has to succeed here, because the envelope carries the value unread. Only
            // `read_service`, which has the registries, may fail.
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            auto read = read_service(*decoded, registries);
            ASSERT_TRUE(read.is_error());
            // The whole text must match, where the request cases above only search for theirs.
            EXPECT_EQ(read.error().to_string(), c.error);
        }
    }

    // A side without a registry of the family says why the value is missing;
    // the message itself still writes back as it came.
    TEST(TaskWorkerWire, ValuesReadWithoutRegistriesSayWhy)
    {
        Registries const none;
        auto decoded = PayloadCodec<TaskWorkerServiceMessage>::decode(
            json::parse(R"({"TaskUpdate":{"request_id":1,"update":{"type":"ScriptedTaskUpdate","n":1}}})").value());
        ASSERT_TRUE(decoded.has_value());
        auto read = read_service(*decoded, none);
        ASSERT_TRUE(read.is_error());
        EXPECT_EQ(read.error().to_string(), "No registry for these task values");
        auto again = PayloadCodec<TaskWorkerServiceMessage>::encode(*decoded);
        ASSERT_TRUE(again.has_value());
        // The message came in with `type` before `n` and leaves with `n` first: the content is
        // kept, while the key order is the writer's.
        EXPECT_EQ(json::to_text(*again), R"({"TaskUpdate":{"request_id":1,"update":{"n":1,"type":"ScriptedTaskUpdate"}}})");
    }

}
}
