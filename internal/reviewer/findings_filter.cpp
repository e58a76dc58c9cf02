// What happens to the agent's findings: validation against the chunk,
// de-duplication, ordering and blocking.
#include <algorithm>
#include <array>
#include <compare>
#include <tuple>
#include <unordered_map>

#include "internal/policy/policy.hpp"
#include "internal/reviewer/internal.hpp"
#include "pkg/parallel/parallel.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {
namespace {

// Fewer findings than this per thread are worked on by the calling thread.
constexpr size_t kFindingsPerThread = 2048;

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

struct IdentityHash {
  size_t hash;
  size_t position;
};

// Whether each finding repeats the identity of one before it. Only findings
// whose identity hashes agree have their texts compared.
std::vector<bool> markLaterDuplicates(std::vector<IdentityHash> hashes, const std::vector<findings::Finding>& found) {
  std::vector<bool> duplicate(found.size(), false);
  std::sort(hashes.begin(), hashes.end(), [](const IdentityHash& a, const IdentityHash& b) {
    return std::tie(a.hash, a.position) < std::tie(b.hash, b.position);
  });
  const auto identity_of = [&](size_t position) {
    std::string identity;
    findings::AppendFingerprintIdentity(identity, found[position]);
    return identity;
  };
  for (size_t run = 0; run < hashes.size();) {
    size_t run_end = run + 1;
    while (run_end < hashes.size() && hashes[run_end].hash == hashes[run].hash) ++run_end;
    if (run_end - run > 1) {
      // In order of position, so the first of each identity is kept.
      std::vector<std::pair<std::string, size_t>> firsts;
      for (size_t i = run; i < run_end; ++i) {
        std::string identity = identity_of(hashes[i].position);
        const bool repeated = std::any_of(firsts.begin(), firsts.end(),
                                          [&](const auto& first) { return first.first == identity; });
        if (repeated) {
          duplicate[hashes[i].position] = true;
        } else {
          firsts.emplace_back(std::move(identity), hashes[i].position);
        }
      }
    }
    run = run_end;
  }
  return duplicate;
}

}  // namespace

ShownFiles shownFiles(const std::vector<ChunkFile>& files) {
  ShownFiles shown;
  for (const ChunkFile& file : files) {
    std::string name = text::ValidUTF8(file.Path) ? file.Path : text::SanitizeUTF8(file.Path);
    auto [entry, added] = shown.emplace(std::move(name), &file);
    if (!added && entry->second != nullptr && entry->second->Path != file.Path) entry->second = nullptr;
  }
  return shown;
}

std::optional<findings::Finding> normalizeChunkFinding(ChunkFinding finding, const ShownFiles& shown,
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

  // Only lines the agent was shown can be reported. A name is matched as
  // given first: " lead.h" is a file of its own.
  auto file = shown.find(finding.Path);
  if (file == shown.end()) file = shown.find(path);
  if (file == shown.end() || file->second == nullptr ||
      !Covered(file->second->Spans, finding.StartLine, finding.EndLine)) {
    return std::nullopt;
  }

  findings::Finding accepted;
  accepted.RuleID = Take(finding.RuleID, rule_id);
  accepted.Category = std::move(category);
  accepted.Severity = std::move(severity);
  accepted.Confidence = finding.Confidence;
  accepted.Path = file->second->Path;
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
  const ShownFiles shown = shownFiles(files);
  accepted.reserve(chunk_findings.size());
  for (ChunkFinding& finding : chunk_findings) {
    auto normalized = normalizeChunkFinding(std::move(finding), shown, provider);
    if (normalized && categories.contains(normalized->Category)) accepted.push_back(std::move(*normalized));
  }
  return accepted;
}

std::vector<findings::Finding> dedupeAndSortFindings(std::vector<findings::Finding> found,
                                                     std::string_view review_id) {
  // Findings with equal fingerprints have equal identity texts, so the
  // duplicates are found without a digest; WriteBundle then computes the
  // fingerprint of each kept finding once, as its id. The identities are
  // hashed on a few threads, each finding on its own; equal hashes are then
  // confirmed by comparing the texts.
  const size_t count = found.size();
  std::vector<IdentityHash> hashes(count);
  parallel::ForRanges(count, parallel::ThreadsFor(count, kFindingsPerThread), [&](size_t begin, size_t end) {
    std::string identity;
    for (size_t position = begin; position < end; ++position) {
      findings::Finding& finding = found[position];
      // The review id is part of the fingerprint, so it is set first.
      finding.ReviewID.assign(review_id);
      identity.clear();
      findings::AppendFingerprintIdentity(identity, finding);
      hashes[position] = {std::hash<std::string_view>()(identity), position};
    }
  });
  const std::vector<bool> duplicate = markLaterDuplicates(std::move(hashes), found);
  std::vector<size_t> kept;  // positions in found, first of each fingerprint
  kept.reserve(count);
  for (size_t position = 0; position < count; ++position) {
    if (!duplicate[position]) kept.push_back(position);
  }

  // The sort runs over small records held together: a path's rank among the
  // distinct paths and the two lines decide most comparisons without
  // touching the findings themselves, which lie scattered in memory. Ties
  // fall back to the texts, compared three-way so each is looked at once.
  std::unordered_map<std::string_view, uint32_t> path_ranks;
  for (size_t position : kept) path_ranks.emplace(found[position].Path, 0);
  std::vector<std::string_view> paths;
  paths.reserve(path_ranks.size());
  for (const auto& entry : path_ranks) paths.push_back(entry.first);
  std::sort(paths.begin(), paths.end());
  for (size_t rank = 0; rank < paths.size(); ++rank) path_ranks[paths[rank]] = static_cast<uint32_t>(rank);

  struct SortKey {
    uint32_t path_rank;
    int64_t start_line;
    int64_t end_line;
    size_t position;
  };
  std::vector<SortKey> keys;
  keys.reserve(kept.size());
  for (size_t position : kept) {
    const findings::Finding& finding = found[position];
    keys.push_back({path_ranks[finding.Path], finding.StartLine, finding.EndLine, position});
  }
  const auto texts = [](const findings::Finding& f) { return std::tie(f.RuleID, f.Message, f.Evidence); };
  // No two kept findings agree on every key (they would share a
  // fingerprint), so the order is total.
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (const auto lines = std::tie(a.path_rank, a.start_line, a.end_line) <=>
                           std::tie(b.path_rank, b.start_line, b.end_line);
        lines != 0) {
      return lines < 0;
    }
    return (texts(found[a.position]) <=> texts(found[b.position])) < 0;
  });
  std::vector<findings::Finding> sorted;
  sorted.reserve(keys.size());
  for (const SortKey& key : keys) sorted.push_back(std::move(found[key.position]));
  return sorted;
}

errors::Result<policy::Severity> blockOnThreshold(std::string_view block_on) {
  return policy::ParseSeverity(Normalized(block_on));
}

errors::Status applyBlockingPolicy(findings::FindingsBundle& bundle, std::string_view block_on) {
  auto threshold = blockOnThreshold(block_on);
  if (!threshold) return errors::Fail(threshold.error());
  // Every severity is checked before any finding is marked.
  for (const findings::Finding& finding : bundle.Findings) {
    if (auto severity = policy::ParseSeverity(finding.Severity); !severity) return errors::Fail(severity.error());
  }
  for (findings::Finding& finding : bundle.Findings) {
    const std::string_view action = policy::DecideAction(*threshold, {}, {}, finding.RuleID, finding.Severity, finding.Path);
    finding.Blocking = action == policy::kActionBlock;
  }
  return {};
}

}  // namespace kavenor::reviewer
