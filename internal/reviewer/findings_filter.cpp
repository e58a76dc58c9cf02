// What happens to the agent's findings: validation against the chunk,
// de-duplication, ordering and blocking.
#include <algorithm>
#include <array>
#include <compare>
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

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

std::string Normalized(std::string_view value) { return text::ToLower(text::TrimSpaceView(value)); }

// The trimmed part of owner, which must view into owner.
std::string Take(std::string& owner, std::string_view trimmed) {
  if (trimmed.size() == owner.size()) return std::move(owner);
  return std::string(trimmed);
}

// "<category>.<slug>", compared case-sensitively.
bool RuleOfCategory(std::string_view rule_id, std::string_view category) {
  return rule_id.size() > category.size() && rule_id.starts_with(category) && rule_id[category.size()] == '.';
}

bool Covered(const std::vector<ChunkSpan>& spans, int64_t start, int64_t end) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const ChunkSpan& span) { return span.Start <= start && end <= span.End; });
}

}  // namespace

std::optional<findings::Finding> normalizeChunkFinding(ChunkFinding finding, const SpansByPath& spans,
                                                       std::string_view provider) {
  // Everything is checked on views first; the texts of a kept finding are
  // then moved rather than copied when they need no trimming.
  std::string category = Normalized(finding.Category);
  if (!OneOf(kCategories, category)) return std::nullopt;
  std::string severity = Normalized(finding.Severity);
  if (!policy::Rank(severity)) return std::nullopt;
  // The rule id keeps its case: "Security.x" is not a security rule.
  const std::string_view rule_id = text::TrimSpaceView(finding.RuleID);
  if (!RuleOfCategory(rule_id, category)) return std::nullopt;

  const std::string_view path = text::TrimSpaceView(finding.Path);
  const std::string_view title = text::TrimSpaceView(finding.Title);
  const std::string_view message = text::TrimSpaceView(finding.Message);
  const std::string_view evidence = text::TrimSpaceView(finding.Evidence);
  if (path.empty() || title.empty() || message.empty() || evidence.empty()) return std::nullopt;

  // Written as a positive test so that NaN fails it.
  if (!(finding.Confidence >= 0 && finding.Confidence <= 1)) return std::nullopt;
  if (finding.StartLine < 1 || finding.EndLine < 1 || finding.EndLine < finding.StartLine) return std::nullopt;

  // Only lines the agent was shown can be reported.
  const auto file = spans.find(path);
  if (file == spans.end() || !Covered(file->second, finding.StartLine, finding.EndLine)) return std::nullopt;

  findings::Finding accepted;
  accepted.RuleID = Take(finding.RuleID, rule_id);
  accepted.Category = std::move(category);
  accepted.Severity = std::move(severity);
  accepted.Confidence = finding.Confidence;
  accepted.Path = Take(finding.Path, path);
  accepted.StartLine = finding.StartLine;
  accepted.EndLine = finding.EndLine;
  accepted.Title = Take(finding.Title, title);
  accepted.Message = Take(finding.Message, message);
  accepted.Evidence = Take(finding.Evidence, evidence);
  accepted.Suggestion = Take(finding.Suggestion, text::TrimSpaceView(finding.Suggestion));
  accepted.Provider = std::string(provider);
  return accepted;
}

std::vector<findings::Finding> validateChunkFindings(std::vector<ChunkFinding> chunk_findings,
                                                     const std::vector<ChunkFile>& files, std::string_view provider,
                                                     const CategorySet& categories) {
  std::vector<findings::Finding> accepted;
  if (chunk_findings.empty()) return accepted;
  SpansByPath spans;
  for (const ChunkFile& file : files) spans[file.Path] = file.Spans;
  for (ChunkFinding& finding : chunk_findings) {
    auto normalized = normalizeChunkFinding(std::move(finding), spans, provider);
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

  // Sorting positions rather than records spares moving every record
  // through the sort's buffer; each is moved once, into place.
  const auto key = [](const findings::Finding& f) {
    return std::tie(f.Path, f.StartLine, f.EndLine, f.RuleID, f.Message, f.Evidence);
  };
  std::vector<size_t> order(kept.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Three-way comparison looks at each text once rather than twice.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return (key(kept[a]) <=> key(kept[b])) < 0; });
  std::vector<findings::Finding> sorted;
  sorted.reserve(kept.size());
  for (size_t i : order) sorted.push_back(std::move(kept[i]));
  return sorted;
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
