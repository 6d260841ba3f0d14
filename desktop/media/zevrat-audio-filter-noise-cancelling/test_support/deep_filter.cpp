/*
 * Builds model archives for tests. A Python script writes the networks to a folder, their contents
 * are joined with a configuration and a version text, and the entries are packed in memory and
 * saved to disk. Networks and finished archives are kept per lsnr value for the life of the
 * process, and failed attempts are remembered too. The maps behind this have no lock, so calls
 * must not overlap.
 */
#include <zevrat/noise_test_support/deep_filter.hpp>

#include <zevrat/test_support/temp_dir.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace zevrat::noise_test_support {

// Packs into a fixed 64 MiB buffer and trims it to the size used, so the compressed archive must
// fit in that.
std::vector<std::byte> tar_gz(std::vector<ArchiveEntry> const& entries)
{
    std::unique_ptr<::archive, int (*)(::archive*)> writer(archive_write_new(), &archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    std::vector<std::byte> bytes(64u << 20);
    std::size_t used = 0;
    if (archive_write_open_memory(writer.get(), bytes.data(), bytes.size(), &used) != ARCHIVE_OK) {
        ADD_FAILURE() << archive_error_string(writer.get());
        return {};
    }
    for (auto const& entry : entries) {
        std::unique_ptr<::archive_entry, void (*)(::archive_entry*)> header(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(header.get(), entry.path.c_str());
        archive_entry_set_filetype(header.get(), entry.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(header.get(), entry.folder ? 0755 : 0644);
        // The size has to be known before the header is written, because tar puts it ahead of the
        // data. Folders have no data and get 0.
        archive_entry_set_size(header.get(), entry.folder ? 0 : static_cast<la_int64_t>(entry.content.size()));
        archive_write_header(writer.get(), header.get());
        if (!entry.folder)
            archive_write_data(writer.get(), entry.content.data(), entry.content.size());
    }
    // Closing flushes the compressor and writes the end of the archive, so `used` is final only
    // after this call.
    archive_write_close(writer.get());
    bytes.resize(used);
    return bytes;
}

std::string deep_filter_config()
{
    return "[deepfilternet]\n"
           "conv_ch = 64\n"
           "conv_lookahead = 2\n"
           "df_lookahead = 2\n"
           "\n"
           "[df]\n"
           "sr = 48000\n"
           "fft_size = 960\n"
           "hop_size = 480\n"
           "nb_erb = 32\n"
           "nb_df = 96\n"
           "min_nb_erb_freqs = 2\n"
           "df_order = 5\n"
           "norm_tau = 1\n"
           "\n"
           "[train]\n"
           "model = deepfilternet3\n";
}

// The key names both the map entry and the folder: an lsnr of 2.5 gives lsnr_2.5, and no value
// gives random. An empty path means failure.
std::filesystem::path deep_filter_networks(std::optional<float> lsnr)
{
    static test_support::TempDir root("zevrat-deep-filter-networks");
    static std::map<std::string, bool> written;
    auto const key = lsnr ? fmt::format("lsnr_{}", *lsnr) : std::string("random");
    auto const folder = root.path() / key;
    auto it = written.find(key);
    if (it == written.end()) {
        bool ok = false;
        for (char const* python : { "/usr/bin/python3", "python3" }) {
            // Probes for the needed modules first, because an interpreter may exist without them.
            // The first one that has them is the only one to run the script; if the script then
            // fails, no other is tried.
            if (std::system(fmt::format("{} -c 'import onnx, numpy' >/dev/null 2>&1", python).c_str()) != 0)
                continue;
            auto command = fmt::format("{} {} {}", python, ZEVRAT_DEEP_FILTER_SCRIPT, folder.string());
            if (lsnr)
                command += fmt::format(" --lsnr={}", *lsnr);
            ok = std::system(command.c_str()) == 0;
            break;
        }
        // Failures are stored as well, so the script is not run again for this key, yet every
        // later request still reports a test failure below.
        it = written.emplace(key, ok).first;
    }
    if (!it->second) {
        ADD_FAILURE() << "cannot write the deep filter's test networks: they need a Python 3 with ONNX and NumPy "
                         "(Debian packages python3-onnx, python3-numpy)";
        return {};
    }
    return folder;
}

std::vector<ArchiveEntry> deep_filter_entries(std::optional<float> lsnr, std::string const& config)
{
    auto const folder = deep_filter_networks(lsnr);
    // The empty list carries the failure on to write_deep_filter_archive, which then returns false
    // without creating a file.
    if (folder.empty())
        return {};
    auto read = [&](char const* name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    return {
        { "enc.onnx", read("enc.onnx") },
        { "erb_dec.onnx", read("erb_dec.onnx") },
        { "df_dec.onnx", read("df_dec.onnx") },
        { "config.ini", config },
        { "version.txt", "test-networks\n" },
    };
}

bool write_deep_filter_archive(std::filesystem::path const& path, std::optional<float> lsnr, std::string const& config)
{
    auto entries = deep_filter_entries(lsnr, config);
    if (entries.empty())
        return false;
    auto const bytes = tar_gz(entries);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}

namespace zevrat::noise_test_support {

// Callers asking for the same lsnr get the same file, so a test must not alter it. One that needs
// a different configuration can call write_deep_filter_archive with its own path.
std::filesystem::path deep_filter_archive(std::optional<float> lsnr)
{
    static test_support::TempDir root("zevrat-deep-filter-archives");
    static std::map<std::string, bool> written;
    auto const key = lsnr ? fmt::format("lsnr_{}", *lsnr) : std::string("random");
    auto const path = root.path() / (key + ".tar.gz");
    auto it = written.find(key);
    if (it == written.end())
        it = written.emplace(key, write_deep_filter_archive(path, lsnr)).first;
    // An empty path reports failure here as well, so callers should test for it before opening the
    // archive.
    return it->second ? path : std::filesystem::path();
}

}
