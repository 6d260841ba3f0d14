/*
 * Seals strings with AES-256-GCM into prefixed base64 text and opens them again. The bytes under
 * the base64 are a 12-byte nonce, the ciphertext and a 16-byte tag, and both directions must agree
 * on that layout and on the associated data. Text without the prefix is taken as never sealed and
 * handed back unchanged, marked as clear text, so the caller can tell the two apart.
 */
#include <zevrat/platform/random.hpp>
#include <zevrat/platform/secret_protector.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace zevrat::platform {

namespace {

    constexpr std::size_t nonce_size = 12;
    constexpr std::size_t tag_size = 16;
    // Bound into the tag, so a sealed text of another format or version
    // cannot be opened as this one.
    constexpr std::string_view associated_data = "zevrat secret v1";

    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    std::string base64_encode(std::string_view bytes)
    {
        std::string out;
        // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
        out.reserve((bytes.size() + 2) / 3 * 4);
        std::size_t i = 0;
        for (; i + 3 <= bytes.size(); i += 3) {
            std::uint32_t n
                = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
            out += alphabet[n >> 18];
            out += alphabet[(n >> 12) & 63];
            out += alphabet[(n >> 6) & 63];
            out += alphabet[n & 63];
        }
        // One or two bytes are left over and the missing ones count as zero: "M" becomes "TQ=="
        // and "Ma" becomes "TWE=".
        if (auto rest = bytes.size() - i; rest > 0) {
            std::uint32_t n = std::uint8_t(bytes[i]) << 16;
            if (rest == 2)
                n |= std::uint8_t(bytes[i + 1]) << 8;
            out += alphabet[n >> 18];
            out += alphabet[(n >> 12) & 63];
            out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
            out += '=';
        }
        return out;
    }

    // Strict: padded, no white space, no bits left over in the last group.
    std::optional<std::string> base64_decode(std::string_view text)
    {
        if (text.size() % 4 != 0)
            return std::nullopt;
        std::string out;
        out.reserve(text.size() / 4 * 3);
        for (std::size_t i = 0; i < text.size(); i += 4) {
            std::uint32_t n = 0;
            int padding = 0;
            for (std::size_t j = 0; j < 4; ++j) {
                char c = text[i + j];
                bool last_group = i + 4 == text.size();
                // Padding counts only in the last group, as its fourth character or as both its
                // third and fourth. An equals sign elsewhere falls through to the alphabet lookup,
                // which does not hold it, and the text is refused.
                if (c == '=' && last_group && j >= 2 && (j == 3 || text[i + 3] == '=')) {
                    ++padding;
                    n <<= 6;
                    continue;
                }
                auto value = alphabet.find(c);
                if (value == std::string_view::npos || padding > 0)
                    return std::nullopt;
                n = (n << 6) | std::uint32_t(value);
            }
            // Bits that no output byte would carry must be zero. "TQ==" gives "M", while "TR=="
            // leaves 0x1000 in the low bits and is refused, so a byte string has just one accepted
            // spelling.
            if ((padding == 1 && (n & 0xff) != 0) || (padding == 2 && (n & 0xffff) != 0))
                return std::nullopt;
            out += char(n >> 16);
            if (padding < 2)
                out += char((n >> 8) & 0xff);
            if (padding < 1)
                out += char(n & 0xff);
        }
        return out;
    }

    struct CipherFree {
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    };
    using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

    unsigned char const* bytes_of(std::string_view text)
    {
        return reinterpret_cast<unsigned char const*>(text.data());
    }

}

SecretProtector::~SecretProtector()
{
    // A plain memset on a dying object may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

Result<std::string> SecretProtector::protect(std::string_view secret) const
{
    // GCM ciphertext is as long as its plaintext, so the full size is known beforehand and the
    // cipher writes straight into place. A 10-byte secret takes 38 bytes, or 52 base64 characters.
    std::string sealed(nonce_size + secret.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under the same key, or GCM loses its protection. It therefore comes
    // from the system directly and not from random_source(), which a scope may have replaced with
    // a repeatable generator.
    SystemRandom().fill(std::as_writable_bytes(std::span(sealed.data(), nonce_size)));

    CipherPtr context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded. Associated data goes in with a null output before the secret, and the tag
    // can be read only after the final step. The chain stops at the first failure.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce_size), nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, m_key.data(), out) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(associated_data), int(associated_data.size()))
            != 1
        || EVP_EncryptUpdate(context.get(), out + nonce_size, &length, bytes_of(secret), int(secret.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), out + nonce_size + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tag_size), out + nonce_size + secret.size())
            != 1)
        return Error("Failed to protect value: the cipher failed");
    return std::string(prefix) + base64_encode(sealed);
}

Result<UnprotectedSecret> SecretProtector::unprotect(std::string_view stored) const
{
    if (!stored.starts_with(prefix))
        return UnprotectedSecret { std::string(stored), StoredForm::ClearText };
    auto sealed = base64_decode(stored.substr(prefix.size()));
    if (!sealed)
        return Error("Failed to unprotect value: it is not valid base64");
    // Keeps the subtractions below from wrapping around. Exactly 28 bytes is valid and stands for
    // an empty secret.
    if (sealed->size() < nonce_size + tag_size)
        return Error("Failed to unprotect value: it is too short");
    std::string_view view(*sealed);
    auto nonce = view.substr(0, nonce_size);
    auto cipher = view.substr(nonce_size, view.size() - nonce_size - tag_size);
    // A copy, because the control call that sets the tag takes a pointer to non-const data.
    std::string tag(view.substr(view.size() - tag_size));

    std::string secret(cipher.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(secret.data());
    CipherPtr context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The update step writes plaintext before anything has been verified; only the final step
    // checks the tag. A failure must therefore wipe what was written and return none of it.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce_size), nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, m_key.data(), bytes_of(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(associated_data), int(associated_data.size()))
            != 1
        || EVP_DecryptUpdate(context.get(), out, &length, bytes_of(cipher), int(cipher.size())) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tag_size), tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), out + length, &length) != 1) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return Error("Failed to unprotect value: it was sealed with another key or altered");
    }
    return UnprotectedSecret { std::move(secret), StoredForm::Protected };
}

}
