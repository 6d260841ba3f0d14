// The platform layer on an operating system it has not been written for yet:
// everything builds, and every facility fails with a clear error instead of
// misbehaving. Randomness falls back on the standard library's device.

#include <zevrat/platform/destination.hpp>
#include <zevrat/platform/environment.hpp>
#include <zevrat/platform/exit_signals.hpp>
#include <zevrat/platform/fatal_signal.hpp>
#include <zevrat/platform/file_beneath.hpp>
#include <zevrat/platform/file_lock.hpp>
#include <zevrat/platform/folder.hpp>
#include <zevrat/platform/handle.hpp>
#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/local_socket.hpp>
#include <zevrat/platform/parent_watch.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/platform/program_path.hpp>
#include <zevrat/platform/random.hpp>
#include <zevrat/platform/secret_protector.hpp>
#include <zevrat/platform/shared_memory.hpp>
#include <zevrat/platform/own_folder.hpp>
#include <zevrat/platform/system_info.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/platform/thread_priority.hpp>
#include <zevrat/platform/wake_event.hpp>
#include <zevrat/platform/written_file.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace zevrat::platform {

namespace {

    // Gives most failures below one wording: unsupported("Locking a file") reads "Locking a file
    // is not supported on this operating system". The Error it returns turns into whichever Result
    // type the caller declares.
    Error unsupported(char const* facility)
    {
        return Error(std::string(facility) + " is not supported on this operating system");
    }

    // Reads a folder from the environment, and takes it only when it is absolute. An unset
    // variable, or a relative value such as "work", gives nullopt, so a path never depends on the
    // current folder.
    std::optional<std::filesystem::path> absolute_variable(char const* name)
    {
        // The null test comes before the path is built, because getenv returns null for an unset
        // variable and a path cannot be made from that.
        if (char const* value = std::getenv(name); value && std::filesystem::path(value).is_absolute())
            return std::filesystem::path(value);
        return std::nullopt;
    }

}

std::optional<std::filesystem::path> home_dir()
{
    return absolute_variable("HOME");
}

std::optional<std::filesystem::path> videos_dir()
{
    // With no videos folder to ask the system for, the home folder itself stands in, so this is
    // empty exactly when home_dir() is.
    return home_dir();
}

std::optional<std::filesystem::path> local_app_data_dir()
{
    return std::nullopt;
}

std::optional<std::filesystem::path> user_cache_dir()
{
    return std::nullopt;
}

Result<std::filesystem::path> executable_path()
{
    return unsupported("Finding the executable's path");
}

// Marks the handle invalid without a system call. The functions here that would yield a handle
// report a failure instead, so there is nothing to close.
void OwnedHandle::reset()
{
    m_handle = invalid_handle;
}

Result<OwnedHandle> OwnedHandle::duplicate() const
{
    return unsupported("Duplicating a handle");
}

// The failure is in the outer Result, not an empty optional inside a success: an empty optional
// means that another owner holds the lock, which would invite a caller to try again later.
Result<std::optional<FileLock>> FileLock::try_lock(std::filesystem::path, LockStep*)
{
    return unsupported("Locking a file");
}

// An error here too, rather than a LockAttempt saying that the lock is held elsewhere.
Result<LockAttempt> FileLock::try_lock_in(Folder const&, std::string_view)
{
    return unsupported("Locking a file");
}

Result<std::optional<FileLock>> FileLock::try_lock_entry(Folder const&, std::string_view)
{
    return unsupported("Locking a file");
}

Result<ByteLock> ByteLock::lock_shared(std::filesystem::path const&)
{
    return unsupported("Locking a file");
}

Result<ByteLock> ByteLock::try_lock_exclusive(std::filesystem::path const&)
{
    return unsupported("Locking a file");
}

Result<ByteLock> ByteLock::try_lock_exclusive(Folder const&, std::string_view)
{
    return unsupported("Locking a file");
}

Result<ByteLock> ByteLock::lock_shared(Folder const&, std::string_view)
{
    return unsupported("Locking a file");
}

// Nothing to let go: each function above that would make a ByteLock fails.
void ByteLock::release() { }

// Answers no for every path, even one that could be written.
bool may_write(std::filesystem::path const&) { return false; }

// No function here yields a Folder, so the members below are defined to satisfy the linker and to
// fail in the same words if they are ever reached.
Result<Folder> Folder::open(std::filesystem::path const&)
{
    return unsupported("Folders without links");
}
Result<Folder> Folder::open_folder(std::string_view) const { return unsupported("Folders without links"); }
Result<Folder> Folder::create_folder(std::string_view, bool) const { return unsupported("Folders without links"); }
// Two empty optionals compare equal, so a caller has to check that an identity is present before
// it takes two equal answers for the same folder. The same goes for file_identity.
std::optional<std::string> folder_identity(std::filesystem::path const&) { return std::nullopt; }
std::optional<std::string> file_identity(std::filesystem::path const&) { return std::nullopt; }
Result<std::vector<std::string>> Folder::names() const { return unsupported("Folders without links"); }
Result<EntryInfo> Folder::info(std::string_view) const { return unsupported("Folders without links"); }
Result<OwnedHandle> Folder::open_file(std::string_view, FileAccess) const
{
    return unsupported("Folders without links");
}
Result<std::optional<OwnedHandle>> Folder::create_new_file(std::string_view, bool) const
{
    return unsupported("Folders without links");
}
Result<std::string> Folder::read_file(std::string_view) const { return unsupported("Folders without links"); }
Result<void> Folder::write_file(std::string_view, std::string_view) const
{
    return unsupported("Folders without links");
}
Result<void> Folder::remove(std::string_view) const { return unsupported("Folders without links"); }
Result<void> Folder::remove_tree(std::string_view) const { return unsupported("Folders without links"); }
Result<void> Folder::sync() const { return unsupported("Folders without links"); }
Result<void> Folder::sync_tree(std::string_view) const { return unsupported("Folders without links"); }
Result<std::string> Folder::move_aside(std::string_view, std::string_view) const
{
    return unsupported("Folders without links");
}
Result<void> Folder::rename_new(std::string_view, std::string_view) const
{
    return unsupported("Folders without links");
}
Result<std::filesystem::path> Folder::current_path() const { return unsupported("Folders without links"); }

Result<OwnedHandle> open_regular_file(std::filesystem::path const&, std::string_view)
{
    return unsupported("Opening a regular file");
}

// Gives no reason to refuse; the failure comes from the opening itself, in open_regular_file or
// open_never_blocking.
std::optional<std::string> refusal_to_open(std::filesystem::path const&, bool) { return std::nullopt; }

// Fails in the manner of open(2), with -1 and errno, and also leaves a readable message where the
// caller passed a place for one.
int open_never_blocking(char const*, int, int, bool, std::string* refused)
{
    if (refused)
        *refused = unsupported("Opening a file by name").message();
    // Set after the message is built, since the allocations made for the string could change
    // errno.
    errno = ENOSYS;
    return -1;
}

Result<OpenLockFile> OpenLockFile::open(std::filesystem::path const&)
{
    return unsupported("Lock files");
}
Result<bool> OpenLockFile::try_lock() { return unsupported("Lock files"); }
Result<void> OpenLockFile::unlock() { return unsupported("Lock files"); }

Result<std::filesystem::path> private_runtime_dir(std::string const&, std::optional<std::filesystem::path> const&)
{
    return unsupported("Private runtime folders");
}

SharedMapping::Outcome SharedMapping::create(std::string const&, std::uint64_t)
{
    // Chooses the second alternative by its index, the one that carries an error number instead of
    // a mapping.
    return Outcome(std::in_place_index<1>, ENOSYS);
}
SharedMapping::Outcome SharedMapping::open(std::string const&)
{
    return Outcome(std::in_place_index<1>, ENOSYS);
}
std::variant<OwnedHandle, int> SharedMapping::open_handle(std::string const&)
{
    return ENOSYS;
}
bool SharedMapping::taken_by_another(std::string const&) { return false; }
// The error number is the return value itself; errno is left alone.
int SharedMapping::unlink(std::string const&) { return ENOSYS; }
bool SharedMapping::unlink_if_same(std::string const&, std::uint64_t) { return false; }
// Empty means unknown. A 0 would read as memory that is full.
std::optional<std::uint64_t> SharedMapping::free_bytes() { return std::nullopt; }
std::vector<std::string> SharedMapping::names_with_prefix(std::string const&) { return {}; }
Result<void> check_own_folder(std::filesystem::path const&, Narrowing) { return Error("Folders cannot be checked on this system"); }
// The cautious answer, opposite to may_write: without a way to look, a folder counts as open to
// others.
bool others_may_write(std::filesystem::path const&) { return true; }
Result<SessionLock> SessionLock::hold(std::string const&) { return Error("Session locks are not supported on this system"); }
// No session lock can be held here, so there is never an ended one to take over.
std::optional<SessionLock> SessionLock::take_ended(std::string const&) { return std::nullopt; }
void SessionLock::remove() { }
void SharedMapping::reset() { }

void set_current_thread_name(std::string_view) { }
std::optional<std::string> current_thread_name() { return std::nullopt; }
// False even on the main thread, so it does not prove that the caller runs on another one.
bool on_main_thread() { return false; }
// The same answer the Linux version gives when setpriority fails, so callers need no extra case
// for this system.
bool raise_current_thread_priority() { return false; }

Result<std::optional<std::string>> read_file_beneath(std::filesystem::path const&, std::span<std::string const>)
{
    return unsupported("Reading files below a folder");
}

Result<void> prepare_regular_file(std::filesystem::path const&)
{
    return unsupported("Recording destinations");
}
void fail_writes_past_file_size_limit() { }

Result<WakeEvent> WakeEvent::create()
{
    return unsupported("Wake events");
}
// create() never hands out an event, so there is no waiter to wake.
void WakeEvent::raise() const { }
Result<WakeEvent::Woken> WakeEvent::wait_with(NativeHandle, std::optional<std::chrono::milliseconds>) const
{
    return unsupported("Wake events");
}

// False for every id, including that of the calling process.
bool process_exists(std::uint32_t)
{
    return false;
}

// Returns at once without using up the time given. False says that no end was seen, not that the
// process is still running.
bool process_ends_within(std::uint32_t, std::chrono::milliseconds)
{
    return false;
}

std::optional<std::filesystem::path> find_program_on_path(std::string const&)
{
    return std::nullopt;
}

Result<std::unique_ptr<Process>> Process::spawn(
    std::filesystem::path const&, std::vector<std::string> const&, SpawnOptions const&)
{
    return unsupported("Starting a process");
}

Result<void> spawn_detached(std::filesystem::path const&, std::vector<std::string> const&)
{
    return unsupported("Starting a process");
}

// The destructor is declared in the header and so needs a definition, though spawn never makes an
// object.
Process::~Process() = default;

Result<void> Process::kill()
{
    return unsupported("Killing a process");
}

Result<void> Process::terminate()
{
    return unsupported("Stopping a process");
}

std::optional<ExitStatus> Process::try_wait()
{
    return std::nullopt;
}

// Does not block, despite the name: like try_wait it returns at once without a status, so a loop
// that runs until a status appears would never finish.
std::optional<ExitStatus> Process::wait()
{
    return std::nullopt;
}

Result<CapturedPipes> Process::take_output_pipes()
{
    return Error("The child process has no captured output");
}

Result<OwnedHandle> Process::exit_handle() const
{
    return unsupported("Waiting for a process");
}

// Both callbacks are dropped and neither is ever called; the error is the only sign that the
// parent is not being watched.
Result<std::unique_ptr<ParentWatch>> ParentWatch::start(std::function<void()>, std::function<void()>)
{
    return unsupported("Watching the parent process");
}

ParentWatch::~ParentWatch() = default;

Result<void> kill_with_parent()
{
    return unsupported("Ending with the parent process");
}

Result<void> check_socket_path(std::filesystem::path const&)
{
    return unsupported("A local socket");
}

std::uint32_t effective_user_id()
{
    // On Unix systems 0 is also root's id, so this value says nothing about who is really running
    // the program.
    return 0;
}

// Fails for every peer, so no connection passes as coming from this user when that cannot be
// checked.
Result<void> check_peer_is_this_user(NativeHandle)
{
    return unsupported("Checking a socket's peer");
}

Result<std::optional<OwnedHandle>> connect_local(std::filesystem::path const&, WhenBusy)
{
    return unsupported("Connecting a local socket");
}

void shutdown_socket(NativeHandle) { }

Result<std::unique_ptr<LocalListener>> LocalListener::bind(std::filesystem::path, std::function<bool()> const&)
{
    return unsupported("Listening on a local socket");
}

LocalListener::~LocalListener() = default;

Result<std::optional<OwnedHandle>> LocalListener::accept()
{
    return unsupported("Accepting on a local socket");
}

// Fills the span one device word at a time. With a 4-byte word, 10 bytes take three draws, copied
// as 4, 4 and 2 bytes.
void SystemRandom::fill(std::span<std::byte> bytes)
{
    // One device for each thread, made on that thread's first call, so threads share no state and
    // need no lock.
    thread_local std::random_device device;
    while (!bytes.empty()) {
        auto word = device();
        // The smaller of the two sizes keeps the last copy inside the span when its length is not
        // a multiple of the word.
        std::size_t step = std::min(bytes.size(), sizeof(word));
        std::memcpy(bytes.data(), &word, step);
        // Moves past the bytes just written; the loop ends when nothing is left.
        bytes = bytes.subspan(step);
    }
}

SystemInfo system_info()
{
    return { "Unknown", "Unknown", "Unknown" };
}

std::string system_time_zone()
{
    // This is not the name of a real zone, so a lookup by it has to be ready to fail.
    return "Unknown";
}

Result<SecretProtector> SecretProtector::create(std::filesystem::path const&)
{
    // Fails rather than hand out a protector that would leave secrets readable.
    return unsupported("Protecting secrets");
}


Result<void> set_environment_variable(std::string const&, std::string const&)
{
    return unsupported("Environment variables");
}
// The variable keeps its value, and with no return value the caller is not told.
void unset_environment_variable(std::string const&) { }
void report_fatal_signals(std::string_view) { }
void note_fatal_signals_in(std::filesystem::path const&) { }
// Installs no handler, so signals keep the action they already had and exit_signal_received()
// stays at 0, meaning none arrived.
void catch_exit_signals() { }
void release_exit_signals() { }
int exit_signal_received() { return 0; }
Result<OwnedHandle> watch_exit_signals() { return unsupported("Exit signals"); }
Result<FileStart> read_file_start(std::filesystem::path const&, std::size_t, std::string_view)
{
    return unsupported("Reading files");
}

bool create_private_file(std::filesystem::path const&) { return false; }
Result<void> make_private(std::filesystem::path const&) { return unsupported("Private files"); }
// An error, not a success, so unknown room is never taken for enough room.
Result<void> check_room(std::filesystem::path const&, std::uint64_t) { return unsupported("Room checks"); }

// Takes over the handle and keeps the path as the Linux version does, though open() below fails
// before it would get here.
WrittenFile::WrittenFile(OwnedHandle handle, std::filesystem::path path)
    : m_handle(std::move(handle))
    , m_path(std::move(path))
{
}
Result<WrittenFile> WrittenFile::open(std::filesystem::path const&) { return unsupported("Watching written files"); }
Result<void> WrittenFile::sync() const { return unsupported("Syncing written files"); }
bool WrittenFile::reachable() const { return false; }
std::optional<std::filesystem::path> WrittenFile::where() const { return std::nullopt; }
// False only because nothing can be found out: reachable() is false as well, so neither answer
// alone tells whether the file is still there.
bool WrittenFile::removed() const { return false; }
std::optional<WrittenFile::Extent> WrittenFile::extent() const { return std::nullopt; }
// False even for a file compared with its own path, which is also the Linux answer when either
// side cannot be examined.
bool same_file(NativeHandle, std::filesystem::path const&) { return false; }

}
