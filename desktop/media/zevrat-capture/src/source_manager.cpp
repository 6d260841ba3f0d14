/*
 * Keeps a list of the capture sources present on the machine and reports what changed in it.
 * create fills the list once and then starts a thread; run calls update_sources at each interval,
 * which enumerates, sets the permission flag, and lets diff_sources split the outcome into the new
 * list and the changes. run sends non-empty changes to the channel, while a direct caller of
 * update_sources gets them as the return value only. m_update_mutex covers a whole update,
 * m_sources_mutex just the comparison and swap of the list.
 */
#include <zevrat/capture/source_manager.hpp>

#include <zevrat/capture/camera.hpp>
#include <zevrat/capture/microphone.hpp>
#include <zevrat/capture/screen/screen.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <map>

namespace zevrat::capture {

namespace {

    constexpr char const* source_manager_target = "zevrat_capture::source";

    // Only the status alternative is compared, not what it holds.
    bool same_state(SourceEntry const& a, SourceEntry const& b)
    {
        return a.status.index() == b.status.index() && a.authorized == b.authorized;
    }

}

// Walks both maps in id order like a merge. With old a, b and new b, c: a is reported as
// Disconnected and left out of current, b stays quietly if its state is the same, and c goes to
// both lists. An id listed twice counts once, with its last entry.
SourceDiff diff_sources(SourceList const& old_list, SourceList const& new_list)
{
    std::map<std::string, SourceEntry> old_by_id;
    std::map<std::string, SourceEntry> new_by_id;
    for (auto const& entry : old_list)
        old_by_id.insert_or_assign(entry.source->id(), entry);
    for (auto const& entry : new_list)
        new_by_id.insert_or_assign(entry.source->id(), entry);

    SourceDiff diff;
    auto old_it = old_by_id.begin();
    auto new_it = new_by_id.begin();
    while (old_it != old_by_id.end() || new_it != new_by_id.end()) {
        bool take_old = new_it == new_by_id.end() || (old_it != old_by_id.end() && old_it->first < new_it->first);
        bool take_new = old_it == old_by_id.end() || (new_it != new_by_id.end() && new_it->first < old_it->first);
        if (take_old) {
            auto gone = old_it->second;
            gone.status = source_status::Disconnected {};
            diff.changes.push_back(std::move(gone));
            ++old_it;
        } else if (take_new) {
            diff.changes.push_back(new_it->second);
            diff.current.push_back(new_it->second);
            ++new_it;
        } else {
            if (same_state(old_it->second, new_it->second)) {
                // The old entry is kept, so an unchanged source goes on with the same source
                // object.
                diff.current.push_back(old_it->second);
            } else {
                diff.changes.push_back(new_it->second);
                diff.current.push_back(new_it->second);
            }
            ++old_it;
            ++new_it;
        }
    }
    return diff;
}

SourceManager::SourceManager(SourceManagerOptions options)
    : m_options(std::move(options))
    , m_changes(capture_channel<SourceList>(32))
{
}

Result<std::unique_ptr<SourceManager>> SourceManager::create(SourceManagerOptions options)
{
    auto manager = std::make_unique<SourceManager>(std::move(options));
    // Run before the thread starts, so sources() is filled when create returns and a failing
    // enumeration fails create; these first changes are not sent.
    ZV_TRY_VOID(manager->update_sources());
    try {
        manager->m_thread = std::thread([raw = manager.get()] { raw->run(); });
    } catch (std::system_error const& failure) {
        return Error(std::string("Failed to start the source manager thread: ") + failure.what());
    }
    return manager;
}

SourceManager::~SourceManager()
{
    {
        // Set under the mutex the wait uses; otherwise the thread could test the flag, miss the
        // notification and sleep a full interval.
        std::lock_guard lock(m_stop_mutex);
        m_stopping = true;
    }
    m_stop_signal.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

SourceList SourceManager::sources() const
{
    std::lock_guard lock(m_sources_mutex);
    return m_sources;
}

Result<SourceList> SourceManager::update_sources()
{
    std::lock_guard update(m_update_mutex);
    bool camera = m_options.camera_permission();
    bool microphone = m_options.microphone_permission();
    bool screen = m_options.screen_capture_permission();

    std::vector<CaptureSourcePtr> listed;
    for (auto const* enumerate : { &m_options.microphones, &m_options.cameras, &m_options.screens }) {
        if (!*enumerate)
            continue;
        // A failure here returns before m_sources is touched, so the previous list stays whole.
        ZV_TRY(auto sources, (*enumerate)());
        listed.insert(listed.end(), sources.begin(), sources.end());
    }

    SourceList entries;
    for (auto& source : listed) {
        auto kind = source->kind();
        bool authorized = std::holds_alternative<source_kind::Camera>(kind) ? camera
            : std::holds_alternative<source_kind::Microphone>(kind)         ? microphone
                                                                            : screen;
        entries.push_back({ std::move(source), source_status::Connected {}, authorized });
    }

    std::lock_guard lock(m_sources_mutex);
    auto diff = diff_sources(m_sources, entries);
    m_sources = std::move(diff.current);
    return std::move(diff.changes);
}

void SourceManager::run()
{
    platform::set_current_thread_name("source-manager");
    std::unique_lock stop_lock(m_stop_mutex);
    while (!m_stopping) {
        // Enumeration runs without the stop lock, so the destructor can set the flag meanwhile.
        stop_lock.unlock();
        auto changes = update_sources();
        if (!changes)
            ZV_ERROR(source_manager_target, "Error updating sources: {}", changes.error().to_string());
        else if (!changes->empty()) {
            if (auto sent = m_changes.send(std::move(*changes)); !sent)
                ZV_DEBUG(source_manager_target, "Error sending source updates: {}", sent.error().to_string());
        }
        stop_lock.lock();
        m_stop_signal.wait_for(stop_lock, m_options.interval, [this] { return m_stopping; });
    }
}

Result<std::unique_ptr<SourceManager>> create_source_manager()
{
    SourceManagerOptions options;
    options.microphones = &enumerate_microphone_sources;
    options.cameras = &enumerate_camera_sources;
    options.screens = &list_screen_sources;
    return SourceManager::create(std::move(options));
}

}
