/*
 * Exercises sealing and opening of secrets, both with keys given directly and with a key file kept
 * under a runtime folder. The file-based tests call create repeatedly on one folder, since each
 * call has to load the key an earlier one left there, or set it aside and make a new one. Stored
 * values carry a "zvp1:" prefix that separates sealed text from clear text. Failures are compared
 * by their full message, so rewording an error means changing these tables too.
 */
#include <zevrat/platform/secret_protector.hpp>

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace zevrat::platform {
namespace {

    // Permission bits of the path itself: lstat doesn't follow a link, and the mask drops the file
    // type bits from st_mode.
    unsigned mode_of(std::filesystem::path const& path)
    {
        struct stat st { };
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    TEST(SecretProtector, SealsUnderAPrivateKeyFileAndOpensAgain)
    {
        testing::TempFolder folder;
        auto const runtime = folder.path() / "runtime";
        // The runtime folder doesn't exist yet, so create has to make it along with the keys
        // folder and the key.
        auto protector = SecretProtector::create(runtime);
        ASSERT_TRUE(protector) << protector.error().to_string();
        auto const key_file = runtime / "keys/session.key";
        EXPECT_EQ(mode_of(runtime / "keys"), 0700u);
        EXPECT_EQ(mode_of(key_file), 0600u);
        EXPECT_EQ(std::filesystem::file_size(key_file), 32u);

        // Covers an empty secret and binary data. The explicit length 4 keeps the bytes after the
        // embedded null, which a plain C string would cut to "a".
        for (std::string secret : { std::string("s3ss10n-value"), std::string(), std::string("a\0b\xff", 4) }) {
            auto sealed = protector->protect(secret);
            ASSERT_TRUE(sealed);
            EXPECT_TRUE(sealed->starts_with("zvp1:")) << *sealed;
            // Searching for an empty string succeeds at position 0, so the empty secret is swapped
            // for a byte that base64 text cannot contain.
            EXPECT_EQ(sealed->find(secret.empty() ? "\x01" : secret), std::string::npos);
            // Another process, reading the same key file, opens it.
            auto again = SecretProtector::create(runtime);
            ASSERT_TRUE(again);
            auto opened = again->unprotect(*sealed);
            ASSERT_TRUE(opened) << opened.error().to_string();
            EXPECT_EQ(opened->secret, secret);
            EXPECT_EQ(opened->form, StoredForm::Protected);
        }
        // A fresh nonce each time.
        EXPECT_NE(protector->protect("same").value(), protector->protect("same").value());
    }

    TEST(SecretProtector, TellsClearTextFromSealedAndRefusesDamage)
    {
        auto protector = SecretProtector::with_key(SecretProtector::Key { 1, 2, 3 });
        auto other = SecretProtector::with_key(SecretProtector::Key { 9 });
        auto sealed = protector.protect("session").value();
        auto flipped = sealed;
        // Index 10 is past the five-character prefix, in the base64 part. Swapping in another
        // letter of the alphabet keeps the text decodable, so the damage has to be caught when the
        // value is opened, not by the decoder.
        flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

        // Without the prefix the value comes back unchanged and is marked ClearText, which lets
        // callers recognise values stored unsealed.
        auto clear = protector.unprotect("old-clear-session");
        ASSERT_TRUE(clear);
        EXPECT_EQ(clear->secret, "old-clear-session");
        EXPECT_EQ(clear->form, StoredForm::ClearText);

        struct Case {
            char const* name;
            std::string stored;
            SecretProtector const* by;
            std::string expected;
        };
        // The payloads separate decoding errors from length errors. "QUJD" decodes properly to the
        // three bytes ABC and an empty payload to none, so both are too short. "QUJ" lacks its
        // fourth character. "QR==" yields the byte 0x41 but leaves the bits 0001 over, where the
        // strict form "QQ==" leaves zeros.
        Case const cases[] = {
            { "another key", sealed, &other, "Failed to unprotect value: it was sealed with another key or altered" },
            { "an altered byte", flipped, &protector,
                "Failed to unprotect value: it was sealed with another key or altered" },
            { "not base64", "zvp1:@@@@", &protector, "Failed to unprotect value: it is not valid base64" },
            { "three bytes", "zvp1:QUJD", &protector, "Failed to unprotect value: it is too short" },
            { "bad length", "zvp1:QUJ", &protector, "Failed to unprotect value: it is not valid base64" },
            { "bits after the padding", "zvp1:QR==", &protector, "Failed to unprotect value: it is not valid base64" },
            { "too short", "zvp1:", &protector, "Failed to unprotect value: it is too short" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto opened = c.by->unprotect(c.stored);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().to_string(), c.expected);
        }
    }

    // A key that others could have read, that a link points elsewhere or
    // that is no key at all is not trusted: it is moved aside, as itself, and
    // a new private key takes its place; a keys folder of ours left open is
    // closed again.
    TEST(SecretProtector, ReplacesAKeyFileThatCannotServe)
    {
        testing::TempFolder folder;
        auto const runtime = folder.path();
        auto const key_file = runtime / "keys/session.key";
        struct Case {
            std::string_view name;
            std::function<void()> plant;
            std::string reason;
        };
        // Every plant runs after a successful create, so the keys folder and a good key file are
        // already there to be spoiled.
        Case const cases[] = {
            { "open to others",
                [&] {
                    std::filesystem::permissions(runtime / "keys", std::filesystem::perms(0755));
                    std::filesystem::permissions(key_file, std::filesystem::perms(0644));
                },
                "Key file " + key_file.native() + " is not a private file of this user" },
            { "a link",
                [&] {
                    std::filesystem::remove(key_file);
                    std::ofstream(runtime / "elsewhere.key") << std::string(32, 'k');
                    // The target is a private file of the right length, so being a link is the
                    // only thing wrong with the key file.
                    std::filesystem::permissions(runtime / "elsewhere.key", std::filesystem::perms(0600));
                    std::filesystem::create_symlink(runtime / "elsewhere.key", key_file);
                },
                "Key file " + key_file.native() + " is a link" },
            { "too short",
                [&] {
                    std::filesystem::remove(key_file);
                    std::ofstream(key_file) << "short";
                    // Mode 0600 rules out the permission check, leaving the five-byte length as
                    // the reason.
                    std::filesystem::permissions(key_file, std::filesystem::perms(0600));
                },
                "Key file " + key_file.native() + " does not hold a 32-byte key" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto first = SecretProtector::create(runtime);
            ASSERT_TRUE(first);
            // Sealed under the key about to be displaced; it must no longer open once a new key is
            // in place.
            auto sealed = first->protect("session").value();
            c.plant();
            auto replaced = SecretProtector::create(runtime);
            ASSERT_TRUE(replaced) << replaced.error().to_string();
            ASSERT_TRUE(replaced->replaced_key());
            EXPECT_EQ(replaced->replaced_key()->reason, c.reason);
            auto aside = replaced->replaced_key()->moved_to;
            EXPECT_EQ(aside.parent_path(), runtime / "keys");
            EXPECT_TRUE(aside.filename().native().starts_with("session.key.damaged-")) << aside;
            // symlink_status looks at the moved entry itself, so in the link case it is the link
            // that has to be found here.
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
            EXPECT_EQ(mode_of(key_file), 0600u);
            EXPECT_EQ(mode_of(runtime / "keys"), 0700u);
            EXPECT_FALSE(replaced->unprotect(sealed));
            // The new key serves from now on, and is not replaced again.
            auto again = SecretProtector::create(runtime);
            ASSERT_TRUE(again);
            EXPECT_FALSE(again->replaced_key());
            EXPECT_EQ(again->unprotect(replaced->protect("next").value()).value().secret, "next");
            // Only the valid key stays behind, and the next case's first create starts from it.
            for (auto const& entry : std::filesystem::directory_iterator(runtime / "keys"))
                if (entry.path() != key_file)
                    std::filesystem::remove(entry.path());
        }
        // Replacing the link must leave its target alone: neither moved nor overwritten with the
        // new key.
        std::ifstream elsewhere(runtime / "elsewhere.key");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), std::string(32, 'k'));
    }

}
}
