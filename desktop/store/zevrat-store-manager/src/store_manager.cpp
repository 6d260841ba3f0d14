#include <zevrat/store_manager/store_manager.hpp>

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace zevrat::store_manager {

namespace {

    constexpr std::string_view manager_log_target = "zevrat_store::manager";

    std::string debug_text(StoreUpdate const& update)
    {
        if (auto const* history = std::get_if<HistoryUpdate>(&update))
            return fmt::format("History(HistoryUpdate {{ project_id: \"{}\", undo: {}, redo: {} }})",
                history->project_id, history->undo, history->redo);
        std::string sequences;
        for (auto const& record : std::get<std::vector<GenericPatchRecord>>(update)) {
            if (!sequences.empty())
                sequences += ", ";
            sequences += std::to_string(record.sequence);
        }
        return fmt::format("Patch([{}])", sequences);
    }

    void send(rt::BroadcastSender<StoreUpdate>& sender, StoreUpdate update)
    {
        // A send fails only when the last receiver left since the caller
        // counted them; the state has changed already and stays changed.
        auto sent = sender.send(update);
        if (!sent)
            ZV_ERROR(manager_log_target, "Failed to send store update {}", debug_text(update));
    }

    // Numbering past the last sequence number would make every replica skip
    // the records as old ones and the state would freeze without a word.
    Error exhausted(std::uint32_t patch_sequence)
    {
        ZV_ERROR(manager_log_target, "Patch sequence exhausted at {}: the change is refused", patch_sequence);
        return Error(std::string(sequence_exhausted_text));
    }

    // True when every patch put back what it found: each one's inverse is the
    // patch itself (the same values, the same entries), so the store is as
    // it was. Inverses come newest first.
    bool changed_nothing(std::vector<GenericPatchRecord> const& records, std::vector<SharedPatch> const& inverses)
    {
        std::size_t applied = 0;
        for (auto const& record : records) {
            if (!record.patch)
                continue;
            if (applied >= inverses.size() || !(*record.patch == *inverses[inverses.size() - 1 - applied]))
                return false;
            ++applied;
        }
        return applied == inverses.size();
    }

}

StoreManager::StoreManager(std::size_t capacity, std::shared_ptr<StoreHandlers> handlers)
    : m_state(std::make_shared<StateLock>())
    , m_handlers(handlers ? std::move(handlers) : std::make_shared<StoreHandlers>())
{
    // The first receiver is dropped at once: only later subscribers matter.
    auto [sender, receiver] = rt::broadcast<StoreUpdate>(capacity);
    m_updates = std::move(sender);
}

asio::awaitable<Store> StoreManager::snapshot() const
{
    auto lock = m_state;
    auto state = co_await lock->read();
    co_return state->store;
}

void StoreManager::broadcast_patches(std::vector<GenericPatchRecord> records) const
{
    if (records.empty())
        return;
    if (m_updates.receiver_count() == 0)
        return;
    send(m_updates, StoreUpdate(std::move(records)));
}

void StoreManager::broadcast_history(std::string project_id, ProjectHistory const& history) const
{
    if (m_updates.receiver_count() == 0)
        return;
    HistoryUpdate update { std::move(project_id), static_cast<std::uint32_t>(history.undo.size()),
        static_cast<std::uint32_t>(history.redo.size()) };
    send(m_updates, StoreUpdate(std::move(update)));
}

asio::awaitable<Result<void>> StoreManager::handle_command(SharedCommand command) const
{
    auto lock = m_state;
    auto state = co_await lock->write();
    co_return apply_locked(*state, command);
}

asio::awaitable<Result<void>> StoreManager::handle_command(commands::GenericCommand command) const
{
    co_return co_await handle_command(make_store_command(std::move(command), m_handlers));
}

asio::awaitable<Result<void>> StoreManager::undo(std::string project_id) const
{
    auto lock = m_state;
    auto state = co_await lock->write();
    co_return replay_locked(*state, project_id, Direction::Undo);
}

asio::awaitable<Result<void>> StoreManager::redo(std::string project_id) const
{
    auto lock = m_state;
    auto state = co_await lock->write();
    co_return replay_locked(*state, project_id, Direction::Redo);
}

Result<void> StoreManager::apply_locked(State& state, SharedCommand const& command) const
{
    auto& store = state.store;
    auto project_id = command->project_id();
    // The record exists from the first project-scoped command on, whether or
    // not that command succeeds or is recorded.
    ProjectHistory* history = project_id ? &state.history.project_history_or_insert(*project_id) : nullptr;

    ZV_TRY(auto patches, command->apply_command(store));
    auto records = number_patches(store.patch_sequence, share_patches(std::move(patches)));
    if (!records)
        return exhausted(store.patch_sequence);
    ZV_TRY(auto inverses, store.apply_records(*records));

    // A command without a project, or without an interaction id, leaves no
    // step: its inverses are dropped; so does one that changed nothing, whose
    // undo would do nothing. A recorded step ends the redo list: the steps
    // undone before it were taken from a state it has changed, and replayed
    // over it they would bring back what the user replaced. The history
    // update goes out before the records: the page learns the new depth with
    // the change it belongs to.
    if (history && command->interaction() && !changed_nothing(*records, inverses)) {
        std::vector<HistoryEntry> entry;
        entry.push_back({ std::move(inverses), command });
        ProjectHistory::push_undo(*history, std::move(entry));
        history->redo.clear();
        broadcast_history(*project_id, *history);
    }
    broadcast_patches(std::move(records).value());
    return {};
}

Result<void> StoreManager::replay_locked(State& state, std::string const& project_id, Direction direction) const
{
    auto& store = state.store;
    ZV_TRY(auto history, state.history.project_history(project_id));
    auto& source = direction == Direction::Undo ? history->undo : history->redo;
    auto group = ProjectHistory::pop_group(source);
    if (group.empty())
        return {};

    // The whole group is numbered at once, so the numbers run on without a
    // gap across its members.
    std::vector<SharedPatch> patches;
    for (auto const& member : group)
        patches.insert(patches.end(), member.patches.begin(), member.patches.end());
    auto records = number_patches(store.patch_sequence, std::move(patches));
    if (!records) {
        // Put the group back as it was: the step stays where the user left it.
        for (auto it = group.rbegin(); it != group.rend(); ++it)
            source.push_back(std::move(*it));
        return exhausted(store.patch_sequence);
    }

    std::vector<HistoryEntry> opposite;
    opposite.reserve(group.size());
    auto next = records->begin();
    for (auto& member : group) {
        std::vector<GenericPatchRecord> own(next, next + static_cast<std::ptrdiff_t>(member.patches.size()));
        next += static_cast<std::ptrdiff_t>(member.patches.size());
        auto inverses = store.apply_records(own);
        // Numbered from the store's own sequence under its write lock, the
        // records cannot break the sequence rule.
        ZV_CHECK(inverses.has_value());
        opposite.push_back({ std::move(inverses).value(), std::move(member.command) });
    }
    if (direction == Direction::Undo)
        ProjectHistory::push_redo(*history, std::move(opposite));
    else
        ProjectHistory::push_undo(*history, std::move(opposite));

    // The records go out before the history update on undo and redo.
    broadcast_patches(std::move(records).value());
    broadcast_history(project_id, *history);
    return {};
}

}
