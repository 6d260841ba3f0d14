#pragma once

// Replacing the transcript tokens inside a stretch of media time by tokens
// made from retyped words. Pure: the caller builds the media patch from the
// returned segments.
//
// The function is a template over the segment type so that the store's own
// transcription segments can be passed as they are: a segment needs a
// `tokens` list whose elements have `text` (a string) and `start` and `end`
// (seconds of media time, 64-bit floats). `TranscriptSegment` is a plain type
// of that shape.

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

    // Whether a token lies wholly inside the inclusive tick range.
    bool token_inside(double start, double end, std::int64_t range_start, std::int64_t range_end);

    // The times of `word_count` new tokens replacing the removed ones: the removed
    // tokens' own times when the counts match, otherwise an even share of the
    // span from the first removed start to the last removed end.
    std::vector<TokenTimes> new_token_times(std::vector<TokenTimes> const& removed, std::size_t word_count);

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
    using Token = typename decltype(Segment::tokens)::value_type;

    std::vector<Segment> output;
    output.reserve(segments.size());
    std::vector<detail::TokenTimes> removed;
    std::optional<std::size_t> injection_segment;
    std::size_t injection_index = 0;

    for (auto const& segment : segments) {
        // A segment is its tokens: the kept ones are copied one by one, never
        // the whole list first (a transcript runs to many thousand tokens).
        Segment kept;
        kept.tokens.reserve(segment.tokens.size());
        for (auto const& token : segment.tokens) {
            if (!detail::token_inside(token.start, token.end, range_start, range_end)) {
                kept.tokens.push_back(token);
                continue;
            }
            if (!injection_segment) {
                injection_segment = output.size();
                injection_index = kept.tokens.size();
            }
            removed.push_back({ token.start, token.end });
        }
        output.push_back(std::move(kept));
    }
    if (!injection_segment)
        return Error("Unable to find transcription injection point");

    auto words = rich_text::unicode::split_white_space(new_text);
    auto times = detail::new_token_times(removed, words.size());
    std::vector<Token> inserted;
    inserted.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        Token token {};
        token.text = std::string(words[i]);
        token.start = times[i].start;
        token.end = times[i].end;
        inserted.push_back(std::move(token));
    }
    auto& tokens = output[*injection_segment].tokens;
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(injection_index),
        std::make_move_iterator(inserted.begin()), std::make_move_iterator(inserted.end()));
    return output;
}

}
