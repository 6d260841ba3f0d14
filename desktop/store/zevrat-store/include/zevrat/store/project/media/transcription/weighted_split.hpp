#pragma once

// Sharing a retyped transcript text out among the clip parts it covers, in
// proportion to each part's duration, before each part's media transcription
// is changed. Pure; runs inside the store's apply step.

#include <zevrat/base/result.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zevrat::store::project::media::transcription {

// One text per duration, in order: each part gets a number of whole words
// (words are the pieces between Unicode white space) in proportion to its
// duration, joined by single spaces; a part without words gets "". A single
// duration gets the whole text unchanged. Negative durations count as 0, and
// the words handed out never exceed the words of the text.
//
// Errors: "No durations provided" for an empty list, "Total duration is 0"
// when two or more durations add up to zero.
Result<std::vector<std::string>> weighted_split(std::string_view text, std::vector<double> const& durations);

}
