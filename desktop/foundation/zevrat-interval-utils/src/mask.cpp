#include <zevrat/interval_utils/mask.hpp>

namespace zevrat::interval_utils {

std::vector<TickSpan> mask_spans(std::vector<TickSpan> spans)
{
    if (spans.empty())
        return spans;
    detail::stable_sort_by_start(spans);
    // Merge in place: `out` is the span being built, every later one either
    // extends it or starts the next.
    std::size_t out = 0;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start <= spans[out].end)
            spans[out].end = std::max(spans[out].end, spans[i].end);
        else
            spans[++out] = spans[i];
    }
    spans.resize(out + 1);
    return spans;
}

}
