/*
 * Checks the change summary from outside, through SemanticChangeSummary alone. A table pairs lists
 * of paths with the sentences expected, and one loop turns the paths into ReviewedFile records and
 * compares the whole result, order included. The cases cover path clean-up, the category rules and
 * the limit on sentences.
 */
#include <gtest/gtest.h>

#include "internal/findings/findings.hpp"

namespace kavenor::findings {
namespace {

// The sentences are spelled out again here, so a change of wording in the summary must be repeated
// in these constants.
constexpr std::string_view kConfig = "Updated Kavenor configuration defaults and examples.";
constexpr std::string_view kAction = "Updated the GitHub Action integration for installing and running Kavenor.";
constexpr std::string_view kCi = "Updated CI workflow automation for testing, review, or release packaging.";
constexpr std::string_view kAzure = "Updated Azure DevOps task packaging or pipeline integration.";
constexpr std::string_view kOutput = "Updated review output generation and findings reporting behavior.";
constexpr std::string_view kCli = "Updated CLI review or publish command behavior.";
constexpr std::string_view kDocs = "Updated user-facing documentation and setup guidance.";
constexpr std::string_view kDependencies = "Updated Go module dependencies used by Kavenor.";
constexpr std::string_view kMaintenance = "Updated repository housekeeping for generated or local artifacts.";
constexpr std::string_view kImplementation = "Updated Kavenor implementation files.";

// The paths are often listed in another order than the sentences wanted: ".gitignore" before
// "cmd/kavenor/main.go" still gives the CLI sentence first. "Action.yml", "readme.md" and "Go.mod"
// show that case matters, as all three fall through to the implementation sentence and yield it
// once.
TEST(SummaryTest, OneSentencePerCategoryInFixedOrder) {
  struct Case {
    std::vector<std::string_view> paths;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"", "  ", "./"}, {}},
      {{"./docs/guide.md", "README.md", "src/app.c"}, {kDocs, kImplementation}},
      {{"internal\\cmd\\review.go"}, {kCli}},
      {{"Action.yml", "readme.md", "Go.mod"}, {kImplementation}},
      {{" action.yml ", "tasks/github/x.ts"}, {kAction}},
      {{".github/workflows/ci.yml", "tasks/azure-devops/task.json"}, {kCi, kAzure}},
      {{"internal/config/load.go", ".config/kavenor/config.yaml"}, {kConfig}},
      {{"go.sum", "go.mod", "sub/go.mod"}, {kDependencies, kImplementation}},
      {{"internal/findings/x.go", "internal/markdown/y.go", "internal/reviewer/z.go"}, {kOutput}},
      {{".gitignore", "cmd/kavenor/main.go"}, {kCli, kMaintenance}},
      {{"././docs/a.md"}, {kImplementation}},  // only one leading "./" goes
      // Every category: the last two sentences fall beyond the limit of eight.
      {{"src/x.c", ".gitignore", "go.mod", "README.md", "cmd/x.go", "internal/findings/a.go",
        "tasks/azure-devops/a", ".github/workflows/a", "action.yml", "internal/config/a.go"},
       {kConfig, kAction, kCi, kAzure, kOutput, kCli, kDocs, kDependencies}},
  };
  for (const Case& c : cases) {
    std::vector<ReviewedFile> files;
    // The status is the same throughout because the summary looks at paths only.
    for (std::string_view path : c.paths) files.push_back({std::string(path), "modified"});
    const std::vector<std::string> want(c.want.begin(), c.want.end());
    // The first path labels a failure; the case without paths needs the guard, as front() on an
    // empty vector is undefined.
    EXPECT_EQ(SemanticChangeSummary(files), want) << (c.paths.empty() ? "" : c.paths.front());
  }
}

}  // namespace
}  // namespace kavenor::findings
