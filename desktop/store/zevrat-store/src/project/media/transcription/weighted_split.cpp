#include <zevrat/store/project/media/transcription/weighted_split.hpp>

#include <zevrat/rich_text/unicode.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zevrat::store::project::media::transcription {

namespace {

    // A share of the words, truncated toward zero; negative and NaN shares give
    // none, and no share exceeds the words there are.
    std::uint64_t word_count(double share, std::uint64_t words)
    {
        if (!(share > 0))
            return 0;
        if (share >= static_cast<double>(words))
            return words;
        return static_cast<std::uint64_t>(share);
    }

    std::string join_words(std::vector<std::string_view> const& words, std::size_t first, std::size_t count)
    {
        std::string text;
        for (std::size_t i = first; i < first + count; ++i) {
            if (i > first)
                text += ' ';
            text += words[i];
        }
        return text;
    }

}

Result<std::vector<std::string>> weighted_split(std::string_view text, std::vector<double> const& durations)
{
    if (durations.size() == 1)
        return std::vector<std::string> { std::string(text) };
    if (durations.empty())
        return Error("No durations provided");

    // The caller passes clip durations, which are never negative; should one
    // be, it counts as an empty part rather than taking words from the others.
    std::vector<double> weights;
    weights.reserve(durations.size());
    double total = -0.0;
    for (double duration : durations) {
        weights.push_back(duration < 0 ? 0.0 : duration);
        total += weights.back();
    }
    if (total == 0)
        return Error("Total duration is 0");

    auto words = rich_text::unicode::split_white_space(text);
    std::uint64_t const word_total = words.size();

    std::vector<std::uint64_t> counts;
    counts.reserve(weights.size());
    std::uint64_t assigned = 0;
    for (double weight : weights) {
        counts.push_back(word_count((weight / total) * static_cast<double>(word_total), word_total));
        assigned += counts.back();
    }

    // The words the truncation left over go one at a time to the part that
    // is furthest below its share; the first part wins ties and NaN scores.
    while (assigned < word_total) {
        std::size_t winner = 0;
        double best = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < weights.size(); ++i) {
            double score
                = weights[i] / (total + 1) - static_cast<double>(counts[i]) / (static_cast<double>(assigned) + 1);
            if (score > best) {
                best = score;
                winner = i;
            }
        }
        ++counts[winner];
        ++assigned;
    }

    std::vector<std::string> texts;
    texts.reserve(counts.size());
    std::size_t next_word = 0;
    for (std::uint64_t count : counts) {
        std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, words.size() - next_word));
        texts.push_back(join_words(words, next_word, taken));
        next_word += taken;
    }
    return texts;
}

}
