// A command the store refuses, through the command actor's loop: its error
// record holds a value the page sent, bounded however long that value is.

#include "fixture.hpp"

#include "process/main/runtime/actors/command/command_actor.hpp"

#include <zevrat/base/text.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_handlers/handlers.hpp>

namespace zevrat::process::main::runtime::actors::command::testing {
namespace {

    // The whole path runs for real: a command goes in through the sender, the spawned actor hands
    // it to the store, and the refusal can be seen only in the log, since a successful send says
    // nothing about the outcome.
    TEST(RefusedCommand, ItsRecordHoldsTheValueBounded)
    {
        EffectsFixture f;
        // This replacement has to come before the spawn below, which is given the context and so
        // the store manager inside it.
        f.context.store_manager = store_manager::StoreManager(64, std::make_shared<store_handlers::StateHandlers>());
        auto actor = spawn(f.context, std::move(*f.commands));
        auto project = store::new_project();
        project.id = "p";
        // The project is created first so that the move fails on the scene id and not on a missing
        // project.
        EXPECT_TRUE(f.windows.run(f.context.commands.send(command_of(Kind::ProjectCreate { std::move(project) }))));
        // 10 << 20 is 10,485,760 letters, so with "scene-" and "-end" the id has 10,485,770 bytes.
        std::string const scene = "scene-" + std::string(10 << 20, 's') + "-end";
        EXPECT_TRUE(f.windows.run(f.context.commands.send(command_of(
            Kind::ProjectScenesMove { { scene }, std::nullopt, std::nullopt }, store::Scope(store::ProjectScope { "p" })))));
        std::string const prefix = "ERROR zevrat::process::main::runtime::actors::command: Failed to handle command: ";
        ASSERT_TRUE(f.logged(prefix)) << ::testing::PrintToString(f.log.lines());
        f.windows.run(actor.shutdown());
        auto lines = f.log.lines();
        auto line = std::find_if(lines.begin(), lines.end(), [&](auto const& l) { return l.starts_with(prefix); });
        ASSERT_NE(line, lines.end());
        EXPECT_LE(line->size(), prefix.size() + log_value_bound + 64);
        EXPECT_TRUE(line->starts_with(prefix + "Scene scene-sss")) << line->substr(0, 200);
        EXPECT_TRUE(line->ends_with("sss-end not found")) << line->substr(line->size() - 100);
        // The 16 bytes are "Scene " (6) and " not found" (10): the marker counts the full message,
        // 10,485,786 bytes here.
        EXPECT_NE(line->find(fmt::format(" of {} bytes left out ...]", scene.size() + 16)), std::string::npos);
        for (auto const& l : lines)
            EXPECT_LE(l.size(), 2 * log_value_bound) << l.substr(0, 200);
    }

}
}
