#pragma once

// An owned AVDictionary: FFmpeg's option lists. A null pointer is the empty
// dictionary. Handed to FFmpeg calls that consume and give back dictionaries
// through `release` and `adopt`.

#include <zevrat/avbind/error.hpp>

#include <optional>
#include <string>
#include <string_view>

struct AVDictionary;

namespace zevrat::avbind {

class Dictionary {
public:
    Dictionary() = default;
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(Dictionary&& other) noexcept;
    Dictionary(Dictionary const&) = delete;
    Dictionary& operator=(Dictionary const&) = delete;
    ~Dictionary();

    static Dictionary adopt(AVDictionary* raw);

    // Sets `key` to `value` (flags 0: an existing entry is replaced). A key or
    // value holding a NUL is refused; FFmpeg running out of memory ends the
    // process.
    Result<void> set(std::string_view key, std::string_view value);
    std::optional<std::string> get(std::string_view key) const;
    int count() const;
    bool empty() const { return m_raw == nullptr; }

    // Gives the pointer to the caller, who now frees it.
    AVDictionary* release();
    AVDictionary* raw() const { return m_raw; }

private:
    AVDictionary* m_raw { nullptr };
};

}
