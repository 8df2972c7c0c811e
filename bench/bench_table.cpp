/*
 * Formats benchmark figures and prints them as Markdown table rows.
 */
#include "bench/bench_table.h"

#include <algorithm>
#include <cstdio>

namespace relvaro::bench {

// The vector is taken by value, so sorting leaves the caller's copy untouched. An even count
// averages the middle two: {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string formatSeconds(double s) {
    char text[32];
    if (s >= 1)
        std::snprintf(text, sizeof text, "%.2f s", s);
    else if (s >= 1e-3)
        std::snprintf(text, sizeof text, "%.1f ms", s * 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f µs", s * 1e6);
    return text;
}

void row(const std::string& figure, const std::string& measured, const std::string& reference, double ratio,
         const char* ratioUnit, const std::string& target, bool met) {
    std::printf("| %s | %s | %s | %.2f%s | %s | %s |\n", figure.c_str(), measured.c_str(), reference.c_str(), ratio,
                ratioUnit, target.c_str(), met ? "met" : "**missed**");
    // Flushed so each row appears as soon as it is measured, even when stdout is piped.
    std::fflush(stdout);
}

}  // namespace relvaro::bench
