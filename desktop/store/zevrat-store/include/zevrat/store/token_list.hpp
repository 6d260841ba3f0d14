#pragma once

// `ChunkedList<T>`: a list kept as a row of shared, never-changed chunks, so
// that copying it copies a few pointers and two lists that differ in one
// place share every other chunk. A transcription runs to a hundred thousand
// tokens and every retyping keeps the old and the new one in the history;
// with chunks both hold one copy of the tokens that stayed.
//
// It reads like a const std::vector (size, iteration, indexing, equality by
// content) and grows at the end; its JSON form is the plain array of its
// elements. `TokenList` is the transcription segments' token list.

#include <zevrat/json/container_codecs.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace zevrat::store {

template<typename T> class ChunkedList {
public:
    using value_type = T;
    using Chunk = std::vector<T>;
    using ChunkPtr = std::shared_ptr<Chunk const>;
    // Elements a chunk is filled to before the next one starts.
    static constexpr std::size_t chunk_size = 2048;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T const*;
        using reference = T const&;

        const_iterator() = default;
        reference operator*() const { return (*m_chunk)->operator[](m_offset); }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (++m_offset == (*m_chunk)->size()) {
                ++m_chunk;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            auto before = *this;
            ++*this;
            return before;
        }
        bool operator==(const_iterator const& other) const
        {
            return m_chunk == other.m_chunk && m_offset == other.m_offset;
        }

    private:
        friend class ChunkedList;
        const_iterator(ChunkPtr const* chunk, std::size_t offset)
            : m_chunk(chunk)
            , m_offset(offset)
        {
        }
        ChunkPtr const* m_chunk = nullptr;
        std::size_t m_offset = 0;
    };
    using iterator = const_iterator;

    ChunkedList() = default;
    ChunkedList(std::initializer_list<T> values)
    {
        for (auto const& value : values)
            push_back(value);
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const_iterator begin() const { return { m_chunks.data(), 0 }; }
    const_iterator end() const { return { m_chunks.data() + m_chunks.size(), 0 }; }

    // Linear in the number of chunks.
    T const& operator[](std::size_t index) const
    {
        assert(index < m_size);
        for (auto const& chunk : m_chunks) {
            if (index < chunk->size())
                return (*chunk)[index];
            index -= chunk->size();
        }
        return m_chunks.back()->back();
    }
    T const& front() const { return m_chunks.front()->front(); }
    T const& back() const { return m_chunks.back()->back(); }

    // The chunks in order, none of them empty.
    std::vector<ChunkPtr> const& chunks() const { return m_chunks; }

    // Room for the chunk pointers of `count` elements.
    void reserve(std::size_t count) { m_chunks.reserve((count + chunk_size - 1) / chunk_size); }
    void clear()
    {
        m_chunks.clear();
        m_size = 0;
    }

    void push_back(T value) { emplace_back(std::move(value)); }
    template<typename... Args> T& emplace_back(Args&&... args)
    {
        Chunk& tail = writable_tail();
        T& added = tail.emplace_back(std::forward<Args>(args)...);
        ++m_size;
        return added;
    }

    // Appends a chunk as it is, shared with whoever else holds it; an empty
    // one is dropped.
    void append_chunk(ChunkPtr chunk)
    {
        if (!chunk || chunk->empty())
            return;
        m_size += chunk->size();
        m_chunks.push_back(std::move(chunk));
    }

    // Equal elements in the same order, however they are chunked; a stretch
    // that both lists share is skipped without looking at it.
    bool operator==(ChunkedList const& other) const
    {
        if (m_size != other.m_size)
            return false;
        auto a = begin();
        auto b = other.begin();
        auto const stop = end();
        while (a != stop) {
            if (*a.m_chunk == *b.m_chunk && a.m_offset == b.m_offset) {
                ++a.m_chunk;
                ++b.m_chunk;
                a.m_offset = b.m_offset = 0;
                continue;
            }
            if (!(*a == *b))
                return false;
            ++a;
            ++b;
        }
        return true;
    }

private:
    // The last chunk when this list alone holds it and it has room, else a
    // new one. A chunk is made non-const, so writing through the pointer is
    // sound while nobody else can see it.
    Chunk& writable_tail()
    {
        if (!m_chunks.empty() && m_chunks.back()->size() < chunk_size && m_chunks.back().use_count() == 1) {
            // Another thread that dropped its copy wrote nothing after its
            // last read; pair with that release before writing.
            std::atomic_thread_fence(std::memory_order_acquire);
            return const_cast<Chunk&>(*m_chunks.back());
        }
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(chunk_size);
        Chunk& tail = *chunk;
        m_chunks.push_back(std::move(chunk));
        return tail;
    }

    std::vector<ChunkPtr> m_chunks;
    std::size_t m_size = 0;
};

struct TranscriptionToken;
using TokenList = ChunkedList<TranscriptionToken>;

}

namespace zevrat::json {

// Written and read as the plain array of its elements.
template<typename T> struct Codec<store::ChunkedList<T>> : ListCodec<store::ChunkedList<T>> {
};

}
