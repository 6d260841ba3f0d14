#pragma once

// The SHA-256 digest of a model file, which the module keeper checks against
// the digest it expects for the module's kind. Blocks on file I/O: run it on
// the runtime's pool for blocking work.

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace zevrat::async_archive {

// The digest of the whole file as 64 lower-case hexadecimal digits. The file
// is only read, 8192 bytes at a time. Fails with the I/O error of the open or
// of a read, with no message of its own.
Result<std::string> module_file_digest(std::filesystem::path path);

// Succeeds when the file's digest equals `expected` byte for byte (so only
// the lower-case form matches). Fails with "invalid module checksum. expected
// "<expected>", got "<computed>"", or with "unable to hash module" over the
// I/O error.
Result<void> verify_module_file(std::filesystem::path path, std::string_view expected);

}
