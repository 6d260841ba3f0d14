/*
 * Pins down how commands are read, written, compared, printed and built. The same JSON is sent
 * along three roads, straight from text, over a parsed value and over a buffered value, because
 * they differ in what they accept as a tag and in whether errors carry a position. Generated
 * samples cover each kind in turn, while hand-written cases fix exact error texts, tag positions
 * and the nesting limit. Several tests name kinds by number, so they depend on the declaration
 * order of the kinds.
 */
#include <zevrat/store/command.hpp>

#include <command_samples.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zevrat::store::commands {
namespace {

    // Puts a kind's JSON into a full envelope. The four other keys are null and stand in the
    // writer's order, so one string serves both as input and as the expected output.
    std::string envelope(std::string_view kind)
    {
        return std::string(R"({"kind":)") + std::string(kind)
            + R"(,"scope":null,"transaction":null,"interaction":null,"source_window":null})";
    }

    // Gives "(read)" when the text is accepted, so an input that should have failed shows up as a
    // plain text mismatch.
    std::string read_error(std::string_view text)
    {
        auto result = read_command_text(text);
        return result ? std::string("(read)") : result.error().message();
    }

    // Like read_error, but over a buffered value. The text has to be valid JSON, since it is
    // parsed before the command reader sees it. The expected messages have no line and column
    // here, as a value no longer knows its place in a text.
    std::string buffered_error(std::string_view text)
    {
        auto value = json::parse_buffered(text);
        EXPECT_TRUE(value);
        auto result = read_command_buffered(std::move(*value));
        return result ? std::string("(read)") : result.error().message();
    }

    // Every kind, with every field given, reads from its object form and from
    // its array form into the same command, which writes back the object form
    // byte for byte, on the text road and on the parsed and buffered roads.
    TEST(CommandJson, EveryKindRoundTripsInObjectAndArrayForm)
    {
        // The sizes must agree before the loop, which uses one index for the samples, the kinds
        // and the name table.
        ASSERT_EQ(testing::kind_samples.size(), command_kind_count);
        for (std::size_t i = 0; i < command_kind_count; ++i) {
            auto const& sample = testing::kind_samples[i];
            SCOPED_TRACE(std::string(sample.object));
            auto from_object = read_command_text(envelope(sample.object));
            ASSERT_TRUE(from_object) << from_object.error().message();
            // Ties the sample's place to the kind's index and wire name, so samples must be listed
            // in declaration order.
            EXPECT_EQ(from_object->kind.index(), i);
            EXPECT_EQ(from_object->kind.name(), COMMAND_KIND_NAMES[i]);
            // Compares bytes, so a sample has to be written as the writer would: fields in its
            // order and no spaces.
            EXPECT_EQ(write_command_text(*from_object), envelope(sample.object));

            // The array form is checked by comparing commands, not text, because the writer gives
            // back the object form.
            auto from_array = read_command_text(envelope(sample.array));
            ASSERT_TRUE(from_array) << from_array.error().message();
            EXPECT_EQ(*from_array, *from_object);

            auto parsed = json::parse(envelope(sample.object));
            ASSERT_TRUE(parsed);
            auto from_parsed = read_command(std::move(*parsed));
            ASSERT_TRUE(from_parsed) << from_parsed.error().message();
            EXPECT_EQ(*from_parsed, *from_object);

            // The buffered road gets the array form and the parsed road above the object form, so
            // both shapes are read from values as well as from text.
            auto buffered = json::parse_buffered(envelope(sample.array));
            ASSERT_TRUE(buffered);
            auto from_buffered = read_command_buffered(std::move(*buffered));
            ASSERT_TRUE(from_buffered) << from_buffered.error().message();
            EXPECT_EQ(*from_buffered, *from_object);

            GenericCommand copy = *from_object;
            EXPECT_EQ(copy, *from_object);
        }
    }

    TEST(CommandJson, EnvelopeForms)
    {
        // The four keys besides `kind` may be left out and then read as empty.
        auto exit = read_command_text(R"({"kind":{"kind":"exit"}})");
        ASSERT_TRUE(exit);
        EXPECT_TRUE(exit->kind.is<CommandKind::Exit>());
        EXPECT_FALSE(exit->scope || exit->transaction || exit->interaction || exit->source_window);

        // Keys come in any order, unknown ones such as `other` are skipped with their nested
        // value, and the inner `kind` may follow the fields it governs. 4294967295 is the largest
        // u32, one below the value refused in ErrorTexts.
        auto full = read_command_text(R"({"other":{"x":[1]},"source_window":1,"interaction":12,)"
                                      R"("transaction":4294967295,"scope":{"kind":"Project","project_id":"p"},)"
                                      R"("kind":{"name":"Intro","kind":"project.name.update"}})");
        ASSERT_TRUE(full) << full.error().message();
        EXPECT_EQ(full->kind.get_if<CommandKind::ProjectNameUpdate>()->name, "Intro");
        EXPECT_EQ(*full->transaction, 4294967295u);
        EXPECT_EQ(full->scope->get_if<ProjectScope>()->project_id, "p");

        // An envelope array goes by position, kind first, and needs all five elements even when
        // four are null; four elements are an error in ErrorTexts.
        auto array = read_command_text(R"([["exit"],null,null,null,null])");
        ASSERT_TRUE(array);
        EXPECT_EQ(*array, *exit);

        // The writer keeps both `kind` levels and every key; the value form sorts them.
        EXPECT_EQ(write_command_text(*exit),
            R"({"kind":{"kind":"exit"},"scope":null,"transaction":null,"interaction":null,"source_window":null})");
        // The unknown `other` key is gone: nothing of it is kept in the command.
        EXPECT_EQ(json::to_text(write_command_value(*full)),
            R"({"interaction":12,"kind":{"kind":"project.name.update","name":"Intro"},)"
            R"("scope":{"kind":"Project","project_id":"p"},"source_window":1,"transaction":4294967295})");
    }

    TEST(CommandJson, ErrorTexts)
    {
        struct Case {
            std::string_view name, input, expected;
        };
        // Built from the name table, so the expected list follows the kinds without being typed
        // out here.
        std::string const all_names = [] {
            std::string list = "one of ";
            for (std::size_t i = 0; i < command_kind_count; ++i)
                list += (i ? ", `" : "`") + std::string(COMMAND_KIND_NAMES[i]) + "`";
            return list;
        }();
        // The column is that of the last character read when the fault is found. For
        // `{"scope":null}` it is 14, the closing brace, because a missing key is known only at the
        // end; for a second `kind` it is 30, the closing quote of the repeated key. Lengths of
        // kind arrays leave out the tag: `["project.name.update","a","b"]` has length 2 where 1 is
        // expected.
        Case const cases[] = {
            { "no kind", R"({"scope":null})", "missing field `kind` at line 1 column 14" },
            { "kind twice", R"({"kind":{"kind":"exit"},"kind":{"kind":"exit"}})",
                "duplicate field `kind` at line 1 column 30" },
            { "envelope not an object", "5",
                "invalid type: integer `5`, expected struct GenericCommand at line 1 column 1" },
            { "short envelope array", R"([{"kind":"exit"},null,null,null])",
                "invalid length 4, expected struct GenericCommand with 5 elements at line 1 column 32" },
            { "kind as a string", R"({"kind":"exit"})",
                "invalid type: string \"exit\", expected internally tagged enum CommandKind at line 1 column 14" },
            { "empty command object", R"({"kind":{}})", "missing field `kind` at line 1 column 10" },
            { "empty command array", R"({"kind":[]})", "missing field `kind` at line 1 column 10" },
            { "index on the text road", R"({"kind":{"kind":181}})",
                "invalid type: integer `181`, expected variant identifier at line 1 column 19" },
            { "unit kind with an element more", R"({"kind":["request.undo",1]})",
                "invalid length 1, expected 0 elements in sequence at line 1 column 26" },
            { "missing field of a kind", R"({"kind":{"kind":"project.timeline.move","selection":[]}})",
                "missing field `earliest_position` at line 1 column 55" },
            { "short kind array", R"({"kind":["request.recorder.stop_recording"]})",
                "invalid length 0, expected struct variant CommandKind::RequestRecorderStopRecording with 2 elements "
                "at line 1 column 43" },
            { "long kind array", R"({"kind":["project.name.update","a","b"]})",
                "invalid length 2, expected 1 element in sequence at line 1 column 39" },
            { "u32 too large", R"({"kind":{"kind":"exit"},"transaction":4294967296})",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 48" },
            { "u32 negative", R"({"kind":{"kind":"exit"},"transaction":-1})",
                "invalid value: integer `-1`, expected u32 at line 1 column 40" },
            { "u32 with a fraction", R"({"kind":{"kind":"exit"},"interaction":7.0})",
                "invalid type: floating point `7.0`, expected u32 at line 1 column 41" },
            { "i32 out of range", R"({"kind":{"kind":"recorder.countdown.update","countdown":3000000000}})",
                "invalid value: integer `3000000000`, expected i32 at line 1 column 67" },
            { "boolean given a number",
                R"({"kind":{"kind":"settings.show_recorder_preview_grid.update",)"
                R"("show_recorder_preview_grid":1}})",
                "invalid type: integer `1`, expected a boolean at line 1 column 92" },
            { "list given an object", R"({"kind":{"kind":"project.timeline_selection.add","selection":{}}})",
                "invalid type: map, expected a sequence at line 1 column 64" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(read_error(c.input), c.expected);
        }
        // Kept out of the table because its expected text is put together at run time, and the
        // string_view members of Case would not keep such a string alive. The name differs from a
        // real one just in its capital letter.
        EXPECT_EQ(read_error(R"({"kind":{"kind":"Exit"}})"),
            "unknown variant `Exit`, expected " + all_names + " at line 1 column 22");
    }

    TEST(CommandJson, BufferedRoadTakesIndexes)
    {
        // On the buffered road a tag may be a position in the list of kinds: 181 is `exit`. The
        // text road refuses the same input in ErrorTexts.
        auto exit = read_command_buffered(*json::parse_buffered(R"({"kind":{"kind":181}})"));
        ASSERT_TRUE(exit);
        EXPECT_TRUE(exit->kind.is<CommandKind::Exit>());
        // In an array the position takes element 0 and the fields follow, so `true` is the
        // setting's new value. 206 is the last of 207 kinds.
        auto last = read_command_buffered(*json::parse_buffered(R"({"kind":[206,true]})"));
        ASSERT_TRUE(last);
        EXPECT_EQ(last->kind.name(), "settings.show_screen_capture_overlay.update");
        // 207 equals the count and is the first position out of range.
        EXPECT_EQ(buffered_error(R"({"kind":{"kind":207}})"),
            "invalid value: integer `207`, expected variant index 0 <= i < 207");
        // The repeated key is refused before its value is looked at, so the 5 plays no part in the
        // error.
        EXPECT_EQ(buffered_error(R"({"kind":{"kind":"exit","kind":5}})"), "duplicate field `kind`");
        EXPECT_EQ(
            buffered_error(R"({"kind":{"kind":true}})"), "invalid type: boolean `true`, expected variant identifier");
        // Over a parsed value, a number is no command name.
        auto parsed = read_command(*json::parse(R"({"kind":{"kind":6}})"));
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), "invalid type: integer `6`, expected variant identifier");
    }

    TEST(CommandJson, NameLookupIsExact)
    {
        // These numbers are written out on purpose: the loop below follows the name table and
        // would still pass if a kind were inserted, while these fail once the positions move.
        EXPECT_EQ(find_command_kind("app.active_screen.update"), 0);
        EXPECT_EQ(find_command_kind("exit"), 181);
        EXPECT_EQ(find_command_kind("settings.show_screen_capture_overlay.update"), 206);
        EXPECT_EQ(find_command_kind("project.timeline.audio.noise_cancelling.strength.update"), 117);
        EXPECT_EQ(find_command_kind("request.project.source.select_region_with_screen_picker"), 95);
        // Near misses: a missing or extra letter, spaces at either end, other capitals, and names
        // that stop short of a real one or run past it.
        for (std::string_view unknown : { "", "exi", "exit ", " exit", "Exit", "EXIT", "project.timeline",
                 "project.timeline.cut_range.x", "project.timeline.audio.noise_cancelling.strength.update2" })
            EXPECT_FALSE(find_command_kind(unknown)) << unknown;
        for (std::size_t i = 0; i < command_kind_count; ++i)
            EXPECT_EQ(find_command_kind(COMMAND_KIND_NAMES[i]), i);

        EXPECT_EQ(CommandKindIndex::from_index(206)->value, 206);
        // The largest 64-bit value has to appear whole in the message, not cut down to a smaller
        // integer type.
        EXPECT_EQ(CommandKindIndex::from_index(18446744073709551615ull).error().message(),
            "invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 207");
        EXPECT_TRUE(CommandKindIndex::from_name("").error().message().starts_with(
            "unknown variant ``, expected one of `app.active_screen.update`, "));
    }

    TEST(CommandJson, EscapedNameMatchesThePlainName)
    {
        // The raw string keeps the backslash, so the JSON reader itself meets the escape for `e`.
        // Names must be looked up after escapes are decoded, not in the raw text.
        auto command = read_command_text(R"({"kind":{"kind":"\u0065xit"}})");
        ASSERT_TRUE(command);
        EXPECT_TRUE(command->kind.is<CommandKind::Exit>());
    }

    // Menus hold commands that hold menus: the reader's depth budget bounds the
    // nesting instead of the stack.
    TEST(CommandJson, NestingIsBoundedByTheDepthBudget)
    {
        // Wraps a plain command in the given number of menus. Each level adds five JSON
        // containers: envelope, kind, menu, item list and item. With the two of the innermost
        // command, 3 levels are 17 deep and 100 levels are 502.
        auto nested = [](int levels) {
            // The commands a store menu holds are those the state tree knows.
            std::string text = R"({"kind":{"kind":"notification.close"}})";
            for (int i = 0; i < levels; ++i) {
                text = R"({"kind":{"kind":"request.context_menu.show","menu":{"items":[{"kind":"Item","id":"i",)"
                       R"("label":"l","enabled":true,"primary":false,"secondary":false,"command":)"
                    + text + "}]}}}";
            }
            return text;
        };
        auto shallow = read_command_text(nested(3));
        ASSERT_TRUE(shallow) << shallow.error().message();
        // Nested commands must also survive writing and reading again, not just the first read.
        EXPECT_EQ(read_command_text(write_command_text(*shallow)).value(), *shallow);
        auto deep = read_command_text(nested(100));
        ASSERT_FALSE(deep);
        // Compares the start alone, so the position at which the budget runs out is not fixed by
        // this test.
        EXPECT_TRUE(deep.error().message().starts_with("recursion limit exceeded")) << deep.error().message();
    }

    TEST(CommandDebugText, EnvelopeKindsAndRedaction)
    {
        // The values go by position: kind, scope, transaction, interaction, source window. An
        // empty one prints as None and a filled one as Some(...).
        GenericCommand command { CommandKind::ProjectTimelineDelete { { TimelineSelection { "s", "g" } }, true },
            Scope(ProjectScope { "p" }), std::nullopt, 12, 1 };
        EXPECT_EQ(debug_text(command),
            "GenericCommand { kind: ProjectTimelineDelete { selection: [TimelineSelection { scene_id: \"s\", "
            "segment_id: \"g\" }], prefers_collapsing: Some(true) }, scope: Some(Project(ProjectScope { "
            "project_id: \"p\" })), transaction: None, interaction: Some(12), source_window: Some(1) }");
        // A kind without fields prints as its bare name, with no braces.
        EXPECT_EQ(debug_text(CommandKind(CommandKind::RequestUndo {})), "RequestUndo");
        EXPECT_EQ(debug_text(CommandKind(CommandKind::PlayerUpdate { 2.5, 10.0, PlayerStatus::Playing, "s1" })),
            "PlayerUpdate { time: 2.5, duration: 10.0, status: Playing, session_id: Some(\"s1\") }");

        // The login token reaches the logs only as a placeholder; the JSON form keeps it.
        CommandKind authorize = CommandKind::RequestAccountAuthorize { "secret-token" };
        EXPECT_EQ(debug_text(authorize), "RequestAccountAuthorize { token: \"<redacted>\" }");
        // The alternate layout is checked too, since a token hidden in one form could still show
        // in the other.
        EXPECT_EQ(debug_text_alternate(GenericCommand { authorize }).find("secret"), std::string::npos);
        EXPECT_EQ(write_command_kind_text(authorize), R"({"kind":"request.account.authorize","token":"secret-token"})");
    }

    TEST(CommandValue, CopyMoveAndEquality)
    {
        CommandKind a = CommandKind::ProjectNameUpdate { "A" };
        CommandKind b = a;
        EXPECT_EQ(a, b);
        // Changing the copy must leave the original alone, so a and b may not share the stored
        // fields.
        b.get_if<CommandKind::ProjectNameUpdate>()->name = "B";
        EXPECT_NE(a, b);
        EXPECT_EQ(a.get_if<CommandKind::ProjectNameUpdate>()->name, "A");
        // Asking for a kind that is not held gives null, so callers can test and read in one step.
        EXPECT_EQ(a.get_if<CommandKind::ProjectCreate>(), nullptr);
        CommandKind moved = std::move(b);
        EXPECT_EQ(moved.get_if<CommandKind::ProjectNameUpdate>()->name, "B");
        EXPECT_EQ(b, b); // a moved-from command stays a valid value
        // Assigns over a command that already holds a value, which is a different path from the
        // copy construction above.
        a = moved;
        EXPECT_EQ(a, moved);
        // Neither kind has fields, so equality has to compare which kind is held as well as its
        // contents.
        EXPECT_NE(CommandKind(CommandKind::Exit {}), CommandKind(CommandKind::RequestExit {}));
        // The C++ variant name, unlike the wire name `exit`.
        EXPECT_EQ(CommandKind(CommandKind::Exit {}).variant_name(), "Exit");
    }

    TEST(CommandBuilder, BuildsIndependentEnvelopes)
    {
        GenericCommandBuilder builder;
        // Kind is the one part with no default; the others may stay unset.
        EXPECT_EQ(builder.build().error().message(), "`kind` must be initialized");
        // A later call replaces an earlier one, so the second scope call clears the project scope
        // again.
        builder.kind(CommandKind::ProjectFocus {})
            .scope(Scope(ProjectScope { "p" }))
            .scope(std::nullopt)
            .interaction(3);
        // Building does not use up the builder: a second build gives an equal command.
        auto first = builder.build();
        auto second = builder.build();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, *second);
        EXPECT_FALSE(first->scope);
        EXPECT_EQ(first->interaction, 3u);
    }

}
}
