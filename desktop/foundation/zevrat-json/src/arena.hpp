#pragma once

// The bump allocator behind parsed trees: blocks that grow geometrically, no
// per-node bookkeeping, everything freed at once with the last reference.

#include <zevrat/json/value.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace zevrat::json::detail {

class Arena {
public:
    // The first block holds `first_block` bytes; later ones double up to a cap.
    static Arena* create(std::size_t first_block);

    // `bytes` rounded up to 8, aligned to 8 (enough for values and members).
    void* allocate(std::size_t bytes)
    {
        bytes = (bytes + 7) & ~std::size_t(7);
        if (bytes > static_cast<std::size_t>(m_end - m_next))
            return allocate_slow(bytes);
        void* p = m_next;
        m_next += bytes;
        return p;
    }

    char* copy(char const* data, std::size_t size)
    {
        if (size == 0)
            return nullptr;
        char* p = static_cast<char*>(allocate(size));
        std::memcpy(p, data, size);
        return p;
    }

private:
    friend void retain(Arena*) noexcept;
    friend void release(Arena*) noexcept;
    struct Block {
        Block* next;
    };
    Arena() = default;
    ~Arena();
    void* allocate_slow(std::size_t bytes);
    Block* new_block(std::size_t bytes);

    std::atomic<std::size_t> m_refs { 1 };
    Block* m_blocks = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
    std::size_t m_next_size = 0;
};

}
