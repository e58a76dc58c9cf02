/*
 * Turns the list of reviewed files into a few fixed sentences saying which areas of the repository
 * changed. Each path is normalised, sorted into one category and marked in a table of flags; the
 * sentences are then read off that table in enum order. The result therefore depends neither on
 * the order of the files nor on how many fall into one category.
 */
#include <array>

#include "internal/findings/findings.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::findings {
namespace {

// Sentence order; the category of a path is decided by Classify.
enum Category {
  // The values index both kSentences and the seen flags, so a new category needs its sentence at
  // the same position.
  kConfig,
  kGithubAction,
  kCi,
  kAzure,
  kReviewOutput,
  kCli,
  kDocs,
  kDependencies,
  kRepoMaintenance,
  kImplementation,
  kCategoryCount,
};

constexpr std::array<std::string_view, kCategoryCount> kSentences = {
    "Updated Kavenor configuration defaults and examples.",
    "Updated the GitHub Action integration for installing and running Kavenor.",
    "Updated CI workflow automation for testing, review, or release packaging.",
    "Updated Azure DevOps task packaging or pipeline integration.",
    "Updated review output generation and findings reporting behavior.",
    "Updated CLI review or publish command behavior.",
    "Updated user-facing documentation and setup guidance.",
    "Updated Go module dependencies used by Kavenor.",
    "Updated repository housekeeping for generated or local artifacts.",
    "Updated Kavenor implementation files.",
};

// There are ten categories, so when all are seen the last two, housekeeping and implementation,
// are dropped.
constexpr size_t kMaxSentences = 8;

// Backslashes are turned first, so that ".\docs\a.md" also loses its leading "./". The view points
// into the local path, hence the copy on return.
std::string NormalizePath(std::string_view raw) {
  std::string path(raw);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string_view trimmed = text::TrimSpaceView(path);
  if (trimmed.starts_with("./")) trimmed.remove_prefix(2);
  return std::string(trimmed);
}

// The first matching rule wins, so the order of the checks matters.
Category Classify(std::string_view path) {
  // Comparisons are case-sensitive and start at the repository root: "sub/go.mod" matches no rule
  // and ends as kImplementation.
  if (path == "action.yml" || path.starts_with("tasks/github/")) return kGithubAction;
  if (path.starts_with(".github/workflows/")) return kCi;
  if (path.starts_with("tasks/azure-devops/")) return kAzure;
  if (path == ".config/kavenor/config.yaml" || path.starts_with("internal/config/")) return kConfig;
  if (path == "go.mod" || path == "go.sum") return kDependencies;
  if (path == "README.md" || path.starts_with("docs/")) return kDocs;
  if (path.starts_with("internal/reviewer/") || path.starts_with("internal/markdown/") ||
      path.starts_with("internal/findings/")) {
    return kReviewOutput;
  }
  if (path.starts_with("internal/cmd/") || path.starts_with("cmd/")) return kCli;
  if (path == ".gitignore") return kRepoMaintenance;
  return kImplementation;
}

}  // namespace

std::vector<std::string> SemanticChangeSummary(const std::vector<ReviewedFile>& files) {
  std::array<bool, kCategoryCount> seen{};
  for (const ReviewedFile& file : files) {
    const std::string path = NormalizePath(file.Path);
    // Without this a blank path would count as an implementation change.
    if (path.empty()) continue;
    seen[Classify(path)] = true;
  }
  std::vector<std::string> sentences;
  for (size_t category = 0; category < kCategoryCount && sentences.size() < kMaxSentences; ++category) {
    if (seen[category]) sentences.emplace_back(kSentences[category]);
  }
  return sentences;
}

}  // namespace kavenor::findings
