#include "test_types.hpp"

#include <gtest/gtest.h>

using namespace zevrat::json;
using namespace test_types;

TEST(Smoke, Compiles)
{
    auto t = from_text<Time>(R"({"value":5,"timescale":1000})");
    ASSERT_TRUE(t.has_value()) << t.error().to_string();
    EXPECT_EQ(to_text(*t), R"({"value":5,"timescale":1000})");
    auto m = from_text<MediaStatus>(R"({"kind":"Recovering","progress":0.5})");
    ASSERT_TRUE(m.has_value()) << m.error().to_string();
    EXPECT_EQ(debug_text(*m), "Recovering { progress: 0.5 }");
    auto s = from_text<Scope>(R"(["Clip","c","p"])");
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    EXPECT_EQ(to_text(*s), R"({"kind":"Clip","clip_id":"c","project_id":"p"})");
    auto e = from_text<IpcExternalMessage>(R"({"RequestOpenProject":{"project_path":"x"}})");
    ASSERT_TRUE(e.has_value()) << e.error().to_string();
    auto v = parse(R"({"Owned":[0.5,1]})");
    auto a = from_value<AudioData>(*v);
    ASSERT_TRUE(a.has_value()) << a.error().to_string();
    auto h = from_text<Holder>(
        R"({"sources":["a"],"clips":{"x":{"id":"x","media":"m","start_offset":1}},"resolution":[1,2],"time":null})");
    ASSERT_TRUE(h.has_value()) << h.error().to_string();
    auto sm = from_text<ServiceMessage>(R"({"StartRecording":[["a"],2]})");
    ASSERT_TRUE(sm.has_value()) << sm.error().to_string();
    auto nv = from_text<NoVariants>(R"("x")");
    EXPECT_FALSE(nv.has_value());
    auto p = from_buffered<TakePatch>(Value(Array {}));
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    auto l = from_text<LSeq>(R"("a0")");
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(debug_text(*l), "LSeq(\"a0\")");
}
