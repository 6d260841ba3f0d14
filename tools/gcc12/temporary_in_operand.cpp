// g++ 12 destroys a braced temporary with a destructor inside a co_await
// operand twice. With the argument `named` the request is named first, the
// way the tree writes it, and the run is clean.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstring>
#include <memory>

struct Request {
    int id;
    std::shared_ptr<int> reply;
};

asio::awaitable<int> take(Request request)
{
    co_await asio::post(asio::use_awaitable);
    co_return request.id + *request.reply;
}

asio::awaitable<int> braced_in_operand(std::shared_ptr<int> reply)
{
    co_return co_await take(Request { 41, std::move(reply) });
}

asio::awaitable<int> named_first(std::shared_ptr<int> reply)
{
    Request request { 41, std::move(reply) };
    co_return co_await take(std::move(request));
}

int main(int argc, char** argv)
{
    bool const named = argc > 1 && std::strcmp(argv[1], "named") == 0;
    asio::io_context io;
    auto reply = std::make_shared<int>(1);
    int got = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            if (named)
                got = co_await named_first(reply);
            else
                got = co_await braced_in_operand(reply);
        },
        asio::detached);
    io.run();
    std::printf("%d %ld\n", got, reply.use_count());
    return got == 42 && reply.use_count() == 1 ? 0 : 1;
}
