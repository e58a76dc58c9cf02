// The steps every review subcommand takes, and the gate that ends them.
#include <fmt/format.h>

#include "internal/cmd/credentials.hpp"
#include "internal/cmd/exit.hpp"
#include "internal/cmd/load_config.hpp"
#include "internal/cmd/review_command.hpp"
#include "internal/cmd/review_options.hpp"
#include "pkg/files/nofollow.hpp"

namespace kavenor::cmd {
namespace {

// An absent option reads as "", so the code below only has to test for emptiness.
std::string StringOption(const Command& cmd, std::string_view name) { return cmd.GetString(name).value_or(""); }

}  // namespace

// For callers that hold no configuration yet: loads it, then hands over to the overload below.
errors::Result<reviewExecution> executeReview(Command& cmd, std::string_view name, const reviewRunner& runner,
                                              const std::function<errors::Status()>& check_outputs) {
  auto cfg = loadRequiredConfig(readRootOptions(cmd));
  if (!cfg) return errors::Fail(cfg.error());
  return executeReview(cmd, name, runner, std::move(*cfg), check_outputs);
}

// Checks that can refuse the run come first, then the runner, then masking, the bundle file and
// the summary. The configuration is taken by value because it is handed back in the returned
// reviewExecution.
errors::Result<reviewExecution> executeReview(Command& cmd, std::string_view name, const reviewRunner& runner,
                                              config::Config loaded,
                                              const std::function<errors::Status()>& check_outputs) {
  const std::string base = StringOption(cmd, "base");
  const std::string head = StringOption(cmd, "head");
  const std::string out = StringOption(cmd, "out");
  const std::string repo = StringOption(cmd, "repo");
  const std::string review_id = StringOption(cmd, "review-id");

  // Must precede the runner and maskFindings, which are given this same context.
  learnConfiguredCredentials(cmd.Context(), loaded);

  auto settings = decideReviewSettings(cmd, loaded);
  if (!settings) return errors::Fail(settings.error());
  const bool gate = cmd.GetBool("gate").value_or(false);

  reviewer::Options options;
  options.Repo = repo;
  // Without --review-id the subcommand's name serves as the id, for example "gitlab".
  options.ReviewID = review_id.empty() ? std::string(name) : review_id;
  options.BaseSHA = base;
  options.HeadSHA = head;
  options.MaxFiles = settings->MaxFiles;
  options.ContextLines = settings->ContextLines;
  options.MaxPatchChars = settings->MaxPatchChars;
  options.MaxFilesPerChunk = settings->MaxFilesPerChunk;
  options.BlockOn = settings->BlockOn;
  options.Language = settings->Language;
  options.ReviewChecks = settings->ReviewChecks;
  // A value the engine would refuse only after the agent answered fails
  // here, before git or any agent program runs.
  if (auto valid = reviewer::CheckOptions(loaded, options); !valid) {
    return errors::Fail(reviewExitError(valid.error()));
  }

  const std::string out_path = out.empty() ? std::string(findings::kDefaultPath) : out;
  // An explicit but empty --out counts as not given: the path falls back to kDefaultPath and is
  // treated as kDefault.
  const auto chosen = cmd.Changed("out") && !out.empty() ? findings::OutputPath::kGiven : findings::OutputPath::kDefault;
  // Only the default location is held to the working directory here; a path the user typed skips
  // this check. Failing now avoids running the agent for a bundle that could not be written.
  if (chosen == findings::OutputPath::kDefault) {
    if (auto ok = files::CheckWriteInWorkDir(out_path); !ok) {
      return errors::Fail(withExitCode(kExitInternal, ok.error()));
    }
  }
  // The caller's error is returned unwrapped, so the check has to attach its own exit code, as
  // runHostReview does with kExitReport.
  if (check_outputs) {
    if (auto ok = check_outputs(); !ok) return errors::Fail(ok.error());
  }

  auto result = runner(cmd.Context(), loaded, options);
  if (!result) {
    // This error carries the list of chunks, which is reported here because no result exists to
    // read it from.
    if (const auto* all_skipped = errors::As<reviewer::AllChunksSkippedError>(result.error())) {
      emitSkippedChunks(cmd, all_skipped->Chunks);
    }
    return errors::Fail(reviewExitError(result.error()));
  }
  emitUnreviewedFiles(cmd, *result, settings->MaxFiles);
  emitSkippedChunks(cmd, result->SkippedChunks);
  // Masking comes before the write, and changes the bundle in place, so the file and the returned
  // Result that hosts publish from both hold the masked text.
  maskFindings(cmd.Context(), result->Bundle);

  // The raw --repo text, not the engine's trimmed one: ids in the file are
  // computed from what the user typed.
  if (auto written = findings::WriteBundle(out_path, repo, result->Bundle, chosen); !written) {
    return errors::Fail(withExitCode(kExitInternal, written.error()));
  }
  if (auto emitted = emitReviewSummary(cmd, settings->ContextLines, out_path, *result); !emitted) {
    return errors::Fail(emitted.error());
  }
  // The configuration and the result are moved only here, after their last use above.
  return reviewExecution{
      .Config = std::move(loaded),
      .Repo = repo,
      .OutPath = out_path,
      .BlockOn = settings->BlockOn,
      .Gate = gate,
      .Result = std::move(*result),
  };
}

errors::Status runReviewOnly(Command& cmd, std::string_view name, const reviewRunner& runner) {
  auto execution = executeReview(cmd, name, runner);
  if (!execution) return errors::Fail(execution.error());
  return applyReviewGate(cmd, execution->Gate, execution->Result.Bundle.Findings);
}

// With no blocking findings it prints nothing and succeeds. With two, --gate turns them into an
// error with kExitGeneral, while without it the line "status=blocked blocking=2" is printed and
// the command still succeeds.
errors::Status applyReviewGate(Command& cmd, bool gate, const std::vector<findings::Finding>& found) {
  const int64_t blocking = countBlockingFindings(found);
  if (blocking == 0) return {};
  if (gate) {
    return errors::Fail(
        withExitCode(kExitGeneral, errors::Errorf("review blocked: blocking findings detected: {}", blocking)));
  }
  if (auto written = cmd.Out().Write(fmt::format("status=blocked blocking={}\n", blocking)); !written) {
    return errors::Fail(withExitCode(kExitInternal, written.error()));
  }
  return {};
}

int64_t countBlockingFindings(const std::vector<findings::Finding>& found) {
  return std::count_if(found.begin(), found.end(), [](const findings::Finding& f) { return f.Blocking; });
}

// Maps an engine error's Kind to the exit code; any other kind or error type becomes
// kExitInternal. A null error is returned untouched, so success never gains an exit code. Kind is
// read before err is moved, since engine_error points into it.
errors::Error reviewExitError(errors::Error err) {
  if (!err) return err;
  if (const auto* engine_error = errors::As<reviewer::Error>(err)) {
    if (engine_error->Kind == reviewer::kKindConfig) return withExitCode(kExitConfig, std::move(err));
    if (engine_error->Kind == reviewer::kKindTransient) return withExitCode(kExitTransient, std::move(err));
  }
  return withExitCode(kExitInternal, std::move(err));
}

}  // namespace kavenor::cmd
