#include <zevrat/menu/accelerator.hpp>

#include <gtest/gtest.h>

namespace zevrat::menu {
namespace {

    TEST(Accelerator, DisplayFormsPutModifiersInTheirFixedOrder)
    {
        struct Case {
            std::optional<Modifiers> modifiers;
            KeyCode key;
            std::string_view shown;
        };
        Case const cases[] = {
            { Modifiers::Control, KeyCode::KeyC, "Ctrl+C" },
            { Modifiers::Alt | Modifiers::Control, KeyCode::KeyH, "Ctrl+Alt+H" },
            { Modifiers::Meta | Modifiers::Shift, KeyCode::F5, "Shift+Windows+F5" },
            { std::nullopt, KeyCode::Delete, "Del" },
            // Meta and Super are one flag.
            { Modifiers::Meta, KeyCode::KeyA, "Windows+A" },
            { Modifiers::Meta | Modifiers::Super, KeyCode::KeyA, "Windows+A" },
            { Modifiers::Control | Modifiers::Shift, KeyCode::KeyE, "Ctrl+Shift+E" },
            { std::nullopt, KeyCode::Backquote, "`" },
            { std::nullopt, KeyCode::Backslash, "\\" },
            { std::nullopt, KeyCode::Digit7, "7" },
            { std::nullopt, KeyCode::PageDown, "PgDn" },
            { std::nullopt, KeyCode::ArrowLeft, "Left" },
            { std::nullopt, KeyCode::Escape, "Esc" },
            { std::nullopt, KeyCode::F24, "F24" },
            { Modifiers::Control, KeyCode::NumpadAdd, "Ctrl+NumpadAdd" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.shown));
            EXPECT_EQ(Accelerator(c.modifiers, c.key).display(), c.shown);
        }
    }

    TEST(Accelerator, KeyTablesHaveTheirFullSize)
    {
        std::size_t supported = 0;
        for (std::size_t i = 0; i < key_code_count; ++i) {
            auto key = static_cast<KeyCode>(i);
            EXPECT_EQ(key_code_from_name(key_code_name(key)), key);
            supported += is_supported_accelerator_key(key);
        }
        EXPECT_EQ(key_code_count, 215u);
        EXPECT_EQ(supported, 111u);
        // Names are compared exactly.
        EXPECT_EQ(key_code_from_name("keya"), std::nullopt);
    }

    TEST(Accelerator, KeysWithoutANativeKeyAreRefusedWithTheReportMessage)
    {
        EXPECT_TRUE(is_supported_accelerator_key(KeyCode::F24));
        for (auto key : { KeyCode::F25, KeyCode::NumpadAdd, KeyCode::ShiftLeft, KeyCode::IntlYen, KeyCode::Lang1 })
            EXPECT_FALSE(is_supported_accelerator_key(key)) << key_code_name(key);
        auto message = unsupported_accelerator_key_message(KeyCode::NumpadAdd);
        EXPECT_TRUE(message.starts_with("Couldn't recognize \"NumpadAdd\" as a valid key for accelerator, if you feel "
                                        "like it should be, please report this to https://"))
            << message;
    }

}
}
