// The `review` command group: options shared by its subcommands, the steps
// every review takes (configuration, engine, bundle, summary lines) and the
// gate that can fail a pipeline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/command.hpp"
#include "internal/config/config.hpp"
#include "internal/findings/findings.hpp"
#include "internal/reviewer/reviewer.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::cmd {

// The review engine entry; reviewer::Run unless a test injects another.
using reviewRunner = std::function<errors::Result<reviewer::Result>(
    const callctx::Context& ctx, const config::Config& cfg, const reviewer::Options& options)>;

// What executeReview hands to the flow that finishes the command.
struct reviewExecution {
  config::Config Config;
  std::string Repo;     // --repo, unchanged
  std::string OutPath;  // the bundle path written
  std::string BlockOn;  // the block-on severity passed to the engine
  bool Gate = false;
  reviewer::Result Result;  // its bundle is the one written
};

std::unique_ptr<Command> newReviewCommand();
std::unique_ptr<Command> newReviewCommandWithRunner(reviewRunner runner);
std::unique_ptr<Command> newLocalReviewSubcommand(reviewRunner runner);

void addReviewAnalysisFlags(Command& cmd, std::string_view default_review_id);
void addReviewPolicyFlags(Command& cmd);

// Options and configuration, the engine, the bundle and the summary lines.
// Every option value, the default bundle path and whatever check_outputs
// checks are checked before the engine starts: a value or a location the
// run would refuse later costs no agent time.
errors::Result<reviewExecution> executeReview(Command& cmd, std::string_view name, const reviewRunner& runner,
                                              const std::function<errors::Status()>& check_outputs = {});
// The same with the configuration already loaded.
errors::Result<reviewExecution> executeReview(Command& cmd, std::string_view name, const reviewRunner& runner,
                                              config::Config loaded,
                                              const std::function<errors::Status()>& check_outputs = {});

errors::Status emitReviewSummary(Command& cmd, int64_t context_lines, std::string_view bundle_path,
                                 const reviewer::Result& result);

// One line per chunk the engine had to skip, on the error writer.
void emitSkippedChunks(Command& cmd, const std::vector<reviewer::SkippedChunk>& skipped);
// One warning line when --max-files (or its configured value) left changed
// files out of the review.
void emitUnreviewedFiles(Command& cmd, const reviewer::Result& result, int64_t max_files);

// With the gate, blocking findings fail the command (exit 1); without it
// they are announced by a status line.
errors::Status applyReviewGate(Command& cmd, bool gate, const std::vector<findings::Finding>& found);

errors::Status runReviewOnly(Command& cmd, std::string_view name, const reviewRunner& runner);

int64_t countBlockingFindings(const std::vector<findings::Finding>& found);

// Exit code by the engine's error kind: "config" 2, "transient" 3, else 5.
errors::Error reviewExitError(errors::Error err);

// Splits at ",", trims, drops empty and repeated entries, sorts.
std::vector<std::string> parseModeList(std::string_view text);

}  // namespace kavenor::cmd
