// The state tree as a plain value: initial values, deep copies, equality.

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zevrat::store {
namespace {

    using testing::small_store;

    TEST(TreeTest, NewStore)
    {
        Store const store;
        EXPECT_EQ(store.patch_sequence, 0u);
        EXPECT_TRUE(store.root.projects.empty());
        EXPECT_TRUE(store.root.project_loading_sessions.empty());
        EXPECT_FALSE(store.root.logs_dialog);
        EXPECT_TRUE(store.root.app.active_screen.is<ActiveScreen::NewProject>());
        EXPECT_TRUE(store.root.recorder.status.is<RecorderStatus::Initializing>());
        EXPECT_EQ(store.root.player.session_id, "");
        EXPECT_EQ(store.root.player.status, PlayerStatus::Idle);
        EXPECT_EQ(store.root.teleprompter.font_size, 16.0);
        EXPECT_EQ(store.root.account.status, AccountStatus::LoggedOut);
        EXPECT_FALSE(store.root.feedback_reporting.draft);
        EXPECT_FALSE(store.root.windows.teleprompter_window);

        auto const& s = store.root.settings;
        EXPECT_FALSE(s.loaded);
        EXPECT_FALSE(s.show_timeline_diagnostics);
        EXPECT_TRUE(s.use_source_timestamps_synchronization);
        EXPECT_EQ(s.playback_quality, PlaybackQuality::Balanced);
        EXPECT_TRUE(s.show_floating_recorder_labels);
        EXPECT_FALSE(s.show_recorder_preview_grid);
        EXPECT_FALSE(s.teleprompter_transparency);
        EXPECT_EQ(s.preferred_video_encoder, VideoEncoderKind::HardwareLegacy);
        EXPECT_FALSE(s.preserve_original_cursor);
        EXPECT_TRUE(s.show_screen_capture_overlay);
    }

    TEST(TreeTest, CopiesAreIndependent)
    {
        auto const store = small_store();
        auto copy = store.root.projects.at("p");
        copy.scenes.at("s").takes.clear();
        copy.scenes["other"] = Scene {};
        EXPECT_EQ(store.root.projects.at("p").scenes.size(), 1u);
        EXPECT_EQ(store.root.projects.at("p").scenes.at("s").takes.size(), 1u);
    }

    TEST(TreeTest, EqualityIgnoresInsertionOrder)
    {
        Store a;
        Store b;
        for (auto id : { "x", "y", "z" })
            a.root.app.advices[id] = Advice { id, std::nullopt, std::nullopt };
        for (auto id : { "z", "x", "y" })
            b.root.app.advices[id] = Advice { id, std::nullopt, std::nullopt };
        EXPECT_EQ(a, b);
        b.root.app.advices.at("y").message = "m";
        EXPECT_NE(a, b);
    }

    // A notification action carries a command, which may carry a notification
    // with actions again: copies and comparisons reach every level.
    TEST(TreeTest, RecursiveCommandsCopyAndCompareAtEveryDepth)
    {
        Notification inner;
        inner.id = "inner";
        inner.actions.push_back(
            NotificationAction { "deep", GenericCommand { CommandKind::NotificationClose {} }, {}, {} });
        Notification outer;
        outer.id = "outer";
        outer.actions.push_back(NotificationAction { "open",
            GenericCommand { CommandKind::NotificationCreate { inner }, Scope(NotificationScope { "n" }) }, {}, {} });

        auto copy = outer;
        EXPECT_EQ(copy, outer);
        auto& create = *(*copy.actions[0].command)->kind.get_if<CommandKind::NotificationCreate>();
        create.notification.actions[0].label = "changed";
        EXPECT_NE(copy, outer);
        auto const& original = *(*outer.actions[0].command)->kind.get_if<CommandKind::NotificationCreate>();
        EXPECT_EQ(original.notification.actions[0].label, "deep");

        Menu menu;
        menu.items.push_back(MenuItem::Submenu { "More", true, false, false,
            { MenuItem::Item {
                "i", "Close", true, false, false, GenericCommand { CommandKind::NotificationClose {} }, {} } } });
        auto menu_copy = menu;
        EXPECT_EQ(menu_copy, menu);
        menu_copy.items[0].get_if<MenuItem::Submenu>()->items.clear();
        EXPECT_EQ(menu.items[0].get_if<MenuItem::Submenu>()->items.size(), 1u);
    }

    TEST(TreeTest, VariantNamesAsTheWireSpellsThem)
    {
        EXPECT_EQ(CommandKind { CommandKind::ProjectTimelineCutRange {} }.name(), "project.timeline.cut_range");
        EXPECT_EQ(ActiveScreen { ActiveScreen::Settings {} }.name(), "Settings");
        EXPECT_EQ(Scope::variant_names[Scope(ClipScope {}).index()], "Clip");
    }

}
}
