/*
 * Turns a findings bundle into one Markdown string. The renderer sorts pointers to the findings,
 * cuts the sorted list into per-path groups, derives one table row per path, and then appends the
 * sections in a fixed order to a single output string. Pointers, spans and path keys refer back to
 * the caller's bundle and to the local sorted vector, so both must stay alive and unchanged until
 * the text is built. The table and the detail section draw on the same groups, which keeps their
 * paths in the same order.
 */
#include "internal/markdown/markdown.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "internal/policy/policy.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::markdown {
namespace {

using findings::Finding;
using findings::FindingsBundle;

// Lower ranks sort first: "critical" is 0, "low" 3.
std::optional<int> severityRank(std::string_view lowered) {
  const std::optional<int> rank = policy::Rank(lowered);
  if (!rank) return std::nullopt;
  // Turns a rank that grows with severity into a key that shrinks with it: with four severities,
  // rank 4 becomes 0 and rank 1 becomes 3. severityNotes also uses the result as an array index,
  // so it has to stay between 0 and size - 1.
  return static_cast<int>(policy::kSeverities.size()) - *rank;
}

// A finding with its severity rank looked up once, not on every comparison.
struct RankedFinding {
  // Borrowed from the bundle's vector, so sorting moves these small records and leaves the
  // findings where they are.
  const Finding* finding;
  std::optional<int> rank;
};

bool findingLess(const RankedFinding& a, const RankedFinding& b) {
  const Finding& x = *a.finding;
  const Finding& y = *b.finding;
  if (x.Path != y.Path) return x.Path < y.Path;
  if (x.StartLine != y.StartLine) return x.StartLine < y.StartLine;
  if (x.EndLine != y.EndLine) return x.EndLine < y.EndLine;
  // A severity outside the table does not order its finding either way.
  if (a.rank && b.rank && *a.rank != *b.rank) return *a.rank < *b.rank;
  if (x.RuleID != y.RuleID) return x.RuleID < y.RuleID;
  return x.Message < y.Message;
}

// Stable, so findings equal in every key keep their bundle order and the
// summary reads the same on every run.
std::vector<const Finding*> sortFindings(const std::vector<Finding>& all) {
  std::vector<RankedFinding> ranked;
  ranked.reserve(all.size());
  for (const Finding& finding : all) {
    ranked.push_back({&finding, severityRank(text::ToLower(finding.Severity))});
  }
  std::stable_sort(ranked.begin(), ranked.end(), findingLess);
  std::vector<const Finding*> sorted;
  sorted.reserve(ranked.size());
  for (const RankedFinding& entry : ranked) sorted.push_back(entry.finding);
  return sorted;
}

size_t countBlocking(std::span<const Finding* const> sorted) {
  return static_cast<size_t>(
      std::count_if(sorted.begin(), sorted.end(), [](const Finding* finding) { return finding->Blocking; }));
}

using Group = std::span<const Finding* const>;

// The sorted order puts each path's findings next to each other, in
// ascending path order, so a group is one run of the sorted list.
std::map<std::string_view, Group> groupByPath(std::span<const Finding* const> sorted) {
  // The keys view Path strings inside the findings and the groups view the caller's array, so
  // neither may be moved or freed while the map is in use.
  std::map<std::string_view, Group> groups;
  size_t begin = 0;
  while (begin < sorted.size()) {
    // Starting one past begin gives each run at least one finding, so the outer loop always
    // advances. Paths a, a, b produce the runs [0, 2) and [2, 3).
    size_t end = begin + 1;
    while (end < sorted.size() && sorted[end]->Path == sorted[begin]->Path) ++end;
    groups.emplace(sorted[begin]->Path, sorted.subspan(begin, end - begin));
    begin = end;
  }
  return groups;
}

// Joins the bundle's file list with the paths that findings name, so a finding on an unlisted file
// still gets a row. The set folds duplicates and yields the paths in ascending order.
std::set<std::string> reviewedPaths(const FindingsBundle& bundle, const std::map<std::string_view, Group>& groups) {
  std::set<std::string> paths;
  for (const findings::ReviewedFile& file : bundle.Files) {
    std::string path = text::TrimSpace(file.Path);
    if (!path.empty()) paths.insert(std::move(path));
  }
  // These go in exactly as the group keys spell them, since feedbackRows finds a group by that
  // same string.
  for (const auto& [path, group] : groups) paths.emplace(path);
  return paths;
}

// Counts findings per severity, indexed by severityRank. Three high findings and one low give the
// counts {0, 3, 0, 1} and the text "high: 3, low: 1".
std::string severityNotes(Group group) {
  std::array<size_t, policy::kSeverities.size()> counts{};
  for (const Finding* finding : group) {
    if (const auto rank = severityRank(text::ToLower(text::TrimSpaceView(finding->Severity)))) ++counts[*rank];
  }
  std::string notes;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    if (!notes.empty()) notes += ", ";
    // counts[i] belongs to the severity of rank size - i, most severe first.
    fmt::format_to(std::back_inserter(notes), "{}: {}", policy::kSeverities[counts.size() - 1 - i], counts[i]);
  }
  // Reached when no finding in the group has a known severity. In a mixed group only the known
  // severities are listed.
  if (notes.empty()) notes = fmt::format("{} finding(s).", group.size());
  return notes;
}

struct feedbackRow {
  std::string Path;
  std::string Status;
  std::string Notes;
};

// A path without a group has no findings and passes. One blocking finding is enough to mark the
// whole file as blocked, whatever its severity.
std::vector<feedbackRow> feedbackRows(const FindingsBundle& bundle, const std::map<std::string_view, Group>& groups) {
  std::vector<feedbackRow> rows;
  for (const std::string& path : reviewedPaths(bundle, groups)) {
    const auto group = groups.find(path);
    if (group == groups.end()) {
      rows.push_back({path, "Passed", "No actionable findings."});
      continue;
    }
    const bool blocked = countBlocking(group->second) > 0;
    rows.push_back({path, blocked ? "Blocked" : "Needs attention", severityNotes(group->second)});
  }
  return rows;
}

std::vector<std::string> changeSummaryItems(const FindingsBundle& bundle) {
  std::vector<std::string> items;
  for (const std::string& line : bundle.ChangeSummary) {
    std::string item = text::TrimSpace(line);
    if (!item.empty()) items.push_back(std::move(item));
  }
  // The bundle's own lines win as long as one of them has text; the file list is consulted only
  // when all are blank or absent. The result may still be empty, which writeChangeOverview
  // handles.
  if (items.empty()) items = findings::SemanticChangeSummary(bundle.Files);
  return items;
}

void writeChangeOverview(std::string& out, const FindingsBundle& bundle) {
  out += "## Summary of Changes\n\n";
  const std::vector<std::string> items = changeSummaryItems(bundle);
  if (items.empty()) {
    out += "Kavenor could not generate a semantic change overview from the reviewed diff.\n\n";
    return;
  }
  for (const std::string& item : items) fmt::format_to(std::back_inserter(out), "- {}\n", item);
  out += "\n";
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// The counts are passed in so that they agree with the table and the result sentence. row_count
// includes paths known only from findings, so it can be larger than the bundle's file list.
void writeMetadata(std::string& out, const SummaryOptions& options, const FindingsBundle& bundle, size_t row_count,
                   size_t finding_count, size_t blocking_count) {
  // The iterator refers to the string and not to a position in it, so direct appends to out can be
  // mixed with formatted ones and the text stays in order.
  auto sink = std::back_inserter(out);
  out += "## Review Metadata\n\n";
  fmt::format_to(sink, "- Review ID: {}\n- Base: {}\n- Head: {}\n", bundle.ReviewID, bundle.BaseSHA, bundle.HeadSHA);
  fmt::format_to(sink, "- Reviewed files: {}\n- Findings: {}\n- Blocking findings: {}\n", row_count, finding_count,
                 blocking_count);
  if (const std::string profile = text::TrimSpace(options.FeedbackProfile); !profile.empty()) {
    fmt::format_to(sink, "- Feedback profile: {}\n", profile);
  }
  if (!options.PublishSurfaces.empty()) {
    fmt::format_to(sink, "- Publish surfaces: {}\n", join(options.PublishSurfaces, ", "));
  }
  if (!bundle.Language.empty()) fmt::format_to(sink, "- Language: {}\n", bundle.Language);
  if (!bundle.ReviewChecks.empty()) fmt::format_to(sink, "- Review checks: {}\n", join(bundle.ReviewChecks, ", "));
  out += "\n";
}

// A line break would end the table row and a bare "|" would split a cell.
std::string escapeTable(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;  // CRLF is one break
    if (c == '\n' || c == '\r') {
      escaped += ' ';
    } else if (c == '|') {
      escaped += "\\|";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// An end of zero or less counts as absent: (7, 0) and (7, 7) both give "L7", while (7, 9) gives
// "L7-L9". The two numbers are not reordered, so (9, 7) gives "L9-L7".
std::string lineRange(int64_t start, int64_t end) {
  if (end <= 0 || end == start) return fmt::format("L{}", start);
  return fmt::format("L{}-L{}", start, end);
}

// Blankness is judged on the trimmed text, but the chosen string is returned untrimmed. The result
// is a reference to an argument or to the static empty string, so the arguments must outlive its
// use.
const std::string& firstNonEmpty(const std::string& first, const std::string& second) {
  static const std::string kEmpty;
  if (!text::TrimSpaceView(first).empty()) return first;
  if (!text::TrimSpaceView(second).empty()) return second;
  return kEmpty;
}

void writeFinding(std::string& out, const Finding& finding) {
  auto sink = std::back_inserter(out);
  fmt::format_to(sink, "- **[{}][{}]**", text::ToLower(finding.Severity), finding.RuleID);
  if (finding.StartLine > 0) fmt::format_to(sink, " `{}`", lineRange(finding.StartLine, finding.EndLine));
  fmt::format_to(sink, ": {}\n", firstNonEmpty(finding.Message, finding.Title));
  if (!finding.Evidence.empty()) fmt::format_to(sink, "  - Evidence: {}\n", finding.Evidence);
  if (!finding.Suggestion.empty()) fmt::format_to(sink, "  - Suggestion: {}\n", finding.Suggestion);
  fmt::format_to(sink, "  - Confidence: {:.2f}\n", finding.Confidence);
}

}  // namespace

// The order of the locals matters: groups holds spans into sorted, and rows is built from groups.
// The rows own their strings.
std::string RenderSummaryWithOptions(const SummaryOptions& options, const FindingsBundle& bundle) {
  const std::vector<const Finding*> sorted = sortFindings(bundle.Findings);
  const size_t finding_count = sorted.size();
  const size_t blocking_count = countBlocking(sorted);
  const std::map<std::string_view, Group> groups = groupByPath(sorted);
  const std::vector<feedbackRow> rows = feedbackRows(bundle, groups);

  std::string out = "# Kavenor Review Summary\n\n";
  auto sink = std::back_inserter(out);
  if (!options.HideChangeOverview) writeChangeOverview(out, bundle);

  out += "## Review Result\n\n";
  if (finding_count > 0) {
    fmt::format_to(sink, "Kavenor found {} actionable finding(s)", finding_count);
    if (blocking_count > 0) fmt::format_to(sink, ", including {} blocking finding(s)", blocking_count);
    out += ".\n\n";
  } else {
    out += "Kavenor found no actionable issues in the reviewed diff.\n\n";
  }

  if (options.IncludeMetadata) writeMetadata(out, options, bundle, rows.size(), finding_count, blocking_count);

  out += "## Feedback on Files\n\n";
  // Every finding's path yields a row, so no rows also means no findings, and returning here drops
  // no details.
  if (rows.empty()) {
    out += "No reviewable files were recorded.\n";
    return out;
  }
  out += "| File | Status | Notes |\n| --- | --- | --- |\n";
  for (const feedbackRow& row : rows) {
    fmt::format_to(sink, "| `{}` | {} | {} |\n", escapeTable(row.Path), row.Status, escapeTable(row.Notes));
  }
  out += "\n";

  if (finding_count == 0) return out;
  out += "## Detailed Comments\n\n";
  for (const auto& [path, group] : groups) {
    fmt::format_to(sink, "### {}\n\n", path);
    for (const Finding* finding : group) writeFinding(out, *finding);
    out += "\n";
  }
  return out;
}

std::string RenderSummary(const FindingsBundle& bundle) { return RenderSummaryWithOptions(SummaryOptions{}, bundle); }

}  // namespace kavenor::markdown
