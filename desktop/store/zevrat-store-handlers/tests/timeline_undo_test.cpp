// Every timeline edit is undone whole.

#include "timeline_fixture.hpp"

namespace zevrat::store_handlers::testing {
namespace {

    TEST_F(TimelineTest, UndoRestoresEveryTimelineEdit)
    {
        using K = CommandKind;
        struct Case {
            std::string_view name;
            CommandKind kind;
            Scope scope = ProjectScope { "p" };
        };
        Case const cases[] = {
            { "right trim", K::ProjectTimelineClipRightTrim { between(3, 4), { sel("A", "vS") }, true } },
            { "left trim", K::ProjectTimelineClipLeftTrim { between(8, 8.5), { sel("C", "vC2") }, true } },
            { "right untrim", K::ProjectTimelineClipRightUntrim { between(7, 7.5), {}, true } },
            { "left untrim", K::ProjectTimelineClipLeftUntrim { between(6.5, 7), { sel("C", "vC1") }, true } },
            { "range cut", K::ProjectTimelineCutRange { between(4.5, 8), std::nullopt, true } },
            { "move", K::ProjectTimelineMove { at(5), { sel("C", "vC2") } } },
            { "split", K::ProjectTimelineSplit { at(5), std::nullopt } },
            { "delete", K::ProjectTimelineDelete { { sel("B", "aB"), sel("B", "vB1") }, true } },
            { "add take", K::ProjectTimelineTakeAddToScene { "A", "tA", true }, scene_scope("A") },
            { "tool", K::ProjectTimelineToolUpdate { TimelineTool::Cut } },
            { "volume", K::ProjectTimelineAudioVolumeUpdate { 0.5, { sel("B", "aB") } } },
        };
        std::uint32_t interaction = 100;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            auto before = project();
            GenericCommand command;
            command.kind = c.kind;
            command.scope = c.scope;
            command.interaction = ++interaction;
            ASSERT_TRUE(runtime->block_on(manager.handle_command(std::move(command))));
            EXPECT_NE(project(), before);
            ASSERT_TRUE(runtime->block_on(manager.undo("p")));
            EXPECT_EQ(project(), before);
        }
    }

}
}
