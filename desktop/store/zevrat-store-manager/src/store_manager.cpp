#include <zevrat/store_manager/store_manager.hpp>

#include <zevrat/base/check.hpp>
#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <utility>

namespace zevrat::store {

namespace {

    constexpr std::string_view log_target = "zevrat_store::manager";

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
            ZV_ERROR(log_target, "Failed to send store update {}", debug_text(update));
    }

    // Numbering past the last sequence number would make every replica skip
    // the records as old ones and the state would freeze without a word.
    Error exhausted(std::uint32_t patch_sequence)
    {
        ZV_ERROR(log_target, "Patch sequence exhausted at {}: the change is refused", patch_sequence);
        return Error(std::string(sequence_exhausted_text));
    }

    struct Applied {
        std::vector<GenericPatchRecord> records;
        std::vector<SharedPatch> inverses;
    };

    // Builds the command's patches from the store, numbers them from its
    // sequence and applies them. The caller holds the store's write lock.
    Result<Applied> apply_command_records(Store& store, StoreCommand const& command)
    {
        ZV_TRY(auto patches, command.apply_command(store));
        auto records = number_patches(store.patch_sequence, std::move(patches));
        if (!records)
            return exhausted(store.patch_sequence);
        ZV_TRY(auto inverses, store.apply_records(*records));
        return Applied { std::move(records).value(), std::move(inverses) };
    }

}

Result<std::vector<GenericPatchRecord>> number_shared_patches(
    std::uint32_t patch_sequence, std::vector<SharedPatch> const& patches)
{
    if (patches.size() > std::numeric_limits<std::uint32_t>::max() - patch_sequence)
        return Error(std::string(sequence_exhausted_text));
    std::vector<GenericPatchRecord> records;
    records.reserve(patches.size());
    for (auto const& patch : patches)
        records.push_back({ ++patch_sequence, patch });
    return records;
}

StoreManager::StoreManager(std::size_t capacity, std::shared_ptr<CommandHandlers> handlers)
    : m_store(std::make_shared<StoreLock>())
    , m_history(std::make_shared<HistoryLock>())
    , m_handlers(std::make_shared<StoreHandlers>(std::move(handlers)))
{
    // The first receiver is dropped at once: only later subscribers matter.
    auto [sender, receiver] = rt::broadcast<StoreUpdate>(capacity);
    m_updates = std::move(sender);
}

asio::awaitable<Store> StoreManager::snapshot() const
{
    auto store = m_store;
    auto guard = co_await store->read();
    co_return *guard;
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
    auto project_id = command->project_id();
    if (project_id)
        co_return co_await handle_recorded(std::move(command), std::move(*project_id));
    co_return co_await handle_unscoped(std::move(command));
}

asio::awaitable<Result<void>> StoreManager::handle_command(commands::GenericCommand command) const
{
    co_return co_await handle_command(make_store_command(std::move(command), m_handlers));
}

asio::awaitable<Result<void>> StoreManager::handle_unscoped(SharedCommand command) const
{
    auto store_lock = m_store;
    auto store = co_await store_lock->write();
    // A command without a project leaves no history: its inverses are dropped.
    auto applied = apply_command_records(*store, *command);
    if (!applied)
        co_return std::move(applied).error();
    broadcast_patches(std::move(applied->records));
    co_return Result<void> {};
}

asio::awaitable<Result<void>> StoreManager::handle_recorded(SharedCommand command, std::string project_id) const
{
    auto store_lock = m_store;
    auto history_lock = m_history;
    auto store = co_await store_lock->write();
    auto history = co_await history_lock->write();
    // The record exists from the first project-scoped command on, whether or
    // not that command succeeds or is recorded.
    auto record_lock = history->project_history_or_insert(project_id);
    auto record = co_await record_lock->lock();

    auto applied = apply_command_records(*store, *command);
    if (!applied)
        co_return std::move(applied).error();

    // The history update goes out before the records: the page learns the new
    // depth with the change it belongs to.
    if (command->interaction()) {
        std::vector<HistoryEntry> entry;
        entry.push_back({ std::move(applied->inverses), command });
        ProjectHistory::push_undo(*record, std::move(entry));
        broadcast_history(project_id, *record);
    }
    broadcast_patches(std::move(applied->records));
    co_return Result<void> {};
}

asio::awaitable<Result<void>> StoreManager::undo(std::string project_id) const
{
    co_return co_await replay(std::move(project_id), Direction::Undo);
}

asio::awaitable<Result<void>> StoreManager::redo(std::string project_id) const
{
    co_return co_await replay(std::move(project_id), Direction::Redo);
}

asio::awaitable<Result<void>> StoreManager::replay(std::string project_id, Direction direction) const
{
    auto store_lock = m_store;
    auto history_lock = m_history;
    auto store = co_await store_lock->write();
    auto history = co_await history_lock->read();
    auto found = history->project_history(project_id);
    if (!found)
        co_return std::move(found).error();
    auto record_lock = std::move(found).value();
    auto record = co_await record_lock->lock();

    auto group = direction == Direction::Undo ? ProjectHistory::pop_undo_group(*record)
                                              : ProjectHistory::pop_redo_group(*record);
    if (group.empty())
        co_return Result<void> {};

    std::size_t patch_count = 0;
    for (auto const& entry : group)
        patch_count += entry.patches.size();
    if (patch_count > std::numeric_limits<std::uint32_t>::max() - store->patch_sequence) {
        // Put the group back as it was: the step stays where the user left it.
        auto& source = direction == Direction::Undo ? record->undo : record->redo;
        for (auto it = group.rbegin(); it != group.rend(); ++it)
            source.push_back(std::move(*it));
        co_return exhausted(store->patch_sequence);
    }

    std::vector<GenericPatchRecord> all_records;
    std::vector<HistoryEntry> opposite;
    opposite.reserve(group.size());
    for (auto& member : group) {
        // Each member is numbered from the sequence the previous one left, so
        // the numbers run on without a gap across the group.
        auto records = number_shared_patches(store->patch_sequence, member.patches).value();
        auto inverses = store->apply_records(records);
        // Numbered from the store's own sequence under its write lock, the
        // records cannot break the sequence rule.
        ZV_CHECK(inverses.has_value());
        opposite.push_back({ std::move(inverses).value(), std::move(member.command) });
        all_records.insert(
            all_records.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    }
    if (direction == Direction::Undo)
        ProjectHistory::push_redo(*record, std::move(opposite));
    else
        ProjectHistory::push_undo(*record, std::move(opposite));

    // The records go out before the history update on undo and redo.
    broadcast_patches(std::move(all_records));
    broadcast_history(std::move(project_id), *record);
    co_return Result<void> {};
}

}
