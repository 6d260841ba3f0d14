// The value tree's storage: a parsed tree shares one block of memory among
// its copies, yet every copy behaves as an independent value that outlives
// the text it was read from.

#include <zevrat/json/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace zevrat::json;

namespace {

// A text in a buffer of its own, so tests can overwrite and free it.
Value parse_and_drop_text(std::string_view source, bool sorted)
{
    auto text = std::make_unique<std::string>(source);
    auto value = sorted ? parse(*text) : parse_buffered(*text);
    EXPECT_TRUE(value.has_value());
    std::fill(text->begin(), text->end(), '#');
    return std::move(value).value();
}

}

TEST(ValueStorage, TreeAndItsPartsOutliveTheText)
{
    Value root = parse_and_drop_text(R"({"list":[1,"two",{"k":"v\n"}],"s":"plain"})", false);
    EXPECT_EQ(to_text(root), R"({"list":[1,"two",{"k":"v\n"}],"s":"plain"})");
    Value part = root.find("list")->as_array()[2];
    Value text = *root.find("s");
    root = Value();
    EXPECT_EQ(to_text(part), R"({"k":"v\n"})");
    EXPECT_EQ(text.as_string(), "plain");
    EXPECT_EQ(part.find("k")->as_string(), "v\n");
}

// Changing one copy never shows in another, whichever side was parsed.
TEST(ValueStorage, CopiesAreIndependent)
{
    Value original = parse_and_drop_text(R"({"a":[1,2],"b":{"c":"d"}})", false);
    Value copy = original;
    copy.as_object()[0].value.as_array().push_back(Value(3));
    copy.as_object()[1].value.as_object()[0].value = Value("changed");
    copy.as_object().push_back({ "e", Value(nullptr) });
    EXPECT_EQ(to_text(original), R"({"a":[1,2],"b":{"c":"d"}})");
    EXPECT_EQ(to_text(copy), R"({"a":[1,2,3],"b":{"c":"changed"},"e":null})");

    Value moved = std::move(copy);
    moved.as_object().pop_back();
    EXPECT_EQ(to_text(moved), R"({"a":[1,2,3],"b":{"c":"changed"}})");
}

// A parsed tree equals the same tree built by code, member by member.
TEST(ValueStorage, ParsedEqualsBuilt)
{
    Object inner;
    inner.push_back({ "k", Value(-1) });
    Value built(Object {});
    built.as_object().push_back({ "a", Value(Array { Value(true), Value(1.5), Value("x") }) });
    built.as_object().push_back({ "b", Value(std::move(inner)) });
    Value parsed = parse_and_drop_text(R"({"a":[true,1.5,"x"],"b":{"k":-1}})", false);
    EXPECT_EQ(parsed, built);
    built.as_object()[1].value.as_object()[0].key = Text("z");
    EXPECT_NE(parsed, built);
}

TEST(ValueStorage, MakeParsedOnAParsedBufferedTree)
{
    Value buffered = parse_and_drop_text(R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":2})", false);
    Value kept = buffered;
    make_parsed(buffered);
    EXPECT_EQ(to_text(buffered), R"({"a":{"x":2,"y":3},"b":2})");
    EXPECT_EQ(to_text(kept), R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":2})");
    Value sorted = parse_and_drop_text(R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":2})", true);
    EXPECT_EQ(sorted, buffered);
}

// A `Value` field read straight from text keeps its own storage.
TEST(ValueStorage, ValueFieldsReadFromText)
{
    auto text = std::make_unique<std::string>(R"([{"k":"v"},"s",[]])");
    auto values = from_text<std::vector<Value>>(*text);
    ASSERT_TRUE(values.has_value());
    text.reset();
    ASSERT_EQ(values->size(), 3u);
    EXPECT_EQ(to_text((*values)[0]), R"({"k":"v"})");
    EXPECT_EQ((*values)[1].as_string(), "s");
    EXPECT_EQ(to_text((*values)[2]), "[]");
}

// Copies handed to other threads are released there; the last one frees the
// shared storage exactly once.
TEST(ValueStorage, CopiesReleasedOnOtherThreads)
{
    Value root = parse_and_drop_text(R"({"a":["x","y"],"b":"z"})", false);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([copy = root.as_object()[i % 2].value] {
            for (int k = 0; k < 1000; ++k) {
                Value again = copy;
                EXPECT_FALSE(to_text(again).empty());
            }
        });
    }
    root = Value();
    for (auto& t : threads)
        t.join();
}
