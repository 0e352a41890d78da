// The middle of a run's timings: the mean of the two middle values for an even count, 0 for none.
#pragma once

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const auto middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
