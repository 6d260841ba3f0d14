/*
 * Estimates the pitch period of a signal by correlating its newest part with earlier parts. The
 * search works on a half-rate, whitened copy, first coarsely and then finely, and finally tests
 * whether a fraction of the found lag fits well enough to replace it. The resulting period and
 * gain are kept and make a similar period easier to accept next time, so calls must follow signal
 * order. The member arrays are scratch, and m_energies serves two purposes within one call.
 */
#include <zevrat/audio_filter_noise_cancelling/nnnoiseless/pitch.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zevrat::audio_filter_noise_cancelling::nnnoiseless {

namespace {

    constexpr std::size_t half_size = pitch_buffer_size / 2; // 864
    constexpr std::size_t half_max = max_period / 2;         // 384
    constexpr std::size_t half_frame = 480;
    constexpr std::size_t coarse_lags = 147;
    constexpr std::size_t fine_lags = 294;

    float inner(float const* x, float const* y, std::size_t n)
    {
        float sum = 0.0f;
        for (std::size_t j = 0; j < n; ++j)
            sum += x[j] * y[j];
        return sum;
    }

    // The two lags of largest normalised correlation xc^2 / Syy, best first;
    // ties keep the earlier lag.
    std::array<std::size_t, 2> best_two(std::span<float const> xc, float const* y, std::size_t n)
    {
        float syy = 1.0f;
        for (std::size_t j = 0; j < n; ++j)
            syy += y[j] * y[j];
        std::array<float, 2> numerator { -1.0f, -1.0f };
        std::array<float, 2> denominator { 0.0f, 0.0f };
        std::array<std::size_t, 2> best { 0, 1 };
        for (std::size_t i = 0; i < xc.size(); ++i) {
            // Negative and zero correlations are skipped. If none is positive, the result is the
            // initial pair 0 and 1.
            if (xc[i] > 0.0f) {
                float const num = xc[i] * xc[i];
                // Compares the two fractions by cross-multiplying, without a division. The
                // starting pair of -1 over 0 loses to the first positive correlation, because 0 >
                // -syy holds.
                if (num * denominator[1] > numerator[1] * syy) {
                    if (num * denominator[0] > numerator[0] * syy) {
                        numerator[1] = numerator[0];
                        denominator[1] = denominator[0];
                        best[1] = best[0];
                        numerator[0] = num;
                        denominator[0] = syy;
                        best[0] = i;
                    } else {
                        numerator[1] = num;
                        denominator[1] = syy;
                        best[1] = i;
                    }
                }
            }
            // Slides the energy window by one value. This also happens after the last lag, so y
            // must hold xc.size() + n values: 147 + 240 = 387 in the coarse search and 294 + 480 =
            // 774 in the fine one.
            syy += y[i + n] * y[i + n] - y[i] * y[i];
            syy = std::max(1.0f, syy);
        }
        return best;
    }

    // Tells which neighbour the true peak leans towards. For 0.2, 0.9 and 0.8, c - a is 0.6, more
    // than 0.7 * 0.7 = 0.49, so the result is 1.
    int interpolation_offset(float a, float m, float c)
    {
        if (c - a > 0.7f * (m - a))
            return 1;
        if (a - c > 0.7f * (m - c))
            return -1;
        return 0;
    }

}

// Reads y up to index n + out.size() - 2, so the caller must supply that much.
void cross_correlate(std::span<float const> x, std::span<float const> y, std::size_t n, std::span<float> out)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = inner(x.data(), y.data() + i, n);
}

std::uint32_t PitchTracker::find_period(std::span<float const, pitch_buffer_size> s)
{
    auto& d = m_half;
    // Half rate.
    d[0] = 0.5f * (0.5f * s[1] + s[0]);
    // Smooths with weights 1/4, 1/2, 1/4 before dropping every second sample, which limits
    // aliasing. The first value is set apart because it has no left neighbour.
    for (std::size_t k = 1; k < half_size; ++k)
        d[k] = 0.5f * (0.5f * (s[2 * k - 1] + s[2 * k + 1]) + s[2 * k]);

    // Whitening by a fourth-order LPC with a zero added at 0.8.
    std::array<float, 5> ac {};
    for (std::size_t k = 0; k < 5; ++k) {
        float sum = 0.0f;
        for (std::size_t i = k; i < half_size; ++i)
            sum += d[i] * d[i - k];
        ac[k] = sum;
    }
    // Slightly raising lag 0 acts as a noise floor that steadies the recursion, and the loop below
    // tapers the higher lags, by about 0.1% at lag 4.
    ac[0] *= 1.0001f;
    for (std::size_t k = 1; k < 5; ++k) {
        float const f = 0.008f * static_cast<float>(k);
        ac[k] -= ac[k] * f * f;
    }
    std::array<float, 4> lpc {};
    float error = ac[0];
    // For a silent buffer the coefficients stay 0, which avoids dividing by a zero error.
    if (ac[0] != 0.0f) {
        for (std::size_t i = 0; i < 4; ++i) {
            float rr = 0.0f;
            for (std::size_t j = 0; j < i; ++j)
                rr += lpc[j] * ac[i - j];
            rr += ac[i + 1];
            // Levinson-Durbin recursion: each pass adds one coefficient and then updates the
            // earlier ones in mirrored pairs. Both old values are saved first because each new
            // value needs them; a middle element pairs with itself.
            float const r = -rr / error;
            lpc[i] = r;
            for (std::size_t j = 0; j < (i + 1) / 2; ++j) {
                float const a = lpc[j];
                float const b = lpc[i - 1 - j];
                lpc[j] = a + r * b;
                lpc[i - 1 - j] = b + r * a;
            }
            error = error - r * r * error;
            if (error < 0.001f * ac[0])
                break;
        }
    }
    float factor = 0.9f;
    for (auto& value : lpc) {
        value *= factor;
        factor *= 0.9f;
    }
    // The product of the predictor polynomial and 1 + 0.8z^-1. Its leading 1 is not stored; the
    // filter loop supplies it by starting the sum at x.
    std::array<float, 5> const c { lpc[0] + 0.8f, lpc[1] + 0.8f * lpc[0], lpc[2] + 0.8f * lpc[1],
        lpc[3] + 0.8f * lpc[2], 0.8f * lpc[3] };
    std::array<float, 5> memory {};
    for (std::size_t n = 0; n < half_size; ++n) {
        float const x = d[n];
        float sum = x;
        for (std::size_t m = 0; m < 5; ++m)
            sum += c[m] * memory[m];
        // The history holds unfiltered inputs, which have to be kept apart because d is
        // overwritten in place.
        std::copy_backward(memory.begin(), memory.end() - 1, memory.end());
        memory[0] = x;
        d[n] = sum;
    }

    // Coarse search at quarter rate.
    auto& y4 = m_energies;
    for (std::size_t j = 0; j < 240; ++j)
        m_quarter_target[j] = d[half_max + 2 * j];
    for (std::size_t j = 0; j < 387; ++j)
        y4[j] = d[2 * j];
    auto xc = std::span(m_correlations);
    cross_correlate(m_quarter_target, std::span<float const>(y4.data(), 387), 240, xc.first(coarse_lags));
    auto const coarse = best_two(xc.first(coarse_lags), y4.data(), 240);

    // Fine search at half rate around the two coarse picks.
    float const* target = d.data() + half_max;
    for (std::size_t i = 0; i < fine_lags; ++i) {
        xc[i] = 0.0f;
        auto const near = [&](std::size_t pick) {
            // Coarse picks count in quarter-rate steps, so they are doubled here: pick 50 admits
            // 98 to 102. Entries elsewhere stay 0, which best_two ignores.
            return std::abs(static_cast<long>(i) - 2 * static_cast<long>(pick)) <= 2;
        };
        if (!near(coarse[0]) && !near(coarse[1]))
            continue;
        xc[i] = std::max(-1.0f, inner(target, d.data() + i, half_frame));
    }
    auto const b = best_two(xc, d.data(), half_frame)[0];
    int offset = 0;
    if (b >= 1 && b <= fine_lags - 2)
        offset = interpolation_offset(xc[b - 1], xc[b], xc[b + 1]);
    // This counts full-rate samples from the start of the buffer, so the period is max_period
    // minus it. With b = 100 and offset 1 it is 199, and t0 becomes (768 - 199) / 2 = 284.
    long const lag = 2 * static_cast<long>(b) - offset;
    long t0 = (static_cast<long>(max_period) - lag) / 2;
    // The last refinement also reads lag t + 1, so a limit of 383 keeps x - 384 at the first value
    // of the buffer.
    t0 = std::min<long>(t0, half_max - 1);

    // Period doubling, at half rate over the newest 480 values.
    float const* x = target;
    float const xx = inner(x, x, half_frame);
    float const xy = inner(x, x - t0, half_frame);
    auto& energy = m_energies;
    energy[0] = xx;
    float yy = xx;
    for (std::size_t i = 1; i <= half_max; ++i) {
        // Moves the window one value into the past, adding the value that enters and removing the
        // one that leaves, so that energy[i] belongs to lag i. The coarse search's data in this
        // array is no longer needed.
        yy = yy + x[-static_cast<long>(i)] * x[-static_cast<long>(i)] - x[half_frame - i] * x[half_frame - i];
        energy[i] = std::max(0.0f, yy);
    }
    float const g0 = xy / std::sqrt(1.0f + xx * energy[static_cast<std::size_t>(t0)]);
    long t = t0;
    float g = g0;
    float best_xy = xy;
    float best_yy = energy[static_cast<std::size_t>(t0)];
    constexpr std::array<long, 16> second_check { 0, 0, 3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2 };
    long const previous = static_cast<long>(m_last_period / 2);
    for (long k = 2; k <= 15; ++k) {
        // t0 / k rounded to nearest. A true period also correlates at a second multiple, t1b: for
        // t0 = 300 and k = 3 the lags are 100 and 200. For k = 2 it is one and a half times t0, or
        // t0 itself if that would exceed half_max.
        long const t1 = (2 * t0 + k) / (2 * k);
        if (t1 < static_cast<long>(min_period / 2))
            break;
        long t1b;
        if (k == 2)
            t1b = t0 + t1 > static_cast<long>(half_max) ? t0 : t0 + t1;
        else
            t1b = (2 * second_check[static_cast<std::size_t>(k)] * t0 + k) / (2 * k);
        float const xy1 = 0.5f * (inner(x, x - t1, half_frame) + inner(x, x - t1b, half_frame));
        float const yy1 = 0.5f * (energy[static_cast<std::size_t>(t1)] + energy[static_cast<std::size_t>(t1b)]);
        float const g1 = xy1 / std::sqrt(1.0f + xx * yy1);
        float cont = 0.0f;
        if (std::abs(t1 - previous) <= 1)
            cont = m_last_gain;
        else if (std::abs(t1 - previous) == 2 && 5 * k * k < t0)
            cont = 0.5f * m_last_gain;
        // Closeness to the previous period lowers the bar. With g0 = 0.8 and t1 at least 90 the
        // threshold is 0.56, but a carried gain of 0.5 brings it down to the floor of 0.3. Later
        // passes overwrite earlier ones, so the shortest lag that qualifies wins.
        float const threshold = t1 < 90 ? std::max(0.4f, 0.85f * g0 - cont) : std::max(0.3f, 0.7f * g0 - cont);
        if (g1 > threshold) {
            best_xy = xy1;
            best_yy = yy1;
            t = t1;
            g = g1;
        }
    }
    best_xy = std::max(0.0f, best_xy);
    float gain = best_yy <= best_xy ? 1.0f : best_xy / (best_yy + 1.0f);
    std::array<float, 3> r {};
    for (long k = 0; k < 3; ++k)
        r[static_cast<std::size_t>(k)] = inner(x, x - (t + k - 1), half_frame);
    int const refine = interpolation_offset(r[0], r[1], r[2]);
    gain = std::min(gain, g);

    auto const period = static_cast<std::uint32_t>(std::max<long>(2 * t + refine, min_period));
    m_last_period = period;
    m_last_gain = gain;
    return period;
}

}
