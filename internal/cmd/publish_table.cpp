// The rows of the mode and host tables, and what each mode's artifact holds.
#include "internal/cmd/publish_table.hpp"

#include <algorithm>

#include "internal/codequality/codequality.hpp"
#include "internal/platform/azure/azure.hpp"
#include "internal/platform/github/github.hpp"
#include "internal/platform/gitlab/gitlab.hpp"
#include "internal/sarif/sarif.hpp"
#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::cmd {
namespace {

// The file pass has no network access, so the artifacts' plans are made
// without existing state, and a context the CI variables do not give is
// made of the bundle's revisions.
github::Context gitHubContextOrHead(const artifactInputs& in) {
  github::ResolvedContext resolved = gitHubContext(in.Contexts, in.Bundle);
  // The head revision is the one field filled in; the rest keep their defaults.
  if (resolved.error) return github::Context{.HeadSHA = in.Bundle.HeadSHA};
  return resolved.context;
}

azure::Context azureContextOrRevisions(const artifactInputs& in) {
  azure::ResolvedContext resolved = azureContext(in.Contexts, in.Bundle);
  if (resolved.error) return azure::Context{.HeadSHA = in.Bundle.HeadSHA, .BaseSHA = in.Bundle.BaseSHA};
  return resolved.context;
}

// Carries an encoder's error on, or wraps its text and leaves the status at its default, which the
// file pass reports as published.
errors::Result<artifact> fromJSON(errors::Result<std::string> json) {
  if (!json) return errors::Fail(json.error());
  return artifact{std::move(*json)};
}

// The GitLab functions take a list of severities; a run has one, the block-on severity.
std::vector<std::string> levelsOf(const artifactInputs& in) { return {std::string(in.Severity)}; }

errors::Result<artifact> renderCheckRun(const artifactInputs& in) {
  const github::CheckRunPayload payload =
      github::BuildCheckRunPayload(std::string(in.Summary), gitHubContextOrHead(in), in.Bundle);
  auto json = github::EncodeCheckRunPayload(payload);
  if (!json) return errors::Fail(json.error());
  // The status is taken from the payload just encoded, so it agrees with the conclusion in the
  // file.
  return artifact{std::move(*json), payload.Conclusion};
}

// The profile is empty when the modes were listed explicitly, and goes to the planner like that.
errors::Result<artifact> renderComments(const artifactInputs& in) {
  return fromJSON(github::EncodeCommentPlan(
      github::PlanInlineCommentsWithProfile(std::nullopt, in.Bundle.Findings, std::string(in.Profile))));
}

errors::Result<artifact> renderDiscussions(const artifactInputs& in) {
  // The decision and the plan get the same levels, so the counts and the planned discussions rest
  // on one block-on severity.
  const std::vector<std::string> levels = levelsOf(in);
  const gitlab::DecisionSummary decision = gitlab::SummarizeDecision(levels, in.Bundle);
  jsontext::Json out = jsontext::Json::object();
  out["advisory_count"] = decision.AdvisoryCount;
  out["blocking_count"] = decision.BlockingCount;
  out["decision"] = decision.Decision;
  out["plan"] = gitlab::PlanToJSON(gitlab::PlanDiscussions(std::nullopt, in.Bundle.Findings, levels));
  return artifact{jsontext::Encode(out, true), decision.Decision};
}

errors::Result<artifact> renderThreads(const artifactInputs& in) {
  const azure::ThreadPlan plan = azure::PlanThreadsWithProfile(
      std::nullopt, in.Bundle.Findings, std::string(in.Profile), azureContextOrRevisions(in));
  jsontext::Json out = jsontext::Json::object();
  out["threads"] = azure::PlanToJSON(plan);
  return artifact{jsontext::Encode(out, true)};
}

errors::Result<artifact> renderSarif(const artifactInputs& in) { return fromJSON(sarif::ToJSON(in.Bundle)); }

// The counts come from the GitLab decision and go to Azure as a total and a blocking part: 1
// blocking and 2 advisory give PolicyStatus(3, 1). The artifact's status is Azure's state word,
// which can differ from the decision stored beside it: failed against fail.
errors::Result<artifact> renderStatus(const artifactInputs& in) {
  const gitlab::DecisionSummary decision = gitlab::SummarizeDecision(levelsOf(in), in.Bundle);
  const azure::StatusPayload status =
      azure::PolicyStatus(decision.BlockingCount + decision.AdvisoryCount, decision.BlockingCount);
  jsontext::Json out = jsontext::Json::object();
  out["advisory"] = decision.AdvisoryCount;
  out["blocking"] = decision.BlockingCount;
  out["decision"] = decision.Decision;
  out["status"] = azure::StatusToJSON(status);
  return artifact{jsontext::Encode(out, true), status.State};
}

// The caller has rendered the summary before it goes through the modes, so it is just copied here.
errors::Result<artifact> renderSummary(const artifactInputs& in) { return artifact{std::string(in.Summary)}; }

errors::Result<artifact> renderCodeQuality(const artifactInputs& in) {
  return fromJSON(codequality::ToJSON(in.Repo, in.Bundle));
}

}  // namespace

std::span<const publishMode> publishModes() {
  // Built at the first call and kept until the program ends, so pointers to rows stay valid.
  // discussions and threads share their aliases and are told apart by host. A row without aliases
  // is reached by its name; one without hosts offers its aliases on any platform. Hosts limit the
  // aliases, not the row: threads on github is still found by its name. sarif and code-quality
  // have no live function, so their last field is null and must be checked before a call.
  static const std::vector<publishMode> kModes = {
      {"check_run", {"check", "checkrun", "check-run", "check_run"}, {}, "", "github-checkrun.json", renderCheckRun,
       &liveHost::PublishCheckRun},
      {"github_comments", {"inline", "comments", "inline-comments", "inline_comments"}, {}, "", "github-comments.json",
       renderComments, &liveHost::PublishComments},
      {"discussions", {"threads", "discussion", "discussions"}, {"gitlab"}, "", "gitlab-discussions.json",
       renderDiscussions, &liveHost::PublishDiscussions},
      {"threads", {"threads", "discussion", "discussions"}, {"azure"}, "", "azure-threads.json", renderThreads,
       &liveHost::PublishThreads},
      {"sarif", {}, {}, "", "kavenor.sarif", renderSarif, nullptr},
      {"status", {}, {}, "", "azure-status.json", renderStatus, &liveHost::PublishStatus},
      {"summary", {}, {}, "", "summary.md", renderSummary, &liveHost::PublishSummary},
      {"code-quality", {"codequality", "code-quality", "code_quality"}, {"gitlab"}, "code_quality", "codequality.json",
       renderCodeQuality, nullptr},
  };
  return kModes;
}

const publishMode* findPublishMode(std::string_view name) {
  for (const publishMode& mode : publishModes()) {
    // Without the check for an empty spelling, a blank mode would match the first row, check_run.
    // The spelling lets code_quality through on platforms where it is not an alias; codequality
    // finds nothing there.
    if (mode.Name == name || (!mode.Spelling.empty() && mode.Spelling == name)) return &mode;
  }
  return nullptr;
}

bool liveInputs::IsListed(std::string_view name) const {
  // Reads through the pointers, so Listed must hold no null.
  return std::any_of(Listed.begin(), Listed.end(), [name](const publishMode* mode) { return mode->Name == name; });
}

const publishHost* findPublishHost(std::string_view platform) {
  // The summary profile's list comes first, then the one for the other profiles. They hold words
  // for normalizePublishMode, not row names: check-run becomes check_run, and comments becomes
  // github_comments. The platform is compared exactly, so it has to come lower-cased.
  static const std::vector<publishHost> kHosts = {
      {"azure", {"status", "summary"}, {"threads", "status", "summary"}, prepareAzure},
      {"github", {"check-run", "sarif", "summary"}, {"check-run", "comments", "sarif", "summary"}, prepareGitHub},
      {"gitlab", {"code-quality", "sarif", "summary"}, {"code-quality", "discussions", "sarif", "summary"},
       prepareGitLab},
  };
  for (const publishHost& host : kHosts) {
    if (host.Platform == platform) return &host;
  }
  return nullptr;
}

}  // namespace kavenor::cmd
