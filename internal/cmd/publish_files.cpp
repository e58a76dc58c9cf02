// The file pass: one artifact per publish mode under .artifacts/kavenor/.
#include <algorithm>

#include "internal/cmd/publish.hpp"
#include "internal/codequality/codequality.hpp"
#include "internal/platform/azure/azure.hpp"
#include "internal/platform/github/github.hpp"
#include "internal/platform/gitlab/gitlab.hpp"
#include "internal/sarif/sarif.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

// One artifact's text and the status recorded for it.
struct artifact {
  std::string text;
  std::string status = "published";
};

github::Context gitHubContextOrHead(const findings::FindingsBundle& bundle) {
  github::ResolvedContext resolved = github::ResolveContext(bundle.BaseSHA, bundle.HeadSHA);
  if (resolved.error) return github::Context{.HeadSHA = bundle.HeadSHA};
  return resolved.context;
}

azure::Context azureContextOrRevisions(const findings::FindingsBundle& bundle) {
  azure::ResolvedContext resolved = azure::ResolveContext(bundle.BaseSHA, bundle.HeadSHA);
  if (resolved.error) return azure::Context{.HeadSHA = bundle.HeadSHA, .BaseSHA = bundle.BaseSHA};
  return resolved.context;
}

// The modes that have a plan with state get none here; see the header.
// The name alone decides what is written, whatever the platform.
errors::Result<artifact> renderArtifact(std::string_view name, std::string_view repo, const std::string& severity,
                                        const resolvedPublishModes& resolved, const std::string& summary,
                                        const findings::FindingsBundle& bundle) {
  const std::vector<std::string> levels = {severity};
  if (name == "sarif") {
    auto json = sarif::ToJSON(bundle);
    if (!json) return errors::Fail(json.error());
    return artifact{*json};
  }
  if (name == "summary") return artifact{summary};
  if (name == "status") {
    const gitlab::DecisionSummary decision = gitlab::SummarizeDecision(levels, bundle);
    const azure::StatusPayload status =
        azure::PolicyStatus(decision.BlockingCount + decision.AdvisoryCount, decision.BlockingCount);
    jsontext::Json out = jsontext::Json::object();
    out["advisory"] = decision.AdvisoryCount;
    out["blocking"] = decision.BlockingCount;
    out["decision"] = decision.Decision;
    out["status"] = azure::StatusToJSON(status);
    return artifact{jsontext::Encode(out, true), status.State};
  }
  if (name == "threads") {
    const azure::ThreadPlan plan =
        azure::PlanThreadsWithProfile(std::nullopt, bundle.Findings, resolved.Profile, azureContextOrRevisions(bundle));
    jsontext::Json out = jsontext::Json::object();
    out["threads"] = azure::PlanToJSON(plan);
    return artifact{jsontext::Encode(out, true)};
  }
  if (name == "check_run") {
    const github::CheckRunPayload payload =
        github::BuildCheckRunPayload(summary, gitHubContextOrHead(bundle), bundle);
    auto json = github::EncodeCheckRunPayload(payload);
    if (!json) return errors::Fail(json.error());
    return artifact{*json, payload.Conclusion};
  }
  if (name == "discussions") {
    const gitlab::DecisionSummary decision = gitlab::SummarizeDecision(levels, bundle);
    const gitlab::DiscussionPlan plan = gitlab::PlanDiscussions(std::nullopt, bundle.Findings, levels);
    jsontext::Json out = jsontext::Json::object();
    out["advisory_count"] = decision.AdvisoryCount;
    out["blocking_count"] = decision.BlockingCount;
    out["decision"] = decision.Decision;
    out["plan"] = gitlab::PlanToJSON(plan);
    return artifact{jsontext::Encode(out, true), decision.Decision};
  }
  if (name == "code-quality" || name == "code_quality") {
    auto json = codequality::ToJSON(repo, bundle);
    if (!json) return errors::Fail(json.error());
    return artifact{*json};
  }
  if (name == "github_comments") {
    auto json = github::EncodeCommentPlan(
        github::PlanInlineCommentsWithProfile(std::nullopt, bundle.Findings, resolved.Profile));
    if (!json) return errors::Fail(json.error());
    return artifact{*json};
  }
  return errors::Fail(errors::New("unsupported"));  // callers check the name first
}

bool hasArtifact(std::string_view name) {
  static constexpr std::string_view kNames[] = {"sarif",       "summary",      "status",       "threads",
                                                "check_run",   "discussions",  "code-quality", "code_quality",
                                                "github_comments"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

errors::Result<std::vector<publishOutput>> publishBundleToFiles(std::string_view platform, std::string_view repo,
                                                                std::string_view block_on,
                                                                const std::vector<std::string>& modes,
                                                                const publishFileOptions& options) {
  const std::string host = text::ToLower(platform);
  auto severity = normalizeSeverity(block_on);
  if (!severity) return errors::Fail(severity.error());
  auto resolved = resolvePublishModes(host, modes, options.Feedback);
  if (!resolved) return errors::Fail(resolved.error());
  const std::string summary =
      renderPublishSummary(resolved->Profile, resolved->Modes, options.SummaryOverview, options.Bundle);

  std::vector<publishOutput> outputs;
  for (const std::string& mode : resolved->Modes) {
    const std::string name = normalizePublishMode(host, mode);
    if (!hasArtifact(name)) {
      return errors::Fail(errors::Errorf("unsupported mode {} for platform {}", text::Quote(mode), host));
    }
    const std::string path = defaultModeOutput(name);
    auto written = renderArtifact(name, repo, *severity, *resolved, summary, options.Bundle);
    if (!written) return errors::Fail(written.error());
    if (auto ok = findings::WriteStringBundle(path, written->text, findings::OutputPath::kDefault); !ok) {
      return errors::Fail(ok.error());
    }
    outputs.push_back(publishOutput{name == "code_quality" ? "code-quality" : name, path, written->status});
  }
  return outputs;
}

}  // namespace kavenor::cmd
