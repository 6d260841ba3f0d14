/*
 * Writes zip files through libarchive and turns folders into lists of files with entry names. A
 * file name is made valid UTF-8 and joined to its prefix, then the content is copied into the
 * archive block by block. A ZipArchive owns both the libarchive writer and the descriptor under
 * it; the writer goes first on release, because finishing it still sends bytes to the descriptor.
 * Call close to learn whether the end of the archive was written, since the destructor drops that
 * result.
 */
#include <zevrat/async_archive/zip.hpp>

#include <fmt/format.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zevrat::async_archive {

namespace {

    // Copies the text out of the writer, which owns it, so the error stays valid after the writer
    // is freed.
    Error archive_error(struct archive* archive)
    {
        char const* message = archive_error_string(archive);
        return Error(message ? message : "zip writer failed");
    }

    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    };

    struct EntryFree {
        void operator()(archive_entry* entry) const { archive_entry_free(entry); }
    };

    // Puts a slash between the parts only when neither is empty: "logs" and "a.log" give
    // "logs/a.log", while an empty prefix leaves "a.log" without a leading slash.
    std::string join(std::string_view prefix, std::string_view name)
    {
        std::string joined(prefix);
        if (!joined.empty() && !name.empty())
            joined += '/';
        joined += name;
        return joined;
    }

    // The last component of `path`, ignoring trailing separators; empty for a
    // root, "." or "..".
    std::filesystem::path file_name(std::filesystem::path const& path)
    {
        // For "/x/file.txt/" the file name is empty, so the parent "/x/file.txt" supplies
        // "file.txt". A bare "/" has no relative part and stays empty.
        auto name = path.filename();
        if (name.empty() && path.has_relative_path())
            name = path.parent_path().filename();
        if (name == "." || name == "..")
            return {};
        return name;
    }

    // Calls itself for each real subfolder, with the entry name built so far as the new prefix.
    // Files are appended to the shared list as they are met, and the first error ends the whole
    // walk.
    Result<void> collect_into(
        std::filesystem::path const& directory, std::string const& prefix, std::vector<FileEntry>& out)
    {
        std::error_code error;
        std::filesystem::directory_iterator it(directory, error);
        if (error)
            return Error(fmt::format("{} (os error {})", error.message(), error.value()));
        for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
            if (error)
                return Error(fmt::format("{} (os error {})", error.message(), error.value()));
            auto const& path = it->path();
            // Only the entry name is converted; the path keeps its raw bytes, so the file can
            // still be opened.
            auto name = join(prefix, to_utf8_lossy(path.filename().native()));

            std::error_code status_error;
            // Follows links, so a link to a file counts as that file. A dangling link reports
            // not_found, which is let through here and then skipped as neither file nor folder.
            auto status = std::filesystem::status(path, status_error);
            if (status_error && status.type() != std::filesystem::file_type::not_found)
                return Error(fmt::format("{} (os error {})", status_error.message(), status_error.value()));
            if (std::filesystem::is_regular_file(status)) {
                out.emplace_back(path, std::move(name));
            } else if (std::filesystem::is_directory(status)) {
                // A link to a folder could lead outside the tree or back into it.
                if (std::filesystem::is_symlink(it->symlink_status(status_error)))
                    continue;
                ZV_TRY_VOID(collect_into(path, name, out));
            }
        }
        // A failed increment turns the iterator into the end iterator and leaves the loop, so the
        // error has to be looked at here or a cut-off listing would pass as complete.
        if (error)
            return Error(fmt::format("{} (os error {})", error.message(), error.value()));
        return {};
    }

}

std::string to_utf8_lossy(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = bytes[i];
        // The lead byte fixes the sequence length. 0x80 to 0xBF are continuation bytes, 0xC0 and
        // 0xC1 could only start overlong forms, and anything above 0xF4 would pass U+10FFFF; all
        // of these get length 0.
        std::size_t length = lead < 0x80   ? 1
            : lead >= 0xC2 && lead <= 0xDF ? 2
            : lead >= 0xE0 && lead <= 0xEF ? 3
            : lead >= 0xF0 && lead <= 0xF4 ? 4
                                           : 0;
        // The longest valid prefix of a sequence counts as one fault.
        std::size_t valid = length ? 1 : 0;
        if (length > 1) {
            for (; valid < length && i + valid < text.size(); ++valid) {
                unsigned char c = bytes[i + valid];
                // Only the second byte has narrower limits. After 0xE0 and 0xF0 they shut out
                // overlong forms, after 0xED the surrogates, and after 0xF4 values above U+10FFFF.
                unsigned char low = 0x80, high = 0xBF;
                if (valid == 1) {
                    if (lead == 0xE0)
                        low = 0xA0;
                    else if (lead == 0xED)
                        high = 0x9F;
                    else if (lead == 0xF0)
                        low = 0x90;
                    else if (lead == 0xF4)
                        high = 0x8F;
                }
                if (c < low || c > high)
                    break;
            }
        }
        if (length && valid == length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Skips the valid prefix, or one byte when there is none, so the loop always advances.
            // E2 82 at the end of the text is skipped as one fault of two bytes; in ED A0 80 the
            // A0 is out of range, so only ED is skipped and the other two bytes each count as a
            // fault.
            out += "\xEF\xBF\xBD";
            i += valid ? valid : 1;
        }
    }
    return out;
}

Result<std::vector<FileEntry>> collect_files(std::filesystem::path const& directory, std::string_view prefix)
{
    std::error_code error;
    // A path that does not exist or cannot be examined also gives this message.
    if (!std::filesystem::is_directory(directory, error))
        return Error(fmt::format("Path is not a directory: {}", directory.string()));
    std::vector<FileEntry> files;
    ZV_TRY_VOID(collect_into(directory, std::string(prefix), files));
    return files;
}

ZipArchive::ZipArchive(struct archive* archive, int fd)
    : m_archive(archive)
    , m_fd(fd)
{
}

// Leaves the source with no writer and no descriptor, so its destructor does nothing and its
// write_file and close report a closed archive.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : m_archive(std::exchange(other.m_archive, nullptr))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept
{
    if (this != &other) {
        // The archive held so far is finished before it is replaced; any failure in that is not
        // reported.
        release();
        m_archive = std::exchange(other.m_archive, nullptr);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ZipArchive::~ZipArchive()
{
    release();
}

void ZipArchive::release()
{
    // archive_write_free also closes a writer that is still open, which writes the remaining
    // records through the descriptor. Closing the descriptor first would lose them.
    if (m_archive)
        archive_write_free(m_archive);
    if (m_fd >= 0)
        ::close(m_fd);
    m_archive = nullptr;
    m_fd = -1;
}

Result<ZipArchive> ZipArchive::create(std::filesystem::path const& path)
{
    // A newly created file is readable and writable by its owner alone; an existing one keeps its
    // mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error::from_errno("", errno);
    struct archive* archive = archive_write_new();
    // Takes ownership before any check, so each early return below releases the descriptor and the
    // writer.
    ZipArchive zip(archive, fd);
    if (!archive)
        return Error("zip writer could not be created");
    if (archive_write_set_format_zip(archive) != ARCHIVE_OK
        || archive_write_set_options(archive, "zip:compression=deflate,zip:compression-level=6,zip:hdrcharset=UTF-8")
            != ARCHIVE_OK
        // Write each block as it comes instead of padding to 10240-byte records.
        || archive_write_set_bytes_in_last_block(archive, 1) != ARCHIVE_OK
        || archive_write_open_fd(archive, fd) != ARCHIVE_OK)
        return archive_error(archive);
    return zip;
}

Result<void> ZipArchive::add_file(std::filesystem::path const& file, std::string_view prefix)
{
    auto name = file_name(file);
    if (name.empty())
        return Error("Path has no file name");
    return write_file(file, join(prefix, to_utf8_lossy(name.native())));
}

Result<void> ZipArchive::add_directory(std::filesystem::path const& directory, std::string_view prefix)
{
    // The whole list is made before the first entry is written, so a folder that cannot be read
    // adds nothing to the archive. An empty folder succeeds without adding an entry.
    ZV_TRY(auto files, collect_files(directory, prefix));
    for (auto const& [path, name] : files)
        ZV_TRY_VOID(write_file(path, name));
    return {};
}

Result<void> ZipArchive::write_file(std::filesystem::path const& file, std::string_view name)
{
    if (!m_archive)
        return Error("zip archive is closed");
    // Opened before the header is written, so a missing file leaves no entry behind. A folder does
    // open read-only and fails only at the first read, after its header.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno("", errno);
    FdCloser closer { fd };

    // The size stays unset, so the writer streams the entry and puts the
    // CRC-32 and sizes in a data descriptor after the data. No time is set.
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    // libarchive needs a null-terminated string, which a string_view does not promise.
    std::string pathname(name);
    archive_entry_set_pathname_utf8(entry.get(), pathname.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    // The same mode is recorded for every entry, whatever the source file has.
    archive_entry_set_perm(entry.get(), 0644);
    if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK)
        return archive_error(m_archive);

    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("", errno);
        }
        if (n == 0)
            break;
        char const* data = buffer;
        std::size_t left = static_cast<std::size_t>(n);
        // The writer may take fewer bytes than offered, so the rest is offered again; zero is an
        // error because the loop would otherwise never end.
        while (left > 0) {
            la_ssize_t written = archive_write_data(m_archive, data, left);
            if (written < 0)
                return archive_error(m_archive);
            if (written == 0)
                return Error("failed to write whole buffer");
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // Ends the entry now, so that a failure is reported for this file and not for the next one.
    if (archive_write_finish_entry(m_archive) != ARCHIVE_OK)
        return archive_error(m_archive);
    return {};
}

Result<void> ZipArchive::close()
{
    if (!m_archive)
        return Error("zip archive is closed");
    Result<void> result;
    if (archive_write_close(m_archive) != ARCHIVE_OK)
        result = archive_error(m_archive);
    archive_write_free(std::exchange(m_archive, nullptr));
    // The descriptor is closed in either case, but its error is returned only when the writer
    // closed without one, so the earlier failure wins.
    if (::close(std::exchange(m_fd, -1)) != 0 && result)
        return Error::from_errno("", errno);
    return result;
}

}
