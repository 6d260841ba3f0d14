#pragma once

// Replacing the transcript tokens inside a stretch of media time by tokens
// made from retyped words. Pure: the caller builds the media patch from the
// returned segments.
//
// The function is a template over the segment type so that the store's own
// transcription segments can be passed as they are: a segment needs a
// `tokens` list whose elements have `text` (a string) and `start` and `end`
// (seconds of media time, 64-bit floats). `TranscriptSegment` is a plain type
// of that shape. A token list kept as shared chunks (`ChunkedList`) comes back
// sharing every chunk that holds no removed token.

#include <zevrat/base/result.hpp>
#include <zevrat/rich_text/unicode.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::store::project::media::transcription {

struct TranscriptToken {
    std::string text;
    double start = 0;
    double end = 0;

    bool operator==(TranscriptToken const&) const = default;
};

struct TranscriptSegment {
    std::vector<TranscriptToken> tokens;

    bool operator==(TranscriptSegment const&) const = default;
};

namespace detail {

    struct TokenTimes {
        double start = 0;
        double end = 0;
    };

    // Seconds to ticks (1/10000 s): rounded to nearest with halves away from zero,
    // NaN giving 0, out-of-range values saturating.
    std::int64_t seconds_to_ticks(double seconds);

    // Whether a token lies wholly inside the inclusive tick range. A token that
    // starts or ends more than a tick outside the range is turned away without
    // rounding: rounding moves a value by half a tick at most, and a transcript
    // is mostly tokens far from the range.
    inline bool token_inside(double start, double end, std::int64_t range_start, std::int64_t range_end)
    {
        // Below 2^52 a tick count and its neighbours are exact doubles.
        constexpr std::int64_t exact = std::int64_t(1) << 52;
        if (range_start > -exact && range_start < exact && start * 10000.0 < static_cast<double>(range_start) - 1.0)
            return false;
        if (range_end > -exact && range_end < exact && end * 10000.0 > static_cast<double>(range_end) + 1.0)
            return false;
        return seconds_to_ticks(start) >= range_start && seconds_to_ticks(end) <= range_end;
    }

    // The times of `word_count` new tokens replacing the removed ones: the removed
    // tokens' own times when the counts match, otherwise an even share of the
    // span from the first removed start to the last removed end.
    std::vector<TokenTimes> new_token_times(std::vector<TokenTimes> const& removed, std::size_t word_count);

    // Token lists kept as shared chunks (the store's `TokenList`).
    template<typename List>
    concept ChunkedTokens = requires(List const& list) { list.chunks(); };

    // Chunked lists: a first pass finds the removed tokens and the chunks that
    // hold them; the output then shares every other chunk and rebuilds only
    // those, so a change copies a few chunks whatever the transcript's length.
    template<typename Segment, typename Segments>
    Result<std::vector<Segment>> rewrite_chunks(
        std::string const& new_text, Segments const& segments, std::int64_t range_start, std::int64_t range_end)
    {
        using Token = typename decltype(Segment::tokens)::value_type;
        auto inside = [&](Token const& token) { return token_inside(token.start, token.end, range_start, range_end); };

        std::vector<TokenTimes> removed;
        std::vector<bool> touched; // per chunk, the segments' chunks in turn
        for (auto const& segment : segments) {
            for (auto const& chunk : segment.tokens.chunks()) {
                std::size_t before = removed.size();
                for (auto const& token : *chunk)
                    if (inside(token))
                        removed.push_back({ token.start, token.end });
                touched.push_back(removed.size() != before);
            }
        }
        if (removed.empty())
            return Error("Unable to find transcription injection point");

        auto words = rich_text::unicode::split_white_space(new_text);
        auto times = new_token_times(removed, words.size());
        std::vector<Segment> output;
        output.reserve(segments.size());
        bool injected = false;
        auto next_touched = touched.begin();
        for (auto const& segment : segments) {
            Segment kept;
            kept.tokens.reserve(segment.tokens.size());
            for (auto const& chunk : segment.tokens.chunks()) {
                if (!*next_touched++) {
                    kept.tokens.append_chunk(chunk);
                    continue;
                }
                for (auto const& token : *chunk) {
                    if (!inside(token)) {
                        kept.tokens.push_back(token);
                        continue;
                    }
                    if (injected)
                        continue;
                    injected = true;
                    for (std::size_t i = 0; i < words.size(); ++i) {
                        Token inserted {};
                        inserted.text = std::string(words[i]);
                        inserted.start = times[i].start;
                        inserted.end = times[i].end;
                        kept.tokens.push_back(std::move(inserted));
                    }
                }
            }
            output.push_back(std::move(kept));
        }
        return output;
    }

    // One pass over the tokens: the kept ones go to the output once, copied
    // or, with `consume`, moved out of `segments`; the new tokens are placed
    // where the first removed token was as soon as it is met, and get their
    // times once every removed token is known. A transcript runs to many
    // thousand tokens, so nothing is shifted or copied twice.
    template<typename Segment, bool consume, typename Segments>
    Result<std::vector<Segment>> rewrite_vectors(
        std::string const& new_text, Segments& segments, std::int64_t range_start, std::int64_t range_end)
    {
        using Token = typename decltype(Segment::tokens)::value_type;

        auto words = rich_text::unicode::split_white_space(new_text);
        std::vector<Segment> output;
        output.reserve(segments.size());
        std::vector<TokenTimes> removed;
        std::optional<std::size_t> injection_segment;
        std::size_t injection_index = 0;

        for (auto& segment : segments) {
            Segment kept;
            kept.tokens.reserve(segment.tokens.size() + (injection_segment ? 0 : words.size()));
            for (auto& token : segment.tokens) {
                if (!token_inside(token.start, token.end, range_start, range_end)) {
                    if constexpr (consume)
                        kept.tokens.push_back(std::move(token));
                    else
                        kept.tokens.push_back(token);
                    continue;
                }
                if (!injection_segment) {
                    injection_segment = output.size();
                    injection_index = kept.tokens.size();
                    for (auto word : words) {
                        Token inserted {};
                        inserted.text = std::string(word);
                        kept.tokens.push_back(std::move(inserted));
                    }
                }
                removed.push_back({ token.start, token.end });
            }
            output.push_back(std::move(kept));
        }
        if (!injection_segment)
            return Error("Unable to find transcription injection point");

        auto times = new_token_times(removed, words.size());
        auto inserted = output[*injection_segment].tokens.begin() + static_cast<std::ptrdiff_t>(injection_index);
        for (std::size_t i = 0; i < words.size(); ++i, ++inserted) {
            inserted->start = times[i].start;
            inserted->end = times[i].end;
        }
        return output;
    }

    // Chunked token lists are never taken apart: their chunks are shared.
    template<typename Segment, bool consume, typename Segments>
    Result<std::vector<Segment>> rewrite_tokens(
        std::string const& new_text, Segments& segments, std::int64_t range_start, std::int64_t range_end)
    {
        // Each output segment is built from its tokens alone, so a segment
        // must hold nothing else: a field added to it would be dropped.
        static_assert(sizeof(Segment) == sizeof(decltype(Segment::tokens)), "a segment holds only its tokens");
        if constexpr (ChunkedTokens<decltype(Segment::tokens)>)
            return rewrite_chunks<Segment>(new_text, segments, range_start, range_end);
        else
            return rewrite_vectors<Segment, consume>(new_text, segments, range_start, range_end);
    }

}

// Removes every token that lies wholly inside [range_start, range_end] (ticks
// of media time, both inclusive) and puts tokens made from the words of
// `new_text` where the first removed token was. Returns as many segments as it
// was given, in order, possibly some without tokens. Fails with "Unable to
// find transcription injection point" when no token lies inside the range.
template<typename Segment>
Result<std::vector<Segment>> change_text(
    std::string new_text, std::vector<Segment> const& segments, std::int64_t range_start, std::int64_t range_end)
{
    return detail::rewrite_tokens<Segment, false>(new_text, segments, range_start, range_end);
}

// The same, taking the kept tokens out of `segments` instead of copying them;
// `segments` is left with moved-from tokens, also when the change fails.
template<typename Segment>
Result<std::vector<Segment>> change_text(
    std::string new_text, std::vector<Segment>&& segments, std::int64_t range_start, std::int64_t range_end)
{
    return detail::rewrite_tokens<Segment, true>(new_text, segments, range_start, range_end);
}

}
