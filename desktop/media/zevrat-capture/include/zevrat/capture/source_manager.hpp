#pragma once

// The list of capture sources the machine offers now (microphones, cameras,
// displays and windows), each with its status and whether its kind's
// capture permission is granted, kept current by polling: once at creation,
// then every interval (2 s) on a thread of its own, "source-manager". Every
// poll that changes something sends the changed entries as one batch on a
// broadcast of 32 batches. The enumerators are given by the caller (the
// platform's own, or fakes in tests) and run on the polling thread.
//
// Releasing the manager stops its thread (at once, even mid-interval) and
// closes the broadcast for its subscribers.

#include <zevrat/capture/permission.hpp>
#include <zevrat/capture/source.hpp>

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zevrat::capture {

struct SourceEntry {
    CaptureSourcePtr source;
    SourceStatus status;
    bool authorized;
};
using SourceList = std::vector<SourceEntry>;

struct SourceDiff {
    // Entries that appeared or whose status or authorization changed, and
    // those that disappeared (as Disconnected, authorization kept).
    SourceList changes;
    // The new current list, every entry Connected, one per id, in id order.
    SourceList current;
};

// Compares two listings by id (within a list the later entry of an id wins).
// An id in both with equal status and authorization keeps the old entry, and
// its old source object, even if the object's name changed: no change.
SourceDiff diff_sources(SourceList const& old_list, SourceList const& new_list);

using Enumerator = std::function<Result<std::vector<CaptureSourcePtr>>()>;

struct SourceManagerOptions {
    Enumerator microphones;
    Enumerator cameras;
    Enumerator screens;
    std::function<bool()> camera_permission { &capture::camera_permission };
    std::function<bool()> microphone_permission { &capture::microphone_permission };
    std::function<bool()> screen_capture_permission { &capture::screen_capture_permission };
    std::chrono::milliseconds interval { 2000 };
};

class SourceManager {
public:
    // Runs the first update (its error fails the creation; its batch goes
    // nowhere) and starts the polling thread.
    static Result<std::unique_ptr<SourceManager>> create(SourceManagerOptions options);
    ~SourceManager();
    SourceManager(SourceManager const&) = delete;
    SourceManager& operator=(SourceManager const&) = delete;

    // A copy of the current list.
    SourceList sources() const;
    // Receives every batch sent after the call.
    rt::BroadcastReceiver<SourceList> subscribe() const { return m_changes.subscribe(); }

    // One poll: permissions (camera, microphone, screen capture), then the
    // listings (microphones, cameras, screens); an error of a listing leaves
    // the list as it was. Returns the batch of changes.
    Result<SourceList> update_sources();

    explicit SourceManager(SourceManagerOptions options);

private:
    void run();

    SourceManagerOptions m_options;
    // One poll at a time: a poll that listed earlier must not overwrite the
    // list of one that listed later.
    std::mutex m_update_mutex;
    mutable std::mutex m_sources_mutex;
    SourceList m_sources;
    rt::BroadcastSender<SourceList> m_changes;

    std::mutex m_stop_mutex;
    std::condition_variable m_stop_signal;
    bool m_stopping { false };
    std::thread m_thread;
};

// The manager of this machine's sources: the PulseAudio microphones, the
// V4L2 cameras and the X displays and windows, with the platform's
// permission checks. Blocks for the first enumeration of every device.
Result<std::unique_ptr<SourceManager>> create_source_manager();

}
