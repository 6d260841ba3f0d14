/*
 * Turns a list of patches into numbered records and applies such records to a store's root.
 * share_patches and number_patches prepare a batch; Store::apply_records then consumes it in
 * sequence order, sending patches through Store::apply_patch and returning the inverses that undo
 * the batch. The two ends are linked by patch_sequence: records must continue from it without a
 * gap.
 */
#include <zevrat/store/store.hpp>

#include <zevrat/base/log.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace zevrat::store {

bool GenericPatch::changes_saved_project() const
{
    return std::visit(
        [](auto const& held) { return store::changes_saved_project(store_core::unbox(held)); }, kind.value);
}

std::string StoreError::to_string() const
{
    if (m_kind == Kind::NonContiguous)
        return std::string(non_contiguous_text);
    return m_error->to_string();
}

zevrat::Error StoreError::to_error() const
{
    if (m_kind == Kind::NonContiguous)
        return zevrat::Error(std::string(non_contiguous_text));
    return *m_error;
}

std::optional<GenericPatch> Store::apply_patch(Root& root, GenericPatch const& patch)
{
    return std::visit(
        [&](auto const& held) -> std::optional<GenericPatch> {
            auto const& entity_patch = store_core::unbox(held);
            using Entity = typename std::remove_cvref_t<decltype(entity_patch)>::Entity;
            // The scope names the entity; when it is not in the root, nothing changes and no
            // inverse is returned.
            Entity* entity = locate<Entity>(root, patch.scope);
            if (!entity)
                return std::nullopt;
            auto inverse = apply(entity_patch, *entity);
            if (!inverse)
                return std::nullopt;
            return GenericPatch(std::move(*inverse), patch.scope);
        },
        patch.kind.value);
}

Result<std::vector<SharedPatch>> Store::apply_records(std::vector<GenericPatchRecord> const& records)
{
    std::vector<SharedPatch> inverses;
    for (auto const& record : records) {
        // Past the last number nothing can follow; skipping would silently
        // drop every later change.
        if (patch_sequence == std::numeric_limits<std::uint32_t>::max())
            return Error(std::string(sequence_exhausted_text));
        // With patch_sequence at 5, a record numbered 5 is skipped, 6 is applied, and 8 directly
        // after 5 ends the batch with an error.
        if (record.sequence <= patch_sequence) {
            ZV_WARN("zevrat_store::store",
                "Received patch with sequence number less than or equal to the current patch sequence number, "
                "ignoring it. Current: {}, received: {}",
                patch_sequence, record.sequence);
            continue;
        }
        if (record.sequence != patch_sequence + 1)
            return StoreError::non_contiguous().to_error();
        if (record.patch) {
            if (auto inverse = apply_patch(root, *record.patch))
                inverses.push_back(std::make_shared<GenericPatch const>(std::move(*inverse)));
        }
        // Counts the record even when it carries no patch or its entity was not found; otherwise
        // the next record would look like a gap.
        ++patch_sequence;
    }
    // Undo must run backwards: for patches A then B, the inverse of B comes first.
    std::reverse(inverses.begin(), inverses.end());
    return inverses;
}

std::vector<SharedPatch> share_patches(PatchList patches)
{
    std::vector<SharedPatch> shared;
    shared.reserve(patches.size());
    for (auto& patch : patches)
        shared.push_back(std::make_shared<GenericPatch const>(std::move(patch)));
    return shared;
}

Result<std::vector<GenericPatchRecord>> number_patches(std::uint32_t patch_sequence, std::vector<SharedPatch> patches)
{
    // Subtracting keeps the check from wrapping: one below the maximum, one patch still fits and
    // two are refused.
    if (patches.size() > std::numeric_limits<std::uint32_t>::max() - patch_sequence)
        return Error(std::string(sequence_exhausted_text));
    std::vector<GenericPatchRecord> records;
    records.reserve(patches.size());
    for (auto& patch : patches)
        records.push_back({ ++patch_sequence, std::move(patch) });
    return records;
}

}
