// Applying one entity patch and the inverse it returns.

#include <zevrat/store/store.hpp>

#include <gtest/gtest.h>

namespace zevrat::store {
namespace {

    using Strings = std::vector<std::string>;
    using Inserts = std::vector<std::pair<std::uint32_t, std::string>>;
    using Positions = std::vector<std::uint32_t>;

    ProjectSource source_with(Strings affinities)
    {
        ProjectSource source;
        source.id = "ps";
        source.preferred_source_affinities = std::move(affinities);
        return source;
    }

    // Pins down the order inside one list patch: insertions run first to last, then removals run
    // from the back of their own list to the front, then appends. The expected inverses depend on
    // that order, so changing it in apply breaks undo even where the final list happens to look
    // right.
    TEST(ApplyTest, ListOperationsAndTheirInverses)
    {
        struct Case {
            char const* name;
            Strings before;
            Inserts inserts;
            Positions removals;
            Strings appends;
            Strings after;
            Inserts inverse_inserts;
            Positions inverse_removals;
        };
        // Removals [3, 1] on a b c d e start with position 1, which takes b and leaves a c d e;
        // position 3 is then e. The inverse lists (3, e) before (1, b): inserting e gives a c d e,
        // and inserting b at 1 restores the start. Two insertions at position 1 work the same way:
        // y lands in front of x, and the inverse removes position 1 twice.
        Case const cases[] = {
            { "removals [1, 3] take d first, then b", { "a", "b", "c", "d", "e" }, {}, { 1, 3 }, {}, { "a", "c", "e" },
                { { 1, "b" }, { 3, "d" } }, {} },
            { "removals [3, 1] take b first, then e", { "a", "b", "c", "d", "e" }, {}, { 3, 1 }, {}, { "a", "c", "d" },
                { { 3, "e" }, { 1, "b" } }, {} },
            { "insertions [(1, x), (1, y)]", { "a", "b" }, { { 1, "x" }, { 1, "y" } }, {}, {}, { "a", "y", "x", "b" },
                {}, { 1, 1 } },
            { "insertion at the length appends", { "a" }, { { 1, "x" } }, {}, {}, { "a", "x" }, {}, { 1 } },
            { "insertion into an empty list", {}, { { 0, "x" } }, {}, {}, { "x" }, {}, { 0 } },
            { "appends [p, q]", { "a", "b", "c" }, {}, {}, { "p", "q" }, { "a", "b", "c", "p", "q" }, {}, { 3, 4 } },
            { "insertions then removals", { "a", "b", "c" }, { { 3, "x" } }, { 0 }, {}, { "b", "c", "x" },
                { { 0, "a" } }, { 3 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto source = source_with(c.before);
            ProjectSourcePatch patch;
            patch.preferred_source_affinities_linsert = c.inserts;
            patch.preferred_source_affinities_lremove = c.removals;
            patch.preferred_source_affinities_lappend = c.appends;
            auto inverse = apply(patch, source);
            ASSERT_TRUE(inverse);
            EXPECT_EQ(source.preferred_source_affinities, c.after);
            EXPECT_EQ(inverse->preferred_source_affinities_linsert, c.inverse_inserts);
            EXPECT_EQ(inverse->preferred_source_affinities_lremove, c.inverse_removals);
            // In these cases the inverse is purely positional: appended items are undone by
            // removals, and the whole-list field stays unset.
            EXPECT_TRUE(inverse->preferred_source_affinities_lappend.empty());
            EXPECT_FALSE(inverse->preferred_source_affinities);

            // The round trip is the real contract; the positions checked above are one way of
            // meeting it.
            ASSERT_TRUE(apply(*inverse, source));
            EXPECT_EQ(source.preferred_source_affinities, c.before);
        }
    }

    // The inverse performs insertions before removals, so removals followed by
    // appends cannot be undone position by position; the whole list is restored.
    TEST(ApplyTest, RemovalsWithAppendsOrAWholeListInvertToTheWholeList)
    {
        struct Case {
            char const* name;
            Positions removals;
            Strings appends;
            std::optional<Strings> whole;
            Strings after;
        };
        // A whole list is written after the positional operations: in the last case the append
        // builds a b c x, and the empty list then replaces it. Were the order the other way round,
        // the result would be x.
        Case const cases[] = {
            { "removal and append", { 0 }, { "x" }, std::nullopt, { "b", "c", "x" } },
            { "whole list alone", {}, {}, Strings { "z" }, { "z" } },
            { "append then whole list", {}, { "x" }, Strings {}, {} },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto source = source_with({ "a", "b", "c" });
            ProjectSourcePatch patch;
            patch.preferred_source_affinities_lremove = c.removals;
            patch.preferred_source_affinities_lappend = c.appends;
            // An engaged optional holding an empty list means "replace with nothing", while
            // std::nullopt leaves the list to the other operations.
            patch.preferred_source_affinities = c.whole;
            auto inverse = apply(patch, source);
            ASSERT_TRUE(inverse);
            EXPECT_EQ(source.preferred_source_affinities, c.after);
            EXPECT_EQ(inverse->preferred_source_affinities, (Strings { "a", "b", "c" }));
            // The old list alone must travel in the inverse; a leftover insertion or removal
            // beside it would describe a second undo of the same change.
            EXPECT_TRUE(inverse->preferred_source_affinities_linsert.empty());
            EXPECT_TRUE(inverse->preferred_source_affinities_lremove.empty());
            ASSERT_TRUE(apply(*inverse, source));
            EXPECT_EQ(source.preferred_source_affinities, (Strings { "a", "b", "c" }));
        }
    }

    // A position outside the list rejects the whole patch before any field
    // changes; no inverse comes back.
    TEST(ApplyTest, OutOfRangePositionRejectsTheWholePatch)
    {
        struct Case {
            char const* name;
            Inserts inserts;
            Positions removals;
        };
        // Positions are checked against the list as it stands when the operation is reached. With
        // a b and removals [1, 1], the first removal leaves only a, so position 1 no longer
        // exists. After inserting x at 0 the length is 3, so 2 is the last position that can be
        // removed and 3 is rejected. An insertion may go at the length itself, a removal may not.
        Case const cases[] = {
            { "insertion above the length", { { 3, "x" } }, {} },
            { "removal at the length", {}, { 2 } },
            { "second removal past the shrunken list", {}, { 1, 1 } },
            { "removal after a legal insertion shifted nothing far enough", { { 0, "x" } }, { 3 } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto source = source_with({ "a", "b" });
            // Taken before the patch so that the whole entity can be compared, not just the list.
            auto const before = source;
            ProjectSourcePatch patch;
            // A valid change to another field shows that rejection covers the whole patch: the
            // name must stay untouched as well.
            patch.name = "renamed";
            patch.preferred_source_affinities_linsert = c.inserts;
            patch.preferred_source_affinities_lremove = c.removals;
            EXPECT_FALSE(apply(patch, source));
            EXPECT_EQ(source, before);
        }
    }

    TEST(ApplyTest, ValueAndOptionalFields)
    {
        Take take;
        take.id = "t";
        take.started_at = 5.0;

        // Setting a value it already holds is recorded all the same.
        TakePatch same;
        same.started_at = 5.0;
        auto inverse = apply(same, take);
        ASSERT_TRUE(inverse);
        EXPECT_EQ(inverse->started_at, 5.0);

        // Setting an empty optional: the inverse clears it again.
        TakePatch set;
        // Optional fields are nested in a patch: the outer optional says whether the patch touches
        // the field, the inner one holds the new value or none. emplace fills the outer level.
        set.name.emplace("Intro");
        inverse = apply(set, take);
        ASSERT_TRUE(inverse);
        EXPECT_EQ(take.name, "Intro");
        ASSERT_TRUE(inverse->name.has_value());
        // Outer present, inner empty: the inverse has to say "clear the name". An absent outer
        // value would mean "leave it alone", and Intro would survive the undo.
        EXPECT_FALSE(inverse->name->has_value());
        ASSERT_TRUE(apply(*inverse, take));
        EXPECT_FALSE(take.name);

        // Clearing an empty optional: the inverse carries "present, no value".
        TakePatch clear;
        // emplace(std::nullopt) builds an empty inner optional. Plain assignment of std::nullopt
        // would reset the outer one, and the patch would no longer mention the field.
        clear.ended_at.emplace(std::nullopt);
        inverse = apply(clear, take);
        ASSERT_TRUE(inverse);
        ASSERT_TRUE(inverse->ended_at.has_value());
        EXPECT_FALSE(inverse->ended_at->has_value());

        // An empty patch changes nothing and yields an empty inverse.
        auto const before = take;
        // An empty inverse is still a successful result, distinct from the missing inverse that
        // reports a rejected patch.
        inverse = apply(TakePatch {}, take);
        ASSERT_TRUE(inverse);
        EXPECT_EQ(take, before);
        EXPECT_TRUE(is_empty(*inverse));
    }

    // The offset serves as a marker that tells an old entry from a replacement under the same id.
    Clip clip(std::string id, double offset = 0)
    {
        Clip c;
        c.id = std::move(id);
        c.start_offset = offset;
        return c;
    }

    // Insertions into a map replace entries that are already there, and removals of missing keys
    // are ignored rather than rejected, unlike list positions out of range.
    TEST(ApplyTest, MapOperationsAndTheirInverses)
    {
        Take take;
        take.clips = { { "a", clip("a", 1) }, { "b", clip("b", 2) } };
        auto const before = take;

        TakePatch patch;
        patch.clips_minsert = { { "a", clip("a", 10) }, { "n", clip("n") } };
        // The second "b" finds nothing left to remove and must not disturb the saved entry;
        // "missing" leaves no trace in the inverse.
        patch.clips_mremove = { "b", "b", "missing" };
        auto inverse = apply(patch, take);
        ASSERT_TRUE(inverse);
        EXPECT_EQ(take.clips.size(), 2u);
        EXPECT_EQ(take.clips.at("a").start_offset, 10);
        EXPECT_TRUE(take.clips.contains("n"));
        EXPECT_FALSE(take.clips.contains("b"));
        // The replaced and the removed entries come back once; the new key goes.
        EXPECT_EQ(inverse->clips_minsert, (store_core::IdMap<Clip> { { "a", clip("a", 1) }, { "b", clip("b", 2) } }));
        // Only "n" was absent before the patch, so it is the one key the inverse has to remove.
        // "a" existed and is put back by an insertion with offset 1.
        EXPECT_EQ(inverse->clips_mremove, Strings { "n" });
        ASSERT_TRUE(apply(*inverse, take));
        EXPECT_EQ(take, before);
    }

    // An entry replaced by an insertion and then removed by the same patch comes
    // back with the value it held before the patch, not the inserted one.
    TEST(ApplyTest, InsertThenRemoveOfAPresentKeyRestoresTheOldEntry)
    {
        Take take;
        take.clips = { { "a", clip("a", 1) } };
        TakePatch patch;
        patch.clips_minsert = { { "a", clip("a", 10) } };
        // The insertion replaces offset 1 with 10 and the removal then takes out the 10. The
        // inverse has to keep the value saved first; recording what the removal found would bring
        // back 10.
        patch.clips_mremove = { "a" };
        auto inverse = apply(patch, take);
        ASSERT_TRUE(inverse);
        EXPECT_TRUE(take.clips.empty());
        ASSERT_TRUE(apply(*inverse, take));
        EXPECT_EQ(take.clips, (store_core::IdMap<Clip> { { "a", clip("a", 1) } }));
    }

    // For maps the whole value goes in first and the keyed operations work on it, the reverse of
    // the list order. Here the map becomes w, gains k with offset 3, and loses w, which leaves k
    // alone.
    TEST(ApplyTest, WholeMapInvertsToThePreviousMapAlone)
    {
        Take take;
        take.clips = { { "a", clip("a") }, { "k", clip("k") } };
        auto const before = take;
        TakePatch patch;
        patch.clips = store_core::IdMap<Clip> { { "w", clip("w") } };
        patch.clips_minsert = { { "k", clip("k", 3) } };
        patch.clips_mremove = { "w" };
        auto inverse = apply(patch, take);
        ASSERT_TRUE(inverse);
        EXPECT_EQ(take.clips, (store_core::IdMap<Clip> { { "k", clip("k", 3) } }));
        // The previous map already covers the keyed changes, so no separate entries for k or w are
        // needed to undo them.
        EXPECT_EQ(inverse->clips, before.clips);
        EXPECT_TRUE(inverse->clips_minsert.empty());
        EXPECT_TRUE(inverse->clips_mremove.empty());
        ASSERT_TRUE(apply(*inverse, take));
        EXPECT_EQ(take, before);
    }

    TEST(ApplyTest, RootPatchReplacesAWholeChildEntity)
    {
        Store store;
        store.root.app.advices["h"] = Advice { "h", "hint", std::nullopt };
        auto const before_app = store.root.app;
        RootPatch patch;
        // Setting the app replaces everything below it, including the advice stored above, so the
        // inverse has to carry the complete previous app.
        patch.app = App {};
        auto inverse = apply(patch, store.root);
        ASSERT_TRUE(inverse);
        EXPECT_TRUE(store.root.app.advices.empty());
        EXPECT_EQ(inverse->app, before_app);
    }

    // The root, app and project patches are held in a box: a patch value stays
    // the size of the usual kinds, and the boxed kinds still behave as values.
    TEST(ApplyTest, BoxedPatchKindsAreValues)
    {
        // Checked at compile time. A variant is at least as large as its largest alternative, so
        // holding ProjectPatch inline would make this fail.
        static_assert(sizeof(PatchKind) < sizeof(ProjectPatch) / 2);

        // A default patch kind is an empty root patch, not a valueless state, so code that visits
        // it needs no special case.
        PatchKind const empty;
        ASSERT_TRUE(empty.is<RootPatch>());
        EXPECT_TRUE(is_empty(*empty.get_if<RootPatch>()));
        EXPECT_EQ(empty, PatchKind(RootPatch {}));

        ProjectPatch rename;
        rename.name = "Intro";
        GenericPatch original(rename, Scope(ProjectScope { "p" }));
        GenericPatch copy = original;
        // Copying must duplicate the boxed patch. If copy and original shared one box, this write
        // would change the original's name to Outro too.
        copy.kind.get_if<ProjectPatch>()->name = "Outro";
        EXPECT_EQ(*original.kind.get_if<ProjectPatch>()->name, "Intro");
        EXPECT_NE(copy, original);
        // Asking for a kind that is not held gives a null pointer.
        EXPECT_FALSE(original.kind.get_if<RootPatch>());

        Store store;
        store.root.projects["p"] = Project { "p", "Draft" };
        // The scope leads to project "p" in the root, and the inverse comes back as the same kind
        // of patch holding the old name, Draft.
        auto inverse = Store::apply_patch(store.root, original);
        ASSERT_TRUE(inverse);
        EXPECT_EQ(store.root.projects.at("p").name, "Intro");
        EXPECT_EQ(*inverse->kind.get_if<ProjectPatch>()->name, "Draft");
        EXPECT_TRUE(original.changes_saved_project());
    }

}
}
