// Findings shaped like real agent output (escaped characters, non-ASCII
// text, optional suggestions) for the benchmarks that write or render
// bundles. Header-only, like bench/common/timing.hpp.
#pragma once

#include <string>

#include <fmt/format.h>

#include "internal/findings/findings.hpp"

namespace kavenor::bench {

inline findings::Finding SyntheticFinding(int i, std::string category, std::string path, int64_t start_line) {
  static const char* const kSeverities[] = {"low", "medium", "high", "critical"};
  findings::Finding f;
  f.RuleID = fmt::format("{}.rule-{}", category, i % 97);
  f.Category = std::move(category);
  f.Severity = kSeverities[i % 4];
  f.Confidence = (i % 100) / 100.0;
  f.Path = std::move(path);
  f.StartLine = start_line;
  f.EndLine = f.StartLine + i % 7;
  f.Title = fmt::format("Possible nil dereference in handler #{}", i);
  f.Message = fmt::format(
      "The value returned by lookup() may be nil when the key is missing; the code dereferences it "
      "without a check, which panics for requests with <unknown> keys & empty bodies (case {}).",
      i);
  f.Evidence = fmt::format("if v := cache[key]; v.ready {{\n\treturn v.data // line {}\n}}", f.StartLine);
  if (i % 3 == 0) f.Suggestion = "Check the value for nil before using it — «guard» first.";
  f.Blocking = i % 4 == 3;
  f.Provider = "codex";
  return f;
}

}  // namespace kavenor::bench
