// g++ 12 miscompiles a co_await inside an `if` condition in a coroutine with
// no local of its own that has a destructor (a by-value parameter does not
// help): the recording actor's `error_packet`, a member flag checked, then
// `if (!co_await is_recording(...)) co_return;`. With the argument `named`
// the awaited value is named first, the way the tree writes it, and the run
// is clean.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstring>
#include <string>

asio::awaitable<bool> is_recording(std::size_t state)
{
    co_await asio::post(asio::use_awaitable);
    co_return state == 40;
}

struct Actor {
    bool shown = false;
    std::string store = std::string(40, 's');
    int reported = 0;

    asio::awaitable<void> in_condition(std::string error)
    {
        if (shown)
            co_return;
        if (!co_await is_recording(store.size()))
            co_return;
        reported += error.size() == 40;
    }

    asio::awaitable<void> named_first(std::string error)
    {
        if (shown)
            co_return;
        bool const recording = co_await is_recording(store.size());
        if (!recording)
            co_return;
        reported += error.size() == 40;
    }
};

int main(int argc, char** argv)
{
    bool const named = argc > 1 && std::strcmp(argv[1], "named") == 0;
    asio::io_context io;
    Actor actor;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 10; ++i) {
                std::string error(40, 'e');
                if (named)
                    co_await actor.named_first(std::move(error));
                else
                    co_await actor.in_condition(std::move(error));
            }
        },
        asio::detached);
    io.run();
    std::printf("%d\n", actor.reported);
    return actor.reported == 10 ? 0 : 1;
}
