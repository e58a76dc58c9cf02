// The live pass: the modes with a live form, published on the code host.
#include <algorithm>

#include "internal/cmd/publish.hpp"
#include "internal/cmd/review_command.hpp"
#include "internal/platform/azure/api.hpp"
#include "internal/platform/github/github.hpp"
#include "internal/platform/gitlab/gitlab.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

// The canonical names of the listed modes.
std::vector<std::string> canonicalModes(std::string_view platform, const std::vector<std::string>& modes) {
  std::vector<std::string> names;
  for (const std::string& mode : modes) names.push_back(normalizePublishMode(platform, mode));
  return names;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

errors::Status publishAzure(const callctx::Context& ctx, const std::string& token, const resolvedPublishModes& resolved,
                            const std::string& summary, const publishAPIOptions& options) {
  const findings::FindingsBundle& bundle = options.Bundle;
  const std::vector<std::string> names = canonicalModes("azure", resolved.Modes);
  azure::ResolvedContext context = azure::ResolveContext(bundle.BaseSHA, bundle.HeadSHA);
  if (context.error) return errors::Fail(context.error);
  // One client serves the run: the git area is looked up, and a location
  // that is not followed warned about, once.
  std::optional<azure::GitClient> git;
  if (listed(names, "status") || listed(names, "summary") || listed(names, "threads")) {
    auto made = azure::newGitClient(ctx, options.Auth.Kind, token, nullptr, context.context, options.Warn);
    if (!made) return errors::Fail(made.error());
    git = std::move(*made);
  }
  std::optional<azure::ExistingState> state;
  if (listed(names, "threads")) {
    auto fetched = azure::FetchExistingState(ctx, *git, context.context, bundle.Findings, resolved.Profile);
    if (!fetched) return errors::Fail(fetched.error());
    state = std::move(*fetched);
  }
  const azure::ThreadPlan plan =
      azure::PlanThreadsWithProfile(state, bundle.Findings, resolved.Profile, context.context);
  const azure::StatusPayload status = azure::PolicyStatus(static_cast<int64_t>(bundle.Findings.size()),
                                                          countBlockingFindings(bundle.Findings));
  for (const std::string& name : names) {
    errors::Status ok;
    if (name == "status") {
      ok = azure::PublishStatus(ctx, *git, status);
    } else if (name == "summary") {
      ok = azure::PublishSummaryThread(ctx, *git, summary);
    } else if (name == "threads") {
      ok = azure::PublishThreads(ctx, *git, plan);
    }
    if (!ok) return ok;
  }
  return {};
}

errors::Status publishGitHub(const callctx::Context& ctx, const std::string& token,
                             const resolvedPublishModes& resolved, const std::string& summary,
                             const publishAPIOptions& options) {
  const findings::FindingsBundle& bundle = options.Bundle;
  const std::vector<std::string> names = canonicalModes("github", resolved.Modes);
  github::ResolvedContext context = github::ResolveContext(bundle.BaseSHA, bundle.HeadSHA);
  if (context.error) return errors::Fail(context.error);
  const bool summary_enabled = options.Config.Platforms.GitHub.SummaryCommentEnabled();
  // Who publishes decides which earlier comments are this tool's; asked once.
  platformapi::PublishingIdentity identity;
  if (listed(names, "github_comments") || (summary_enabled && listed(names, "summary"))) {
    identity = github::PublishingIdentityOf(ctx, token, nullptr);
  }
  std::optional<github::ExistingState> state;
  if (listed(names, "github_comments")) {
    auto fetched = github::FetchExistingState(ctx, token, nullptr, context.context, bundle.Findings,
                                              resolved.Profile, &identity);
    if (!fetched) return errors::Fail(fetched.error());
    state = std::move(*fetched);
  }
  const github::CommentPlan plan = github::PlanInlineCommentsWithProfile(state, bundle.Findings, resolved.Profile);
  for (const std::string& name : names) {
    errors::Status ok;
    if (name == "summary" && summary_enabled) {
      ok = github::PublishSummaryComment(ctx, token, summary, nullptr, context.context, &identity);
    } else if (name == "check_run") {
      ok = github::PublishCheckRun(ctx, token, nullptr, context.context,
                                   github::BuildCheckRunPayload(summary, context.context, bundle));
    } else if (name == "github_comments") {
      ok = github::PublishInlineComments(ctx, token, nullptr, context.context, plan, options.Warn);
    }
    if (!ok) return ok;
  }
  return {};
}

errors::Status publishGitLab(const callctx::Context& ctx, const std::string& token, std::string_view block_on,
                             const resolvedPublishModes& resolved, const std::string& summary,
                             const publishAPIOptions& options) {
  const findings::FindingsBundle& bundle = options.Bundle;
  const std::vector<std::string> names = canonicalModes("gitlab", resolved.Modes);
  gitlab::ResolvedContext context = gitlab::ResolveContext(bundle.BaseSHA, bundle.HeadSHA, "", "");
  if (context.error) return errors::Fail(context.error);
  const std::vector<std::string> levels = {text::ToLower(text::TrimSpaceView(block_on))};
  std::optional<gitlab::ExistingState> state;
  if (listed(names, "discussions")) {
    auto fetched = gitlab::FetchExistingState(ctx, options.Auth.Kind, token, nullptr, context.context,
                                              bundle.Findings, levels);
    if (!fetched) return errors::Fail(fetched.error());
    state = std::move(*fetched);
  }
  const gitlab::DiscussionPlan plan = gitlab::PlanDiscussions(state, bundle.Findings, levels);
  for (const std::string& name : names) {
    errors::Status ok;
    if (name == "summary") {
      ok = gitlab::PublishSummaryDiscussion(ctx, options.Auth.Kind, token, summary, nullptr, context.context);
    } else if (name == "discussions") {
      ok = gitlab::PublishDiscussions(ctx, options.Auth.Kind, token, nullptr, context.context, plan);
    }
    if (!ok) return ok;
  }
  return {};
}

}  // namespace

errors::Status publishBundleToAPI(const callctx::Context& ctx, std::string_view platform, std::string_view block_on,
                                  const std::vector<std::string>& modes, const publishAPIOptions& options) {
  auto resolved = resolvePublishModes(platform, modes, options.Feedback);
  if (!resolved) return errors::Fail(resolved.error());
  const std::string summary =
      renderPublishSummary(resolved->Profile, resolved->Modes, options.SummaryOverview, options.Bundle);
  if (platform != "azure" && platform != "github" && platform != "gitlab") {
    return errors::Fail(errors::Errorf("unsupported platform {}", text::Quote(platform)));
  }
  // The state of the plans is read from the host, so the whole pass runs
  // with the token in hand.
  return options.Auth.WithToken([&](const std::string& token) -> errors::Status {
    if (platform == "azure") return publishAzure(ctx, token, *resolved, summary, options);
    if (platform == "github") return publishGitHub(ctx, token, *resolved, summary, options);
    return publishGitLab(ctx, token, block_on, *resolved, summary, options);
  });
}

}  // namespace kavenor::cmd
