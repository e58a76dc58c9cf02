/*
 * Builds the `review` command tree: one subcommand for a local diff and one for each CI host. A
 * single runner, which stands for the engine, is passed down to every subcommand, so replacing it
 * at the top replaces it throughout. Building the tree starts no review; the local subcommand's
 * callback does that through runReviewOnly when the command is executed.
 */
#include "internal/cmd/review_command.hpp"

#include "internal/cmd/review_host.hpp"
#include "internal/cmd/review_options.hpp"

namespace kavenor::cmd {

std::unique_ptr<Command> newReviewCommand() {
  return newReviewCommandWithRunner([](const callctx::Context& ctx, const config::Config& cfg,
                                       const reviewer::Options& options) { return reviewer::Run(ctx, cfg, options); });
}

std::unique_ptr<Command> newReviewCommandWithRunner(reviewRunner runner) {
  auto review = std::make_unique<Command>(
      "review", "Run review locally or for a CI host",
      "Run Kavenor review locally or emit host-specific review artifacts for GitHub, GitLab, or Azure DevOps.");
  AddCommand(*review, newLocalReviewSubcommand(runner));
  AddCommand(*review, newHostReviewSubcommand(runner, "github", "github", {}));
  AddCommand(*review, newHostReviewSubcommand(runner, "gitlab", "gitlab", {}));
  // Takes the runner by move because this is its last use. A subcommand added below this line
  // would receive a moved-from function, so add new ones above it.
  AddCommand(*review, newHostReviewSubcommand(std::move(runner), "ado", "azure", {"azure"}));
  return review;
}

std::unique_ptr<Command> newLocalReviewSubcommand(reviewRunner runner) {
  auto local = std::make_unique<Command>("local", "Review a local diff and write findings.json");
  addReviewAnalysisFlags(*local, "local");
  addReviewPolicyFlags(*local);
  // The callback owns its runner, since it is called long after this function has returned.
  local->SetRun([runner = std::move(runner)](Command& cmd, const std::vector<std::string>&) {
    return runReviewOnly(cmd, "local", runner);
  });
  return local;
}

void addReviewAnalysisFlags(Command& cmd, std::string_view default_review_id) {
  OptionSet& options = cmd.Options();
  options.AddString("base", "", "Base revision");
  options.AddString("head", "", "Head revision");
  // An absent option does not hand this 0 to the engine: the configured value applies, or the
  // built-in 200. An explicit `--max-files 0` does pass 0.
  options.AddInt("max-files", 0, "Maximum files from diff");
  options.AddInt("context-lines", 0, "Context lines to enrich each changed file");
  options.AddInt("max-patch-chars", 12000, "Maximum context characters per chunk");
  options.AddInt("max-files-per-chunk", 20, "Maximum files per context chunk");
  options.AddString("language", "", "Language for generated review findings");
  options.AddString("review-checks", "", "Comma-separated checks to run: bugs, performance, best-practices");
  options.AddString("out", std::string(findings::kDefaultPath), "Output findings bundle path");
  options.AddString("repo", "local", "Repository id for deterministic fingerprints");
  options.AddString("review-id", std::string(default_review_id), "Review identifier for deterministic outputs");
}

void addReviewPolicyFlags(Command& cmd) {
  OptionSet& options = cmd.Options();
  // Yields to the policy's block_on unless the option is given.
  options.AddString("block-on", std::string(kDefaultBlockOn), "Mark findings at this severity and above as blocking");
  options.AddBool("gate", false, "Return non-zero when blocking findings exist");
}

}  // namespace kavenor::cmd
