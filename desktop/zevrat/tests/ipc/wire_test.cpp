// The frame and envelope format both ends rely on, and the port's text form.

#include "fixture.hpp"

#include "ipc/socket.hpp"
#include "ipc/wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace zevrat::ipc {
namespace {

    using zevrat::testing::IpcTest;

    // The four header bytes are a big-endian signed 32-bit number. Zero and negative lengths are
    // refused, and so is 0x20000000 = 536870912 and above; 0x1FFFFFFF = 536870911 is the largest
    // length accepted. The side changes the wording of the error, not the limits.
    TEST(IpcWire, HeaderLengthsAtTheBounds)
    {
        struct Case {
            std::array<unsigned char, 4> header;
            Side side;
            std::string expected; // empty: accepted
        };
        Case const cases[] = {
            { { 0, 0, 0, 0 }, Side::Main, "Invalid read IPC message size: 0" },
            { { 0xFF, 0xFF, 0xFF, 0xFF }, Side::Main, "Invalid read IPC message size: -1" },
            { { 0x20, 0, 0, 0 }, Side::Main, "Read IPC Message size too large: 536870912" },
            { { 0x80, 0, 0, 0 }, Side::Main, "Invalid read IPC message size: -2147483648" },
            { { 0, 0, 0, 0 }, Side::Client, "Invalid read IPC message size (client): 0" },
            { { 0x20, 0, 0, 0 }, Side::Client, "Read IPC Message size too large (client): 536870912" },
            { { 0x1F, 0xFF, 0xFF, 0xFF }, Side::Main, "" },
            { { 0, 0, 0, 1 }, Side::Client, "" },
        };
        // An empty expected text marks an accepted header; for the others the exact message is
        // compared, with the number as the signed reading gives it, such as -1 for four 0xFF
        // bytes.
        for (auto const& c : cases) {
            SCOPED_TRACE(c.expected);
            auto length = read_frame_length(c.header, c.side);
            if (c.expected.empty())
                EXPECT_TRUE(length.has_value());
            else
                EXPECT_EQ(length.error().to_string(), c.expected);
        }
    }

    // Spells out whole frames, header included. {"Register":3} has 14 characters, so the header
    // ends in 0x0E and the frame has 4 + 14 = 18 bytes. An envelope without data is a bare string:
    // "Ready" with its quotes is 7 bytes, "Exit" is 6.
    TEST(IpcWire, FramesOfTheFixedEnvelopes)
    {
        auto reg = encode_frame(ServiceIpcMessage(envelope::Register { 3 }));
        // The length is passed to std::string because the literal starts with zero bytes; without
        // it the string would end at the first one and be empty.
        EXPECT_EQ(reg.value(), std::string("\0\0\0\x0E{\"Register\":3}", 18));
        EXPECT_EQ(encode_frame(ServiceIpcMessage(envelope::Ready {})).value(), std::string("\0\0\0\x07\"Ready\"", 11));
        EXPECT_EQ(encode_frame(MainIpcMessage(envelope::Exit {})).value(), std::string("\0\0\0\x06\"Exit\"", 10));
    }

    // A payload built with keys out of order still goes out in byte order; a
    // repeated key read back keeps its last value.
    TEST(IpcWire, PayloadKeysInByteOrderAndLastDuplicateWins)
    {
        json::Object object;
        object.push_back({ "b", json::Value(1) });
        object.push_back({ "a", json::Value(2) });
        auto frame = encode_frame(MainIpcMessage(envelope::Payload { json::Value(std::move(object)) }));
        // The first four bytes are the length header, and the rest is the body.
        EXPECT_EQ(frame.value().substr(4), R"({"Payload":{"a":2,"b":1}})");

        // Here the repeated key comes in from the wire: a is 1 and then 2, and one key with the
        // value 2 remains.
        auto read = decode_service_message(R"({"Payload":{"a":1,"a":2}})");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(json::to_text(std::get<envelope::Payload>(read.value()).value), R"({"a":2})");
    }

    // Fixes which spellings of an envelope are accepted and the exact error for the others. A
    // variant without data may be a bare string or an object with null, while one with data needs
    // the object form.
    TEST(IpcWire, EnvelopeBodies)
    {
        struct Case {
            std::string_view body;
            std::string expected; // "ok:<variant>" or the error
        };
        // The envelope object is the first level; the reader's limit refuses
        // the 128th.
        auto nested
            = [](int arrays) { return R"({"Payload":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}"; };
        // The object is level 1, so 126 arrays reach level 127 and are accepted. With 127 arrays
        // the last one opens level 128: {"Payload": takes 11 columns, so that bracket stands in
        // column 11 + 127 = 138, the column the error names.
        std::string deepest = nested(126);
        std::string too_deep = nested(127);
        Case const cases[] = {
            { R"("Ready")", "ok:Ready" },
            { R"({"Ready":null})", "ok:Ready" },
            { R"(  {"Register":7}  )", "ok:Register" },
            { R"("Register")", "invalid type: unit variant, expected newtype variant" },
            { R"({"Register":-1})", "invalid value: integer `-1`, expected u32" },
            { R"({"Register":1.5})", "invalid type: floating point `1.5`, expected u32" },
            { R"({"Register":1,"Ready":null})", "invalid value: map, expected map with a single key" },
            { R"({"Hello":1})", "unknown variant `Hello`, expected one of `Register`, `Ready`, `Payload`" },
            { R"("Ready" x)", "trailing characters at line 1 column 9" },
            { deepest, "ok:Payload" },
            { too_deep, "recursion limit exceeded at line 1 column 138" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.body);
            auto read = decode_service_message(c.body);
            if (c.expected.starts_with("ok:")) {
                ASSERT_TRUE(read.has_value()) << read.error().to_string();
                // substr(3) cuts off "ok:", which leaves the variant's name.
                EXPECT_EQ(variant_name(read.value()), c.expected.substr(3));
            } else {
                ASSERT_TRUE(read.is_error());
                EXPECT_EQ(read.error().to_string(), c.expected);
            }
        }
        // Index 2 is the position of Exit in MainIpcMessage, so reordering the alternatives of
        // that variant breaks this line even if the wire stays the same.
        EXPECT_EQ(decode_main_message(R"({"Exit":null})").value().index(), 2u);
        EXPECT_EQ(decode_main_message(R"("Args")").error().to_string(),
            "invalid type: unit variant, expected newtype variant");
    }

    // Checks parsing and writing together: each text is parsed, and the port is written again. A
    // text may therefore come back in a normal form, as X becomes N and +5 becomes 5.
    TEST(IpcWire, PortText)
    {
        struct Case {
            std::string_view text;
            std::string expected; // the parsed port as text, or the error
            // Defaults to Namespaced, so the F case is the one that names another kind.
            IpcName::Kind kind { IpcName::Kind::Namespaced };
        };
        // The number must fit a u32: 4294967295 is accepted and 4294967296 is not. The name may
        // not contain the separator, since a:::b gives four parts where three are expected.
        Case const cases[] = {
            { "N:::prod-zevrat_main.sock:::3", "N:::prod-zevrat_main.sock:::3" },
            { "X:::prod-zevrat_main.sock:::3", "N:::prod-zevrat_main.sock:::3" },
            { "F:::/tmp/x.sock:::12", "F:::/tmp/x.sock:::12", IpcName::Kind::FileSystem },
            { "N:::name:::+5", "N:::name:::5" },
            { "N:::name:::4294967295", "N:::name:::4294967295" },
            { "N:::name:::4294967296", "number too large to fit in target type" },
            { "N:::name:::", "cannot parse integer from empty string" },
            { "N:::name:::-1", "invalid digit found in string" },
            { "N:::a:::b:::1", "Invalid IPC port format" },
            { "N:::name", "Invalid IPC port format" },
            { "nothing", "Invalid IPC port format" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.text);
            auto port = IpcPort::parse(c.text);
            // Error and port share the expected field. A text that is wrongly accepted or wrongly
            // refused still fails, because an error message never equals the port text given in
            // the table.
            if (port.is_error()) {
                EXPECT_EQ(port.error().to_string(), c.expected);
                continue;
            }
            EXPECT_EQ(port->to_string(), c.expected);
            EXPECT_EQ(port->name.kind, c.kind);
        }
        // A name holding the separator cannot make the round trip.
        IpcPort odd { IpcName::namespaced("a:::b"), 1 };
        EXPECT_TRUE(IpcPort::parse(odd.to_string()).is_error());
    }

    // Feeds prepared bytes through a real socket pair to read_service_frame(), so that the
    // splitting of a stream into frames is tested along with the end of the stream. The functions
    // that need a running executor use the fixture's run().
    class IpcStream : public IpcTest {
    protected:
        // Writes `bytes` into one end of a socket pair, closes it, and reads
        // one frame from the other end.
        Result<ServiceIpcMessage> read_after(std::string bytes)
        {
            auto all = read_all_after(std::move(bytes), 1);
            return std::move(all.front());
        }

        // The same for `count` frames read one after the other.
        std::vector<Result<ServiceIpcMessage>> read_all_after(std::string bytes, std::size_t count)
        {
            // EXPECT is used and not ASSERT because gtest's fatal assertions can only stand in
            // functions that return void.
            int fds[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            // All bytes are written before anyone reads, and the write blocks when the socket's
            // buffer is full. The input therefore has to fit that buffer, or the test would hang
            // here.
            EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fds[1]);
            // Filled by the coroutine through a reference, so run() must have finished it before
            // the results are returned.
            std::vector<Result<ServiceIpcMessage>> results;
            run([&]() -> asio::awaitable<void> {
                asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
                // Hands the descriptor to the asio socket, which closes it from then on; the
                // writing end was closed by hand above, so that the reader meets the end of the
                // stream after the last byte.
                socket.assign(asio::local::stream_protocol(), fds[0]);
                // One StreamHalf serves the whole loop, so bytes it has read beyond one frame are
                // still there for the next call.
                StreamHalf half(std::move(socket));
                // A failed read counts as a result too, so the loop ends after count reads even
                // when the stream is cut short.
                while (results.size() < count)
                    results.push_back(co_await read_service_frame(half));
            });
            return results;
        }
    };

    // A stream that ends early yields an error, never a partial message.
    TEST_F(IpcStream, EndOfStreamInsideHeaderOrBody)
    {
        // Two bytes are half a header. The next case has a whole header that promises 14 bytes and
        // only 7 of them, and both must end in the same error.
        EXPECT_EQ(read_after(std::string("\0\0", 2)).error().to_string(), "unexpected end of stream");
        EXPECT_EQ(read_after(std::string("\0\0\0\x0E{\"Regis", 11)).error().to_string(), "unexpected end of stream");
        // A length of zero is refused from the header alone, so the error is about the size and
        // not about the end of the stream. The wording without "(client)" is that of the main
        // side.
        EXPECT_EQ(read_after(std::string("\0\0\0\0", 4)).error().to_string(), "Invalid read IPC message size: 0");
        auto whole = read_after(std::string("\0\0\0\x0E{\"Register\":3}", 18));
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(std::get<envelope::Register>(whole.value()).id, 3u);
    }

    // Frames that arrive in one burst are read one by one and in order, also
    // when one of them is larger than the read buffer and starts inside it.
    TEST_F(IpcStream, BurstOfSmallAndLargeFrames)
    {
        // The Register frame before it takes 18 bytes, so the large frame starts at offset 18 of
        // the stream. Its body alone is 14 bytes longer than this string, for {"Payload":"..."},
        // and so exceeds the read buffer by 1014 bytes.
        std::string big(read_buffer_size + 1000, 'x');
        std::string bytes;
        ASSERT_TRUE(append_frame(bytes, ServiceIpcMessage(envelope::Register { 7 })).has_value());
        ASSERT_TRUE(append_frame(bytes, ServiceIpcMessage(envelope::Payload { json::Value(big) })).has_value());
        ASSERT_TRUE(append_frame(bytes, ServiceIpcMessage(envelope::Ready {})).has_value());
        bytes += std::string("\0\0\0\x0E{\"Regis", 11); // cut short by the end of the stream

        // Four reads for three whole frames and one that is cut short. The last must fail without
        // affecting the three before it, and Ready must still be found right behind the large
        // frame.
        auto frames = read_all_after(bytes, 4);
        ASSERT_TRUE(frames[0].has_value());
        EXPECT_EQ(std::get<envelope::Register>(frames[0].value()).id, 7u);
        ASSERT_TRUE(frames[1].has_value());
        EXPECT_EQ(std::get<envelope::Payload>(frames[1].value()).value, json::Value(big));
        ASSERT_TRUE(frames[2].has_value());
        EXPECT_TRUE(std::holds_alternative<envelope::Ready>(frames[2].value()));
        EXPECT_EQ(frames[3].error().to_string(), "unexpected end of stream");
    }

}
}
