#include "service/services/source_detect/source_detect.hpp"

#include "service/services/services.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

namespace zevrat::service::services::source_detect {

namespace {

    constexpr char const* handler_target = "zevrat::service::services::source_detect";

    // The platform's source manager as a feed.
    class ManagerFeed final : public SourceFeed {
    public:
        explicit ManagerFeed(std::unique_ptr<capture::SourceManager> manager)
            : m_manager(std::move(manager))
        {
        }
        capture::SourceList sources() const override { return m_manager->sources(); }
        rt::BroadcastReceiver<capture::SourceList> subscribe() const override { return m_manager->subscribe(); }

    private:
        std::unique_ptr<capture::SourceManager> m_manager;
    };

    // One entry as the main process sees it: the source's id, name, kind and
    // configurations (asked anew each time), with the entry's own status and
    // authorization.
    SourceMetadata metadata_of(capture::SourceEntry const& entry)
    {
        auto const& source = *entry.source;
        return SourceMetadata {
            source.id(),
            source.name(),
            source.kind(),
            entry.status,
            entry.authorized,
            source.supported_configurations(),
        };
    }

    SourceDetectServiceMessage message_of(capture::SourceList const& entries)
    {
        std::vector<SourceMetadata> sources;
        sources.reserve(entries.size());
        for (auto const& entry : entries)
            sources.push_back(metadata_of(entry));
        return source_detect_message::SourcesUpdated { std::move(sources) };
    }

    asio::awaitable<Result<void>> send_payload(
        ServiceChannel<SourceDetectServiceMessage> channel, SourceDetectServiceMessage message)
    {
        co_return co_await channel.send(std::move(message));
    }

}

asio::awaitable<Result<void>> serve(Send send, rt::CancellationToken shutdown, CreateFeed create_feed)
{
    ZV_INFO(handler_target, "Initializing source manager...");
    // The first enumeration of every device happens here: on the blocking
    // pool, so the IPC client's loops on this runtime's one thread go on.
    auto created = co_await rt::spawn_blocking(std::move(create_feed));
    ZV_CO_TRY(auto feed, std::move(created));

    ZV_INFO(handler_target, "Loading connected sources...");
    auto listed = message_of(feed->sources());
    ZV_CO_TRY_VOID(co_await send(std::move(listed)));
    // Subscribed only after the whole list went out: a batch published in
    // between is not sent (its sources reach the main process with the
    // next change of theirs).
    auto updates = feed->subscribe();

    for (;;) {
        auto event = co_await rt::select(shutdown, updates);
        if (event.index() == 0) {
            ZV_DEBUG(handler_target, "Source detect handler cancelled");
            co_return Result<void> {};
        }
        auto& update = std::get<1>(event);
        if (auto const* lagged = std::get_if<rt::Lagged>(&update))
            co_return Error(fmt::format("channel lagged by {}", lagged->missed));
        if (std::holds_alternative<rt::Closed>(update))
            co_return Error("channel closed");
        auto changed = message_of(std::get<capture::SourceList>(update));
        ZV_CO_TRY_VOID(co_await send(std::move(changed)));
    }
}

asio::awaitable<Result<void>> run(SourceDetectArgs, ServiceChannel<SourceDetectServiceMessage> channel,
    rt::Receiver<SourceDetectMainMessage>, rt::CancellationToken shutdown)
{
    // The queue is never read: the main process sends this service nothing
    // but `Exit`, which arrives as `shutdown`.
    Send send = [channel](SourceDetectServiceMessage message) { return send_payload(channel, std::move(message)); };
    CreateFeed create_feed = []() -> Result<std::unique_ptr<SourceFeed>> {
        ZV_TRY(auto manager, capture::create_source_manager());
        return std::unique_ptr<SourceFeed>(std::make_unique<ManagerFeed>(std::move(manager)));
    };
    co_return co_await serve(std::move(send), std::move(shutdown), std::move(create_feed));
}

}
