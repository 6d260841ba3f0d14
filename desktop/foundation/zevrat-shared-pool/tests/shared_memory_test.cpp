/*
 * Checks how pool buffers are named and how the shared memory behind a name is created, opened and
 * replaced. The first test needs no memory: it compares names, JSON and error texts with fixed
 * strings. The second is one sequence on a single buffer name, where each step relies on what the
 * earlier ones left under it, so its steps cannot be reordered.
 */
#include "pool_fixture.hpp"

#include <zevrat/json/json.hpp>
#include <zevrat/test_support/helper_process.hpp>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zevrat::shared_pool {
namespace {

    using namespace testing;

    TEST(SharedBufferRef, ScopeRulesNamesAndJson)
    {
        struct Case {
            char const* scope;
            char const* error;
        };
        // The first scope holds both forbidden characters and expects the ':' error, which pins
        // the order of the two checks. A null `error` marks a scope that must be accepted.
        Case const cases[] = {
            { "a:b_c", "Scope cannot contain ':'" },
            { "a_b", "Scope cannot contain '_'" },
            { "capture-prod", nullptr },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.scope);
            // Scope, size 100 and index 3 form the name `capture-prod_100_3`; the version, 0 here,
            // does not appear in it.
            auto made = make_ref(c.scope, 100, 3, 0);
            if (c.error)
                EXPECT_EQ(made.error().to_string(), c.error);
            else
                EXPECT_EQ(buffer_name(*made), "capture-prod_100_3");
        }
        EXPECT_EQ(mapping_name("capture-prod_100_3", "1000-0123456789abcdef"),
            "zevrat-shared-pool-1000-0123456789abcdef-capture-prod_100_3");
        EXPECT_EQ(consumer_lock_name("capture-prod_100_3", "1000-0123456789abcdef"),
            "zevrat-shm-1000-0123456789abcdef-capture-prod_100_3");
        EXPECT_EQ(json::to_text(SharedBufferRef { "capture-dev", 16, 0, 7 }),
            R"({"scope":"capture-dev","size":16,"index":0,"version":7})");
    }

    TEST(SharedMemory, CreateOpenAndTheirErrors)
    {
        auto name = buffer_name(unique_scope(), 100, 0);
        EXPECT_EQ(SharedMemory::create_or_open(name, 0).error().to_string(), "Size must be greater than 0");

        auto missing = SharedMemory::open(name);
        // Alternative 1 of the returned variant is the error; the 2 in the texts below is ENOENT.
        ASSERT_EQ(missing.index(), 1u);
        EXPECT_EQ(std::get<SharedMemoryError>(missing).text(), "Failed to open shared memory mapping 2: the buffer no longer exists");
        EXPECT_EQ(std::get<SharedMemoryError>(missing).debug(), "OpenFailed(2)");

        auto created = expect_value(SharedMemory::create_or_open(name, 100));
        // 100 payload bytes plus the 4-byte header give 104.
        EXPECT_EQ(created.length(), 104u);
        EXPECT_EQ(created.payload().size(), 100u);
        // Version 1 and byte 0xAB mark this object, so that the checks below can tell it from its
        // replacement.
        created.set_version(1);
        created.payload_mut()[0] = std::byte { 0xAB };

        auto again = SharedMemory::create(name, 104);
        EXPECT_EQ(std::get<SharedMemoryError>(again).text(), "Shared memory mapping already exists");

        // A second producer of the name (a restarted one, beside the one
        // still ending or after a killed one) makes it anew: each maps its
        // own object, and the name leads to the new one.
        auto anew = expect_value(SharedMemory::create_or_open(name, 100));
        EXPECT_NE(anew.object(), created.object());
        anew.set_version(2);
        EXPECT_EQ(anew.payload()[0], std::byte { 0 });
        EXPECT_EQ(created.version(), 1u);
        EXPECT_EQ(created.payload()[0], std::byte { 0xAB });

        auto opened = std::get<SharedMemory>(SharedMemory::open(name));
        EXPECT_EQ(opened.length(), 104u);
        unsigned char header[4];
        // The version sits just before the payload; 2 reads as 2, 0, 0, 0 with the low byte first.
        std::memcpy(header, opened.payload().data() - header_size, 4);
        EXPECT_EQ(std::vector<unsigned char>(header, header + 4), (std::vector<unsigned char> { 2, 0, 0, 0 }));

        // An empty object, left by a producer that ended between making it
        // and giving it its size, is made anew too, at the size asked.
        platform::SharedMapping::unlink(mapping_name(name));
        // O_EXCL makes this fail if the name is still present. With no ftruncate the new object
        // stays at zero bytes.
        int const fd = ::shm_open(("/" + mapping_name(name)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(expect_value(SharedMemory::create_or_open(name, 200)).length(), 204u);

        // A POSIX shared memory name outlives its mappings and the process until it is unlinked.
        platform::SharedMapping::unlink(mapping_name(name));
    }

}
}
