#pragma once

// Per-user protection of a stored secret (the account session): sealed with
// AES-256-GCM under a key only this user can read, so the database that
// holds the sealed text gives nothing away when copied alone.
//
// The key lives in `<runtime dir>/keys/session.key` (32 random bytes; the
// folder 0700, the file 0600, both owned by the user). It is made on first
// use; a key folder that is a link, belongs to another user or is open to
// others is refused rather than trusted. A key file that can never serve (a
// link, not a regular file, open to others, not 32 bytes) is not trusted
// either: it is moved aside and a new key made, which the protector reports,
// since nothing sealed under the old key opens any more.
//
// Stored form: "zvp1:" followed by the base64 of nonce (12 bytes), cipher
// text and tag (16 bytes). A stored text without that prefix was written in
// the clear by an earlier version: it is handed back unchanged and marked as
// such, so the caller can use it and seal it at its next write.
//
// A protector is an immutable value: any thread may use it at once.

#include <zevrat/base/result.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zevrat::platform {

enum class StoredForm {
    Protected,
    ClearText,
};

// The key file that `create` found unusable and replaced.
struct KeyReplaced {
    std::filesystem::path moved_to;
    std::string reason;
};

struct UnprotectedSecret {
    std::string secret;
    StoredForm form = StoredForm::Protected;
};

class SecretProtector {
public:
    static constexpr std::string_view prefix = "zvp1:";
    static constexpr std::size_t key_size = 32;
    using Key = std::array<unsigned char, key_size>;

    // Reads the key, making the folder and the key first when missing. Two
    // processes starting at once end up with the same key.
    static Result<SecretProtector> create(std::filesystem::path const& runtime_dir);
    // A protector on a key of the caller's (tests, other stores).
    static SecretProtector with_key(Key const& key) { return SecretProtector(key); }

    SecretProtector(SecretProtector const&) = default;
    SecretProtector& operator=(SecretProtector const&) = default;
    ~SecretProtector();

    // Set when `create` replaced an unusable key file.
    std::optional<KeyReplaced> const& replaced_key() const { return m_replaced; }

    // A fresh random nonce per call: sealing one secret twice gives two texts.
    Result<std::string> protect(std::string_view secret) const;
    // Fails on a prefixed text that is not valid base64, is too short, or
    // does not open under this key (another key, or altered).
    Result<UnprotectedSecret> unprotect(std::string_view stored) const;

private:
    explicit SecretProtector(Key const& key)
        : m_key(key)
    {
    }
    Key m_key;
    std::optional<KeyReplaced> m_replaced;
};

}
