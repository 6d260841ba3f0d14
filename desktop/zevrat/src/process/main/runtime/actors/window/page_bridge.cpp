#include "process/main/runtime/actors/window/page_bridge.hpp"
#include "process/main/runtime/actors/window/sorted_json.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/json/writers.hpp>
#include <zevrat/store_commands/page_message.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace zevrat::process::main::runtime::actors::window {

namespace {
    // The host's target: these texts were the host's before they were ours.
    constexpr std::string_view ipc_log_target = "zevrat_window::ipc";
    using store::commands::ControlRequest;
    namespace packet = zevrat::window::packet;
    namespace page_read = zevrat::window::page_read;
}

zevrat::window::WindowManagerPacket control_packet(WindowId window, ControlRequest request)
{
    return std::visit(
        [window](auto&& r) -> zevrat::window::WindowManagerPacket {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ControlRequest::UpdateFramebufferViews>) {
                std::vector<zevrat::window::FramebufferView> views;
                views.reserve(r.updates.size());
                for (auto& view : r.updates)
                    views.push_back({ std::move(view.channel), view.x, view.y, view.width, view.height });
                return packet::UpdateFramebufferViews { window, std::move(views) };
            } else if constexpr (std::is_same_v<R, ControlRequest::ToggleMaximize>)
                return packet::ToggleMaximize { window };
            else if constexpr (std::is_same_v<R, ControlRequest::StartDragging>)
                return packet::StartDragging { window };
            else if constexpr (std::is_same_v<R, ControlRequest::Close>)
                return packet::Close { window };
            else if constexpr (std::is_same_v<R, ControlRequest::Minimize>)
                return packet::Minimize { window };
            else if constexpr (std::is_same_v<R, ControlRequest::Shortcut>)
                return packet::Shortcut { std::move(r.code), r.ctrl, r.shift, r.meta, r.alt };
            else if constexpr (std::is_same_v<R, ControlRequest::SetMinSize>)
                return packet::SetMinSize { window, r.width, r.height };
            else if constexpr (std::is_same_v<R, ControlRequest::SetSize>)
                return packet::SetSize { window, r.width, r.height };
            else
                return packet::StaleSnapshot { window };
        },
        std::move(request.value));
}

namespace {
    // A text's command or the packet of its control request.
    struct Read {
        std::optional<store::commands::GenericCommand> command;
        std::optional<zevrat::window::WindowManagerPacket> control;
    };

    // None, once logged, for a text that is neither.
    std::optional<Read> read_text(WindowId window, std::string_view text)
    {
        if (text.size() > page_text_limit) {
            ZV_ERROR(ipc_log_target, "Refused an IPC message of {} bytes from window {}: the limit is {} bytes",
                text.size(), window, page_text_limit);
            return std::nullopt;
        }
        auto message = store::commands::read_page_message(text);
        if (!message) {
            ZV_ERROR(ipc_log_target, "Failed to parse IPC request: {}", log_value(message.error().to_string()));
            return std::nullopt;
        }
        if (auto* ipc = std::get_if<store::commands::IPCMessage::IPC>(&message->value)) {
            auto command = store::commands::read_command(std::move(ipc->message));
            if (!command) {
                ZV_ERROR(ipc_log_target, "Failed to parse IPC message: {}", log_value(command.error().to_string()));
                return std::nullopt;
            }
            return Read { std::move(command).value(), std::nullopt };
        }
        auto& control = std::get<store::commands::IPCMessage::Control>(message->value);
        return Read { std::nullopt, control_packet(window, std::move(control.message)) };
    }
}

zevrat::window::PageRead read_page_text(WindowId window, std::string_view text)
{
    auto read = read_text(window, text);
    if (!read)
        return page_read::Dropped {};
    // A key chord for the menus keeps its turn among the page's commands:
    // it goes on their queue, and the window actor matches it.
    if (read->control && !std::holds_alternative<packet::Shortcut>(*read->control))
        return page_read::Control { std::move(*read->control) };
    return page_read::Forward {};
}

std::optional<zevrat::window::packet::Shortcut> page_shortcut(zevrat::window::PageMessage const& message)
{
    auto read = read_text(message.window, message.text);
    if (!read || !read->control)
        return std::nullopt;
    if (auto* shortcut = std::get_if<packet::Shortcut>(&*read->control))
        return std::move(*shortcut);
    return std::nullopt;
}

std::optional<store::commands::GenericCommand> page_command(zevrat::window::PageMessage const& message)
{
    auto read = read_text(message.window, message.text);
    if (!read || !read->command)
        return std::nullopt;
    read->command->source_window = message.window;
    return std::move(read->command);
}

Result<std::string> main_event_json(MainEventPayload const& payload)
{
    std::string out;
    if (std::holds_alternative<main_event::AudioStatsUpdate>(payload)) {
        // Small, and its float is written widened: through the value tree.
        json::ValueSink sink(true);
        json::Codec<MainEventPayload>::write(sink, payload);
        if (!sink.error().empty())
            return Error(sink.error());
        json::write(out, sink.take());
        return out;
    }
    // The store's writer asked for sorted members: the same text as the
    // sorted value tree gives, without building the tree of a whole store.
    // A codec that wrote some object out of order has its keys sorted after.
    out.reserve(128);
    json::TextSink sink(out, json::KeyOrder::Sorted);
    json::Codec<MainEventPayload>::write(sink, payload);
    if (!sink.error().empty())
        return Error(sink.error());
    if (!sink.keys_in_order())
        detail::sort_object_keys(out);
    return out;
}

namespace detail {
    // The texts of the patch lists written last, one slot per first sequence
    // number (modulo the slot count), each behind its own lock: windows in a
    // burst of a thousand updates find every list another window wrote
    // before them, and rarely wait for each other; they share the text
    // itself, not copies of it. A slot holds its records, so the address of
    // a patch it compares by cannot be reused by another patch meanwhile;
    // patches never change once shared, so the same sequence and the same
    // patch give the same text.
    class PatchTexts {
    public:
        std::optional<zevrat::window::IpcPayload> find(std::vector<store::GenericPatchRecord> const& records)
        {
            if (records.empty())
                return std::nullopt;
            auto& slot = slot_of(records);
            std::lock_guard lock(slot.mutex);
            if (same_records(slot.records, records))
                return slot.text;
            return std::nullopt;
        }

        // Texts of large lists are not kept. Nor is a text that would take the
        // slots past their byte budget: its slot is emptied instead, so the
        // budget frees up as slots are reused (keepers racing on different
        // slots may pass it by one text each).
        void keep(std::vector<store::GenericPatchRecord> const& records, zevrat::window::IpcPayload const& text)
        {
            auto size = text.text().size();
            if (records.empty() || size > largest_text)
                return;
            // Copied before locking; the slot's old contents are freed after.
            auto kept_records = records;
            auto kept_text = text;
            auto& slot = slot_of(records);
            std::lock_guard lock(slot.mutex);
            auto old_size = slot.text.text().size();
            if (m_bytes.load(std::memory_order_relaxed) - old_size + size > text_budget) {
                kept_records.clear();
                kept_text = {};
                size = 0;
            }
            slot.records.swap(kept_records);
            std::swap(slot.text, kept_text);
            m_bytes.fetch_add(size - old_size, std::memory_order_relaxed); // wraps when it shrinks
        }

    private:
        static constexpr std::size_t slot_count = 1024;
        static constexpr std::size_t largest_text = std::size_t(64) << 10;
        static constexpr std::size_t text_budget = std::size_t(4) << 20;

        struct Slot {
            std::mutex mutex;
            std::vector<store::GenericPatchRecord> records;
            zevrat::window::IpcPayload text;
        };

        Slot& slot_of(std::vector<store::GenericPatchRecord> const& records)
        {
            return m_slots[records.front().sequence % slot_count];
        }

        static bool same_records(
            std::vector<store::GenericPatchRecord> const& a, std::vector<store::GenericPatchRecord> const& b)
        {
            return !a.empty() && a.size() == b.size()
                && std::equal(a.begin(), a.end(), b.begin(), [](auto const& x, auto const& y) {
                       return x.sequence == y.sequence && x.patch == y.patch;
                   });
        }

        std::array<Slot, slot_count> m_slots;
        std::atomic<std::size_t> m_bytes = 0; // the slots' text sizes, summed
    };
}

PageEvents::PageEvents()
    : m_texts(std::make_shared<detail::PatchTexts>())
{
}

Result<zevrat::window::WindowManagerPacket> PageEvents::packet(
    std::optional<WindowId> window, MainEventPayload const& payload) const
{
    auto const* patch = std::get_if<main_event::StorePatch>(&payload);
    if (patch) {
        if (auto text = m_texts->find(patch->records))
            return packet::SendIpcMessage { window, std::move(*text) };
    }
    ZV_TRY(auto json, main_event_json(payload));
    zevrat::window::IpcPayload text(json);
    if (patch)
        m_texts->keep(patch->records, text);
    return packet::SendIpcMessage { window, std::move(text) };
}

Result<void> PageEvents::send(zevrat::window::WindowManagerHandle const& manager, std::optional<WindowId> window,
    MainEventPayload const& payload) const
{
    ZV_TRY(auto made, packet(window, payload));
    manager.post(std::move(made));
    return {};
}

}
