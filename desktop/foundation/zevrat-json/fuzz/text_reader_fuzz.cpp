// libFuzzer target for the text reader and the typed text road. Any input
// must end in a value or an error: no crash, no leak, no read past the input.
// A value that reads must write back to text that reads to the same value.
// The one-pass read of a tagged value must match the buffered way of reading it.

#include <zevrat/json/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

struct Leaf {
    std::string id;
    std::optional<double> at;
    std::vector<std::int32_t> values;
};

struct Unit { };
struct Fields {
    zevrat::json::IdMap<Leaf> leaves;
};
struct FuzzKind : std::variant<Unit, Fields, Leaf> {
    using variant::variant;
};

}

template<> struct zevrat::json::Describe<Leaf> {
    static constexpr auto def
        = record("Leaf", field("id", &Leaf::id), field("at", &Leaf::at), field("values", &Leaf::values));
};

template<> struct zevrat::json::Describe<FuzzKind> {
    static constexpr auto def = tagged("FuzzKind", "kind", unit<Unit>("Unit"),
        with_fields<Fields>("Fields", "", field("leaves", &Fields::leaves)), wraps<Leaf>("Leaf"));
};

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace zevrat::json;
    // A copy of exactly `size` bytes, so a read past the end is caught.
    std::string input(reinterpret_cast<char const*>(data), size);
    std::string_view text(input);

    auto buffered = parse_buffered(text);
    auto parsed = parse(text);
    if (buffered.has_value() != parsed.has_value())
        std::abort();
    if (parsed) {
        auto again = parse(to_text(*parsed));
        if (!again || !(*again == *parsed))
            std::abort();
        (void)to_pretty_text(*parsed);
        (void)from_value<std::vector<FuzzKind>>(std::move(*parsed));
        (void)from_buffered<FuzzKind>(std::move(*buffered));
    }
    auto typed = from_text<std::vector<FuzzKind>>(text);
    if (typed) {
        auto again = from_text<std::vector<FuzzKind>>(to_text(*typed));
        if (!again)
            std::abort();
        (void)debug_text(*typed);
    }
    // A tagged value read in one pass must give what reading its rest as a
    // buffered value gives: the same value, or the same error at the same place.
    auto one_pass = from_text<FuzzKind>(text);
    TextReader reader(text);
    FuzzKind buffered_way {};
    bool read = detail::read_tagged_buffered(reader, buffered_way) && reader.finish();
    if (read != one_pass.has_value())
        std::abort();
    if (read ? to_text(buffered_way) != to_text(*one_pass) : reader.error().to_string() != one_pass.error().to_string())
        std::abort();
    return 0;
}
