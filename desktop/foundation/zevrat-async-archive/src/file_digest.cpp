/*
 * Hashes a file with SHA-256 through OpenSSL, one buffer at a time, and gives the digest as
 * lowercase hex text. The verifying function calls the hashing one and compares the two texts, so
 * a read failure and a wrong digest both come back as errors, with different messages.
 */
#include <zevrat/async_archive/file_digest.hpp>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace zevrat::async_archive {

namespace {

    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    };

    struct DigestFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

}

Result<std::string> module_file_digest(std::filesystem::path path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Saved at once, because releasing the path on the next line may change errno.
    int open_error = errno;
    path.clear(); // The path is released once the open has been tried.
    if (fd < 0)
        return Error::from_errno("", open_error);
    FdCloser closer { fd };

    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return Error("SHA-256 is not available");

    unsigned char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("", errno);
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string text;
    text.reserve(length * 2);
    // Each byte gives two digits, high half first: 0x0A becomes "0a", so 32 bytes make 64
    // characters.
    constexpr char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xF];
    }
    return text;
}

Result<void> verify_module_file(std::filesystem::path path, std::string_view expected)
{
    ZV_TRY(auto digest, module_file_digest(std::move(path)), "unable to hash module");
    // The comparison is exact, so an expected digest in uppercase hex is refused even when the
    // bytes agree.
    if (digest != expected)
        return Error(fmt::format("invalid module checksum. expected \"{}\", got \"{}\"", expected, digest));
    return {};
}

}
