// Figures of a benchmark's samples.
#pragma once

#include <algorithm>
#include <vector>

namespace lumovane::bench {

// The middle sample; the mean of the two middle ones for an even count; 0
// for none.
inline double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t mid = samples.size() / 2;
    return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

inline double mean(const std::vector<double>& samples) {
    double sum = 0;
    for (double sample : samples) sum += sample;
    return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
}

}  // namespace lumovane::bench
