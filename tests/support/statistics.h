// Summaries of repeated measurements, for the tests and the benchmarks alike (header only, so
// that a benchmark that links none of the test support can use it).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace testing_support {

// The middle value (the upper one of an even count) of the measurements that were made: a
// NaN stands for one that failed and is left out. NaN when none was made.
inline double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double x) { return std::isnan(x); }), values.end());
  if (values.empty())
    return NAN;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace testing_support
