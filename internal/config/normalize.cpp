/*
 * Brings the review language and the list of review checks into one canonical form. The two free
 * functions return a new value or an error and touch no shared state, so Config::Validate can call
 * them just to test a value, while Config::Normalize stores what they return. splitCommaList also
 * serves the environment overrides.
 */
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/config/config.hpp"
#include "internal/config/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::config {
namespace {

std::optional<std::string> canonicalReviewCheck(std::string_view piece) {
  const std::string name = text::ToLower(text::TrimSpace(piece));
  if (name == "bug" || name == "bugs") return "bugs";
  if (name == "perf" || name == "performance") return "performance";
  if (name == "practices" || name == "best-practice" || name == "best_practice" || name == "best-practices" ||
      name == "best_practices") {
    return "best-practices";
  }
  return std::nullopt;
}

}  // namespace

// Pieces are trimmed and blank ones dropped, so " perf, ,Bugs " gives perf and Bugs, and "," gives
// an empty list.
std::vector<std::string> splitCommaList(std::string_view value) {
  std::vector<std::string> pieces;
  while (true) {
    size_t comma = value.find(',');
    std::string piece = text::TrimSpace(value.substr(0, comma));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    // The exit must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
    // loop forever.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return pieces;
}

errors::Result<std::string> NormalizeReviewLanguage(std::string_view language) {
  std::string trimmed = text::TrimSpace(language);
  if (trimmed.empty()) return std::string(kDefaultReviewLanguage);
  // Trimming has already removed line breaks at the ends, so "pt-BR\n" passes and only an inner
  // break is refused.
  if (trimmed.find_first_of("\r\n") != std::string::npos) {
    return errors::Fail(errors::New("review.language must be a single line"));
  }
  return trimmed;
}

errors::Result<std::vector<std::string>> NormalizeReviewChecks(const std::vector<std::string>& checks) {
  std::set<std::string> named;
  for (const std::string& entry : checks) {
    for (const std::string& piece : splitCommaList(entry)) {
      std::optional<std::string> check = canonicalReviewCheck(piece);
      if (!check) {
        return errors::Fail(
            errors::Errorf("invalid review.checks value {}; supported values are bugs, performance, best-practices",
                           text::Quote(piece)));
      }
      named.insert(*check);
    }
  }
  // The result follows the order of the default list, not of the input, and the set has removed
  // repeats: perf, BUG, bugs becomes bugs, performance. Naming no check at all selects the whole
  // default list.
  std::vector<std::string> ordered = DefaultReviewChecks();
  if (named.empty()) return ordered;
  std::erase_if(ordered, [&](const std::string& check) { return !named.contains(check); });
  return ordered;
}

// Both values are computed before either is stored, so a bad check list cannot leave a
// half-normalised record behind.
errors::Status Config::Normalize() {
  errors::Result<std::string> language = NormalizeReviewLanguage(Review.Language);
  if (!language) return errors::Fail(language.error());
  errors::Result<std::vector<std::string>> checks = NormalizeReviewChecks(Review.Checks);
  if (!checks) return errors::Fail(checks.error());
  Review.Language = std::move(*language);
  Review.Checks = std::move(*checks);
  return {};
}

}  // namespace kavenor::config
