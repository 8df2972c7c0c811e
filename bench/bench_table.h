// The rows of docs/PERFORMANCE.md's table, as the benchmarks print them.
#pragma once

#include <string>
#include <vector>

namespace relvaro::bench {

double median(std::vector<double> values);
// "1.23 s", "4.5 ms", "67.8 µs".
std::string formatSeconds(double seconds);
// One Markdown row: figure | measured | reference | ratio | target | met or **missed**.
void row(const std::string& figure, const std::string& measured, const std::string& reference, double ratio,
         const char* ratioUnit, const std::string& target, bool met);

}  // namespace relvaro::bench
