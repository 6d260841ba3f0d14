#pragma once

// The shape of an entity handler's cases. The handler's generated visitor
// (<zevrat/store/generated/store_kinds.hpp>, from the kinds' `store=` facts
// in commands.schema) hands each kind the handler serves to the handler's
// `handle` overload for it, so a kind named there without an overload does
// not compile, and a case that no kind names is never reached. A case records
// its change on the handler's one builder and says whether to commit it.

#include <zevrat/base/result.hpp>
#include <zevrat/store/generated/store_kinds.hpp>
#include <zevrat/store/store.hpp>

namespace zevrat::store_commands {

namespace store_kinds = store::commands::store_kinds;

// What a case asks of its handler: commit the builder's patch, or append
// nothing.
enum class Change { Commit, Nothing };

// The visitor's call of a kind's case: `handle(context, kind)`, found by
// argument-dependent lookup, so each overload is declared in the namespace of
// its case type.
template<typename Case> auto cases_of(Case& context)
{
    return [&context](auto const& kind) { return handle(context, kind); };
}

// The visitor's answer for a kind the handler does not serve.
inline Result<Change> no_case()
{
    return Change::Nothing;
}

// Commits `builder` onto `patches` when the case asked for it.
template<typename Builder>
Result<void> commit_change(Result<Change> change, Builder& builder, store::PatchList& patches)
{
    ZV_TRY(auto asked, std::move(change));
    if (asked == Change::Commit)
        builder.commit(patches);
    return {};
}

}
