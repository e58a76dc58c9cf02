// Severity ranking and per-finding decisions: block, warn, suppress or
// report. The review engine uses only the block threshold; suppression rules
// and warn severities are part of the decision model nonetheless.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"

namespace kavenor::policy {

// "low", "medium", "high" or "critical"; other texts have no rank.
using Severity = std::string;

struct Finding {
  std::string RuleID;
  policy::Severity Severity;
  double Confidence = 0;
  std::string Path;
};

struct FindingDecision {
  std::string Path;
  std::string RuleID;
  std::string Action;
  std::string Reason;
  policy::Severity Severity;
  double Confidence = 0;
};

struct SuppressionRule {
  std::string PathGlob;
  std::string RuleID;  // empty matches any rule
};

inline constexpr std::string_view kActionSuppress = "suppress";
inline constexpr std::string_view kActionBlock = "block";
inline constexpr std::string_view kActionWarn = "warn";
inline constexpr std::string_view kActionReport = "report";

// The severities, lowest first: a severity's rank is its position plus one.
inline constexpr std::array<std::string_view, 4> kSeverities = {"low", "medium", "high", "critical"};

// Rank 1..4 of a known severity; no value otherwise. Exact, case-sensitive.
constexpr std::optional<int> Rank(std::string_view severity) {
  for (size_t i = 0; i < kSeverities.size(); ++i) {
    if (kSeverities[i] == severity) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// Accepts exactly one of the four severities, unchanged.
errors::Result<Severity> ParseSeverity(std::string_view text);

// The action ApplyPolicy decides for one finding, without building its
// decision record: the first of suppress, block, warn and report that
// applies.
std::string_view DecideAction(const Severity& block_on, const std::vector<Severity>& warn,
                              const std::vector<SuppressionRule>& rules, std::string_view rule_id,
                              std::string_view severity, std::string_view path);

std::vector<FindingDecision> ApplyPolicy(const Severity& block_on, const std::vector<Severity>& warn,
                                         const std::vector<SuppressionRule>& rules,
                                         const std::vector<Finding>& findings);

// Path glob over "/"-separated segments: "**" spans whole segments, each
// other segment is a wildcard pattern ("*", "?", "[a-z]", "[^...]").
bool matchPathGlob(std::string_view glob, std::string_view path);

}  // namespace kavenor::policy
