#pragma once
// What the benchmarks measure with: the median of a series and the CPU time of this thread.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ivbk::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds of CPU this thread has used; other load on the machine does not inflate it.
inline double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace ivbk::bench
