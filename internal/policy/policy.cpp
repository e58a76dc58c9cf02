/*
 * Decides what happens to a finding and matches path globs for the suppression rules. ApplyPolicy
 * asks DecideAction about each finding, which tests suppression first, through isSuppressed and
 * matchPathGlob, and then the block threshold and the warn list. matchPathGlob normalizes glob and
 * path, splits them into segments and rejects malformed classes; matchSegments then handles "**"
 * across segments and leaves the inside of one segment to MatchWildcard.
 */
#include "internal/policy/policy.hpp"

#include <algorithm>

#include "pkg/text/text.hpp"

namespace kavenor::policy {
namespace {

std::string NormalizeSlashes(std::string_view s) {
  std::string out = text::TrimSpace(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Slashes at either end are dropped, but a doubled inner slash yields an empty segment: "/src/"
// gives "src", while "a//b" gives "a", "" and "b". The segments are views into the caller's
// string, which must outlive them.
std::vector<std::string_view> splitSegments(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::vector<std::string_view> segments;
  if (s.empty()) return segments;
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(s.substr(start));
      return segments;
    }
    segments.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

// Matches one "[...]" class at pattern[pos] (pointing at '['). Returns the
// index after ']' or npos when the class is malformed.
size_t MatchClass(std::string_view pattern, size_t pos, char c, bool& matched) {
  size_t i = pos + 1;
  bool negate = i < pattern.size() && pattern[i] == '^';
  if (negate) ++i;
  bool any = false;
  bool first = true;
  // A ']' directly after "[" or "[^" is an ordinary member, so "[]]" matches "]".
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char lo = pattern[i];
    char hi = lo;
    // A '-' forms a range only with a character other than ']' after it. In "[a-c]" lo is 'a' and
    // hi is 'c'; in "[a-]" both 'a' and '-' are single members.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      i += 2;
      // A reversed range such as "[c-a]" makes the class malformed.
      if (lo > hi) return std::string_view::npos;
    }
    if (lo <= c && c <= hi) any = true;
    ++i;
  }
  if (i >= pattern.size()) return std::string_view::npos;  // unclosed
  // Negation flips the outcome: for "[^a-c]" and 'b' both flags are true, so matched is false.
  matched = any != negate;
  return i + 1;
}

// Validates every class in the pattern so a malformed pattern never matches,
// whichever branch the matcher takes.
bool WellFormed(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '[') {
      bool ignored = false;
      // The character tested is irrelevant here; just the returned index counts.
      size_t end = MatchClass(pattern, i, '\0', ignored);
      if (end == std::string_view::npos) return false;
      // end lies just past the ']', and the loop's own increment adds the one taken off here.
      i = end - 1;
    }
  }
  return true;
}

bool MatchWildcard(std::string_view pattern, std::string_view s) {
  // Iterative matcher with single-star backtracking. Backslashes never reach
  // here: they were turned into separators before the glob was split.
  size_t p = 0, i = 0;
  // star_p is the latest '*' in the pattern, star_i the position in s up to which that star has
  // swallowed text.
  size_t star_p = std::string_view::npos, star_i = 0;
  while (i < s.size()) {
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '*') {
        star_p = p++;
        star_i = i;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++i;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        size_t next = MatchClass(pattern, p, s[i], matched);
        if (matched) {
          p = next;
          ++i;
          continue;
        }
      } else if (pc == s[i]) {
        ++p;
        ++i;
        continue;
      }
    }
    // On a mismatch the latest star takes one more character and matching resumes behind it. For
    // "*.c" and "x.c", '.' fails against 'x', so the star takes 'x' and ".c" then matches. Without
    // a star there is nothing to retry.
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    i = ++star_i;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matchSegments(const std::vector<std::string_view>& glob, size_t g,
                   const std::vector<std::string_view>& path, size_t s) {
  if (g == glob.size()) return s == path.size();
  if (glob[g] == "**") {
    if (g + 1 == glob.size()) return true;
    for (size_t k = s; k <= path.size(); ++k) {
      if (matchSegments(glob, g + 1, path, k)) return true;
    }
    return false;
  }
  // Any other glob segment needs a path segment to consume, so "*" does not match an empty path.
  if (s == path.size()) return false;
  if (!MatchWildcard(glob[g], path[s])) return false;
  return matchSegments(glob, g + 1, path, s + 1);
}

bool isSuppressed(const std::vector<SuppressionRule>& rules, std::string_view rule_id, std::string_view path) {
  return std::any_of(rules.begin(), rules.end(), [&](const SuppressionRule& rule) {
    // An empty RuleID is a wildcard, but an empty PathGlob matches nothing, so a rule needs a glob
    // to take effect.
    bool rule_matches = rule.RuleID.empty() || rule.RuleID == rule_id;
    return rule_matches && matchPathGlob(rule.PathGlob, path);
  });
}

std::string_view ReasonFor(std::string_view action) {
  if (action == kActionSuppress) return "suppressed by policy";
  if (action == kActionBlock) return "meets block threshold";
  if (action == kActionWarn) return "warn threshold match";
  return "";
}

}  // namespace

errors::Result<Severity> ParseSeverity(std::string_view text) {
  if (!Rank(text)) return errors::Fail(errors::Errorf("invalid severity: {}", text));
  return Severity(text);
}

bool matchPathGlob(std::string_view glob, std::string_view path) {
  std::string clean_glob = NormalizeSlashes(glob);
  std::string clean_path = NormalizeSlashes(path);
  // An empty glob would otherwise split into no segments and match an empty path.
  if (clean_glob.empty()) return false;
  std::vector<std::string_view> glob_segments = splitSegments(clean_glob);
  for (std::string_view segment : glob_segments) {
    if (segment != "**" && !WellFormed(segment)) return false;
  }
  return matchSegments(glob_segments, 0, splitSegments(clean_path), 0);
}

std::string_view DecideAction(const Severity& block_on, const std::vector<Severity>& warn,
                              const std::vector<SuppressionRule>& rules, std::string_view rule_id,
                              std::string_view severity, std::string_view path) {
  if (isSuppressed(rules, rule_id, path)) return kActionSuppress;
  // An unknown threshold such as "HIGH" has no rank, and then nothing is blocked.
  const std::optional<int> block_rank = Rank(block_on);
  const std::optional<int> rank = Rank(severity);
  // With "high" (3) as threshold, "critical" (4) blocks and "medium" (2) goes on to the warn list.
  if (block_rank && rank && *rank >= *block_rank) return kActionBlock;
  // Compares the text, not the rank: a warn list of "medium" does not cover "high".
  if (std::find(warn.begin(), warn.end(), severity) != warn.end()) return kActionWarn;
  return kActionReport;
}

// Returns one decision per finding, in input order. Confidence is carried along without
// influencing the action.
std::vector<FindingDecision> ApplyPolicy(const Severity& block_on, const std::vector<Severity>& warn,
                                         const std::vector<SuppressionRule>& rules,
                                         const std::vector<Finding>& findings) {
  std::vector<FindingDecision> decisions;
  decisions.reserve(findings.size());
  for (const Finding& finding : findings) {
    const std::string_view action =
        DecideAction(block_on, warn, rules, finding.RuleID, finding.Severity, finding.Path);
    decisions.push_back(FindingDecision{finding.Path, finding.RuleID, std::string(action),
                                        std::string(ReasonFor(action)), finding.Severity, finding.Confidence});
  }
  return decisions;
}

}  // namespace kavenor::policy
