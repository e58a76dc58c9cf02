/*
 * Builds the review subcommands for code hosts and runs them: read the flags, settle
 * configuration, credential and fork trust, review, write the artifacts, publish through the
 * host's API, then apply the gate. runHostReview drives this and leaves the review itself to
 * executeReview, whose bundle feeds both publishing passes. The trust decision made before the
 * review determines whether publishing happens at all. Artifacts are written before the credential
 * is required, so a missing one still leaves them on disk.
 */
#include "internal/cmd/review_host.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "internal/cmd/exit.hpp"
#include "internal/cmd/load_config.hpp"
#include "internal/cmd/publish.hpp"
#include "internal/cmd/root.hpp"
#include "internal/platformauth/platformauth.hpp"
#include "pkg/files/files.hpp"

namespace kavenor::cmd {
namespace {

// Whether path lies in folder or below it, both made absolute and free of
// links first (a missing part is compared as written).
bool isInside(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  if (ec) return true;  // cannot tell: treat as untrusted
  const std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return true;
  // Compares path components, not characters: with folder /w/app, /w/app/k.yaml is inside, but
  // /w/app-old/k.yaml is not, because "app" and "app-old" differ. Reaching the end of root means
  // every folder component matched.
  auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return root_end == root.end();
}

// Under pull_request_target a fork's pull request runs beside the base
// repository's write token: the fork must not choose, through a
// configuration file in its own checkout, which agent program or MCP
// servers run there.
errors::Status refuseCheckoutConfig(const rootOptions& root) {
  auto cwd = files::Getwd();
  if (!cwd) return errors::Fail(withExitCode(kExitConfig, cwd.error()));
  auto found = config::ResolveConfigPath(*cwd, root.ConfigDir);
  if (!found) return errors::Fail(withExitCode(kExitConfig, found.error()));
  // A configuration that does not exist, or that lies outside the working directory, is no reason
  // to refuse.
  if (!found->Exists || !isInside(found->Path, *cwd)) return {};
  return errors::Fail(withExitCode(
      kExitConfig,
      errors::Errorf("refusing configuration {} from the checkout of a fork pull request under pull_request_target: "
                     "pass --config-dir with a trusted configuration outside the checkout",
                     found->Path)));
}

// The host's context for the bundle's revisions, once: GitHub's from the
// inputs read before the review, the others' read now.
hostContexts resolveContexts(std::string_view platform, const std::optional<github::ContextInputs>& github_inputs,
                             const findings::FindingsBundle& bundle) {
  // Only the selected platform's member is filled; the others keep their defaults.
  hostContexts contexts;
  if (github_inputs) contexts.GitHub = github::ResolveContextFrom(*github_inputs, bundle.BaseSHA, bundle.HeadSHA);
  if (platform == "gitlab") contexts.GitLab = gitlab::ResolveContext(bundle.BaseSHA, bundle.HeadSHA, "", "");
  if (platform == "azure") contexts.Azure = azure::ResolveContext(bundle.BaseSHA, bundle.HeadSHA);
  return contexts;
}

errors::Status writeLine(Command& cmd, const std::string& line) {
  if (auto ok = cmd.Out().Write(line); !ok) return errors::Fail(withExitCode(kExitInternal, ok.error()));
  return {};
}

}  // namespace

// Expects the subcommand's name, not the platform: "azure" would fall through to "GitHub".
std::string hostDisplayName(std::string_view name) {
  if (name == "ado") return "Azure DevOps";
  if (name == "gitlab") return "GitLab";
  return "GitHub";
}

void addReviewPublishFlags(Command& cmd) {
  OptionSet& options = cmd.Options();
  options.AddString("mode", "", "Comma-separated publish modes for the selected host");
  options.AddString("feedback", "balanced", "Review feedback shape: summary, balanced, or inline");
  options.AddBool("summary-overview", true, "Include a semantic change overview in review summaries");
}

// The name is the command word and the platform selects the host's code; they can differ, as with
// "ado" and "azure".
std::unique_ptr<Command> newHostReviewSubcommand(reviewRunner runner, std::string_view name,
                                                 std::string_view platform, std::vector<std::string> aliases) {
  auto host = std::make_unique<Command>(std::string(name),
                                        fmt::format("Review and emit {} artifacts", hostDisplayName(name)));
  host->SetAliases(std::move(aliases));
  addReviewAnalysisFlags(*host, name);
  addReviewPolicyFlags(*host);
  addReviewPublishFlags(*host);
  // The callback runs after this function has returned, so it owns the runner and copies both
  // string views into strings.
  host->SetRun([runner = std::move(runner), name = std::string(name), platform = std::string(platform)](
                   Command& cmd, const std::vector<std::string>&) { return runHostReview(cmd, platform, name, runner); });
  return host;
}

// A fork on pull_request skips publishing even with a token, and so does one on
// pull_request_target without a token. Only pull_request_target with a token gives
// kNoCheckoutConfig.
gitHubTrust decideGitHubTrust(const github::Context& context, bool has_token) {
  if (!context.IsFork) return gitHubTrust::kFull;
  if (context.EventName != "pull_request_target" || !has_token) return gitHubTrust::kSkipPublishing;
  return gitHubTrust::kNoCheckoutConfig;
}

errors::Status runHostReview(Command& cmd, std::string_view platform, std::string_view name,
                             const reviewRunner& runner) {
  const std::vector<std::string> modes = parseModeList(cmd.GetString("mode").value_or(""));
  const std::string feedback = cmd.GetString("feedback").value_or("");
  const bool summary_overview = cmd.GetBool("summary-overview").value_or(false);
  // With no modes listed, a bad --feedback fails here with kExitConfig. Otherwise the value goes
  // to checkPublishPlan, whose errors exit with kExitReport.
  if (modes.empty()) {
    if (auto profile = normalizeFeedback(feedback); !profile) {
      return errors::Fail(withExitCode(kExitConfig, profile.error()));
    }
  }

  // The configuration, the credential and the CI context are each taken
  // once, before any agent program runs, and handed on.
  const rootOptions root = readRootOptions(cmd);
  auto cfg = loadRequiredConfig(root);
  if (!cfg) return errors::Fail(cfg.error());
  // A failure is kept, not returned: the trust decision needs to know whether a token exists, and
  // the review and its artifacts can be completed without one.
  const errors::Result<platformauth::Resolved> auth = platformauth::Resolve(platform, *cfg);
  std::optional<github::ContextInputs> github_inputs;
  gitHubTrust trust = gitHubTrust::kFull;
  if (platform == "github") {
    github_inputs = github::ReadContextInputs();
    // No bundle exists yet, so the revisions are left empty and only the context is used;
    // resolveContexts repeats the step with the bundle's revisions.
    trust = decideGitHubTrust(github::ResolveContextFrom(*github_inputs, "", "").context, auth.has_value());
    if (trust == gitHubTrust::kNoCheckoutConfig) {
      if (auto ok = refuseCheckoutConfig(root); !ok) return ok;
    }
  }

  // Run by executeReview just before the runner, so an unsupported mode fails before the agent
  // starts.
  const auto check_publish_plan = [&]() -> errors::Status {
    if (auto ok = checkPublishPlan(platform, modes, feedback); !ok) {
      return errors::Fail(withExitCode(kExitReport, ok.error()));
    }
    return {};
  };
  // The configuration is moved away here; later steps must read execution->Config.
  auto execution = executeReview(cmd, name, runner, std::move(*cfg), check_publish_plan);
  if (!execution) return errors::Fail(execution.error());
  const findings::FindingsBundle& bundle = execution->Result.Bundle;

  // The bundle file is already written, but no mode artifacts are and the host is not called.
  // Returning before the credential check lets a fork without a token succeed, though --gate can
  // still fail it.
  if (trust == gitHubTrust::kSkipPublishing) {
    if (auto ok = writeLine(cmd, "publish=skipped-fork\n"); !ok) return ok;
    return applyReviewGate(cmd, execution->Gate, bundle.Findings);
  }

  const hostContexts contexts = resolveContexts(platform, github_inputs, bundle);
  auto outputs = publishBundleToFiles(platform, execution->Repo, execution->BlockOn, modes,
                                      publishFileOptions{bundle, feedback, summary_overview, contexts});
  if (!outputs) return errors::Fail(withExitCode(kExitReport, outputs.error()));

  if (!auth) return errors::Fail(withExitCode(kExitConfig, auth.error()));

  publishAPIOptions api{*auth, execution->Config, bundle, feedback, summary_overview, {}, contexts};
  // A warning that cannot be written is dropped, so it does not fail the publication.
  api.Warn = [&cmd](std::string_view line) { (void)cmd.Err().Write(std::string(line) + "\n"); };
  if (auto ok = publishBundleToAPI(cmd.Context(), platform, execution->BlockOn, modes, api); !ok) {
    return errors::Fail(withExitCode(kExitReport, ok.error()));
  }

  // Mode lines are printed only once the API pass has succeeded, so a host failure prints none
  // although the artifacts exist.
  for (const publishOutput& output : *outputs) {
    if (auto ok = writeLine(cmd, fmt::format("mode={} path={}\n", output.Mode, output.Path)); !ok) return ok;
  }
  // The gate comes last, so blocking findings are published before they fail the command.
  return applyReviewGate(cmd, execution->Gate, bundle.Findings);
}

}  // namespace kavenor::cmd
