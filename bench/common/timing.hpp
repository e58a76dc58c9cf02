// Timing and failure checks shared by the benchmark programs. Header-only,
// like the rest of bench/common.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace kavenor::bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fastest of rounds runs of work, in milliseconds.
inline double BestOf(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    work();
    best = std::min(best, MillisecondsSince(start));
  }
  return best;
}

// Ends the program with the message on standard error: a benchmark that
// measured something else than it claims must not print figures.
[[noreturn]] inline void Die(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(1);
}

inline void Check(const errors::Status& status, std::string_view what) {
  if (!status) Die(std::string(what) + ": " + status.error().Text());
}

template <class T>
const T& Check(const errors::Result<T>& result, std::string_view what) {
  if (!result) Die(std::string(what) + ": " + result.error().Text());
  return *result;
}

}  // namespace kavenor::bench
