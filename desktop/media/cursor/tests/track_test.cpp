#include <zevrat/cursor/track.hpp>

#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zevrat::cursor {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes const header { 0, 0, 0, 1 };

CursorEvent const ibeam_down {
    CursorEventKind::ButtonDown, 10.5f, 20.0f, 1920.0f, 1080.0f, time::Time { 1'500'000'000, 1'000'000'000 },
    CursorShape::IBeam,
};

Bytes const ibeam_down_body { 0x01, 0x41, 0x28, 0x00, 0x00, 0x41, 0xA0, 0x00, 0x00, 0x44, 0xF0, 0x00, 0x00, 0x44, 0x87,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59, 0x68, 0x2F, 0x00, 0x3B, 0x9A, 0xCA, 0x00, 0x03 };

Bytes length_of(std::uint32_t length)
{
    return { std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length) };
}

Bytes record(Bytes const& body)
{
    auto out = length_of(static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto const& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes with(Bytes body, std::size_t at, std::uint8_t value)
{
    body[at] = value;
    return body;
}

Bytes first(Bytes const& bytes, std::size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

class TrackTest : public ::testing::Test {
protected:
    std::filesystem::path store(Bytes const& bytes)
    {
        auto path = m_dir / "track.cursor";
        test_support::write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    Bytes load(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Every event up to the end of the track, then the error that ended it
    // ("" for a quiet end).
    std::pair<std::vector<CursorEvent>, std::string> read_all(std::filesystem::path const& path)
    {
        auto file = open_track(path);
        EXPECT_TRUE(file) << file.error().to_string();
        auto reader = CursorTrackReader::read_version(std::move(file).value());
        if (!reader)
            return { {}, reader.error().to_string() };
        std::vector<CursorEvent> events;
        for (;;) {
            auto event = reader->read_event();
            if (!event)
                return { events, event.error().to_string() };
            if (!*event)
                return { events, "" };
            events.push_back(**event);
        }
    }

    test_support::TempDir m_dir { "zevrat-cursor" };
};

// The body layout is fixed: a field out of order or a little-endian number
// breaks every track already on disk.
TEST_F(TrackTest, WritesTheKnownBodyAndRecordsOf34Bytes)
{
    EXPECT_EQ(encode_event(ibeam_down), ibeam_down_body);

    auto path = m_dir / "written.cursor";
    auto file = write_version(path);
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(load(path), header);
    auto move = ibeam_down;
    move.kind = CursorEventKind::Move;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(write_event(file->get(), move));
    // Each event is on disk before the file is closed.
    auto bytes = load(path);
    ASSERT_EQ(bytes.size(), 4 + 3 * cursor_record_size);
    for (std::size_t at = 4; at < bytes.size(); at += cursor_record_size)
        EXPECT_EQ(first(Bytes(bytes.begin() + at, bytes.end()), 5), (Bytes { 0, 0, 0, 0x1E, 3 }));
}

// Every kind and every shape, the reserved ones included, come back as
// they went in.
TEST_F(TrackTest, ReadsBackEveryKindAndShape)
{
    auto path = m_dir / "all.cursor";
    std::vector<CursorEvent> written;
    {
        auto file = write_version(path);
        ASSERT_TRUE(file);
        for (std::uint8_t shape = 0; shape < cursor_shape_count; ++shape) {
            CursorEvent event { static_cast<CursorEventKind>(shape % 3), float(shape), -2.25f, 800.0f, 600.0f,
                time::Time { -shape * 1000LL, 48000 }, static_cast<CursorShape>(shape) };
            ASSERT_TRUE(write_event(file->get(), event));
            written.push_back(event);
        }
    }
    auto [events, error] = read_all(path);
    EXPECT_EQ(error, "");
    EXPECT_EQ(events, written);
}

TEST_F(TrackTest, HeaderCases)
{
    struct Case {
        char const* name;
        Bytes bytes;
        std::string expected;
    };
    Case const cases[] = {
        { "header only ends at once", header, "" },
        { "empty file", {}, "Failed to read version: Unexpected end of file" },
        { "short header", { 0, 0, 0 }, "Failed to read version: Unexpected end of file" },
        { "other version", { 0, 0, 0, 2 }, "Unsupported version: 2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto [events, error] = read_all(store(c.bytes));
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(error, c.expected);
    }
}

// One good record, then the case's bytes: how many events are read and the
// error that ends the track ("" for a quiet end).
TEST_F(TrackTest, RecordCases)
{
    auto const good = record(ibeam_down_body);
    auto const padded = concat({ length_of(40), ibeam_down_body, Bytes(10, 0xEE) });
    struct Case {
        char const* name;
        Bytes tail;
        std::size_t events;
        std::string expected;
    };
    Case const cases[] = {
        { "cut inside the length", { 0, 0 }, 1, "" },
        { "cut inside the body", first(good, 14), 1, "" },
        // A corrupt length near 4 GiB must end the track, not allocate it.
        { "length beyond the file", concat({ length_of(0xFFFFFFF0), ibeam_down_body }), 1, "" },
        { "empty body", length_of(0), 1, "Failed to parse serialized event: Not enough data, need 8 bits (or 1 bytes)" },
        { "body without time", record(first(ibeam_down_body, 20)), 1,
            "Failed to parse serialized event: Not enough data, need 64 bits (or 8 bytes)" },
        { "longer body skips its tail", concat({ padded, good }), 3, "" },
        { "kind 0", record(with(ibeam_down_body, 0, 0)), 1, "Unknown cursor event kind" },
        { "kind 7", record(with(ibeam_down_body, 0, 7)), 1,
            "Failed to parse serialized event: Parse error: Could not match enum variant id = 7 on enum "
            "`SerializedCursorEventKind`" },
        { "shape 20", record(with(ibeam_down_body, 29, 20)), 1,
            "Failed to parse serialized event: Parse error: Could not match enum variant id = 20 on enum "
            "`SerializedCursor`" },
        // Nothing behind a malformed record is read.
        { "stops at the first bad record", concat({ record(with(ibeam_down_body, 0, 0)), good }), 1,
            "Unknown cursor event kind" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto [events, error] = read_all(store(concat({ header, good, c.tail })));
        EXPECT_EQ(events.size(), c.events);
        EXPECT_EQ(error, c.expected);
        for (auto const& event : events)
            EXPECT_EQ(event, ibeam_down);
    }
}

TEST_F(TrackTest, ShapeZeroReadsAsArrow)
{
    auto [events, error] = read_all(store(concat({ header, record(with(ibeam_down_body, 29, 0)) })));
    EXPECT_EQ(error, "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].shape, CursorShape::Arrow);
}

}
}
