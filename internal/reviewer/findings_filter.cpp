// What happens to the agent's findings: validation against the chunk,
// de-duplication, ordering and blocking.
#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_set>

#include "internal/policy/policy.hpp"
#include "internal/reviewer/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {
namespace {

constexpr std::array<std::string_view, 7> kCategories = {
    "security", "correctness", "reliability", "performance", "maintainability", "testing", "style",
};
constexpr std::array<std::string_view, 4> kSeverities = {"low", "medium", "high", "critical"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

std::string Normalized(std::string_view value) { return text::ToLower(text::TrimSpaceView(value)); }

bool Covered(const std::vector<ChunkSpan>& spans, int64_t start, int64_t end) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const ChunkSpan& span) { return span.Start <= start && end <= span.End; });
}

}  // namespace

std::optional<findings::Finding> normalizeChunkFinding(const ChunkFinding& finding, const SpansByPath& spans,
                                                       std::string_view provider) {
  std::string category = Normalized(finding.Category);
  if (!OneOf(kCategories, category)) return std::nullopt;
  std::string severity = Normalized(finding.Severity);
  if (!OneOf(kSeverities, severity)) return std::nullopt;
  // The rule id keeps its case: "Security.x" is not a security rule.
  std::string rule_id = text::TrimSpace(finding.RuleID);
  if (rule_id.empty() || !rule_id.starts_with(category + ".")) return std::nullopt;

  std::string path = text::TrimSpace(finding.Path);
  std::string title = text::TrimSpace(finding.Title);
  std::string message = text::TrimSpace(finding.Message);
  std::string evidence = text::TrimSpace(finding.Evidence);
  if (path.empty() || title.empty() || message.empty() || evidence.empty()) return std::nullopt;

  // Written as a positive test so that NaN fails it.
  if (!(finding.Confidence >= 0 && finding.Confidence <= 1)) return std::nullopt;
  if (finding.StartLine < 1 || finding.EndLine < 1 || finding.EndLine < finding.StartLine) return std::nullopt;

  // Only lines the agent was shown can be reported.
  const auto file = spans.find(path);
  if (file == spans.end() || !Covered(file->second, finding.StartLine, finding.EndLine)) return std::nullopt;

  findings::Finding accepted;
  accepted.RuleID = std::move(rule_id);
  accepted.Category = std::move(category);
  accepted.Severity = std::move(severity);
  accepted.Confidence = finding.Confidence;
  accepted.Path = std::move(path);
  accepted.StartLine = finding.StartLine;
  accepted.EndLine = finding.EndLine;
  accepted.Title = std::move(title);
  accepted.Message = std::move(message);
  accepted.Evidence = std::move(evidence);
  accepted.Suggestion = text::TrimSpace(finding.Suggestion);
  accepted.Provider = std::string(provider);
  return accepted;
}

std::vector<findings::Finding> validateChunkFindings(const std::vector<ChunkFinding>& chunk_findings,
                                                     const std::vector<ChunkFile>& files, std::string_view provider,
                                                     const CategorySet& categories) {
  std::vector<findings::Finding> accepted;
  if (chunk_findings.empty()) return accepted;
  SpansByPath spans;
  for (const ChunkFile& file : files) spans[file.Path] = file.Spans;
  for (const ChunkFinding& finding : chunk_findings) {
    auto normalized = normalizeChunkFinding(finding, spans, provider);
    if (normalized && categories.contains(normalized->Category)) accepted.push_back(std::move(*normalized));
  }
  return accepted;
}

std::vector<findings::Finding> dedupeAndSortFindings(std::vector<findings::Finding> found, std::string_view repo,
                                                     std::string_view review_id, std::string_view head_sha) {
  std::vector<findings::Finding> kept;
  kept.reserve(found.size());
  std::unordered_set<std::string> seen;
  seen.reserve(found.size());
  for (findings::Finding& finding : found) {
    // The review id is part of the fingerprint, so it is set first.
    finding.ReviewID = std::string(review_id);
    if (seen.insert(findings::Fingerprint(repo, head_sha, finding)).second) kept.push_back(std::move(finding));
  }
  const auto key = [](const findings::Finding& f) {
    return std::tie(f.Path, f.StartLine, f.EndLine, f.RuleID, f.Message, f.Evidence);
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const findings::Finding& a, const findings::Finding& b) { return key(a) < key(b); });
  return kept;
}

errors::Status applyBlockingPolicy(findings::FindingsBundle& bundle, std::string_view block_on) {
  auto threshold = policy::ParseSeverity(Normalized(block_on));
  if (!threshold) return errors::Fail(threshold.error());
  std::vector<policy::Finding> inputs;
  inputs.reserve(bundle.Findings.size());
  for (const findings::Finding& finding : bundle.Findings) {
    auto severity = policy::ParseSeverity(finding.Severity);
    if (!severity) return errors::Fail(severity.error());
    inputs.push_back(policy::Finding{
        .RuleID = finding.RuleID, .Severity = *severity, .Confidence = finding.Confidence, .Path = finding.Path});
  }
  const auto decisions = policy::ApplyPolicy(*threshold, {}, {}, inputs);
  for (size_t i = 0; i < decisions.size(); ++i) {
    bundle.Findings[i].Blocking = decisions[i].Action == policy::kActionBlock;
  }
  return {};
}

}  // namespace kavenor::reviewer
