/*
 * Owns an AVDictionary through m_raw, with null as the empty dictionary, and lets ownership come
 * in through adopt and leave through release.
 */
#include <zevrat/avbind/dictionary.hpp>
#include <zevrat/avbind/util.hpp>

#include <zevrat/base/check.hpp>

extern "C" {
#include <libavutil/dict.h>
}

namespace zevrat::avbind {

Dictionary::Dictionary(Dictionary&& other) noexcept
    : m_raw(std::exchange(other.m_raw, nullptr))
{
}

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept
{
    if (this != &other) {
        av_dict_free(&m_raw);
        m_raw = std::exchange(other.m_raw, nullptr);
    }
    return *this;
}

Dictionary::~Dictionary()
{
    if (m_raw)
        av_dict_free(&m_raw);
}

Dictionary Dictionary::adopt(AVDictionary* raw)
{
    Dictionary dictionary;
    dictionary.m_raw = raw;
    return dictionary;
}

Result<void> Dictionary::set(std::string_view key, std::string_view value)
{
    ZV_TRY(auto c_key, c_text(key));
    ZV_TRY(auto c_value, c_text(value));
    // With flags 0, a key already present, matched without regard to case, gets the new value.
    // FFmpeg copies both strings, so the temporaries may end here.
    if (av_dict_set(&m_raw, c_key.c_str(), c_value.c_str(), 0) < 0)
        fatal("out of memory");
    return {};
}

std::optional<std::string> Dictionary::get(std::string_view key) const
{
    auto c_key = c_text(key);
    if (!c_key)
        return std::nullopt;
    AVDictionaryEntry const* entry = av_dict_get(m_raw, c_key->c_str(), nullptr, 0);
    if (!entry)
        return std::nullopt;
    // Copied out, because a later set or free can invalidate the entry.
    return std::string(entry->value);
}

int Dictionary::count() const
{
    return av_dict_count(m_raw);
}

// The caller must free the result; this object carries on as an empty dictionary.
AVDictionary* Dictionary::release()
{
    return std::exchange(m_raw, nullptr);
}

}
