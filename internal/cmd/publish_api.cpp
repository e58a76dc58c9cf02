// The live pass: the modes with a live form, published on the code host.
#include <algorithm>

#include "internal/cmd/publish.hpp"
#include "internal/cmd/publish_table.hpp"
#include "internal/cmd/review_command.hpp"
#include "internal/platform/azure/api.hpp"
#include "internal/platform/github/github.hpp"
#include "internal/platform/gitlab/gitlab.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

class azureLive final : public liveHost {
 public:
  azureLive(const liveInputs& in, azure::GitClient git, platformapi::PublishingIdentity identity,
            azure::ThreadPlan plan)
      : in_(in), git_(std::move(git)), identity_(std::move(identity)), plan_(std::move(plan)) {}

  errors::Status PublishStatus() override {
    const findings::FindingsBundle& bundle = in_.Options.Bundle;
    const azure::StatusPayload status = azure::PolicyStatus(static_cast<int64_t>(bundle.Findings.size()),
                                                            countBlockingFindings(bundle.Findings));
    return azure::PublishStatus(in_.Ctx, git_, status);
  }
  errors::Status PublishSummary() override {
    return azure::PublishSummaryThread(in_.Ctx, git_, in_.Summary, &identity_);
  }
  errors::Status PublishThreads() override { return azure::PublishThreads(in_.Ctx, git_, plan_); }

 private:
  const liveInputs& in_;
  azure::GitClient git_;
  platformapi::PublishingIdentity identity_;
  azure::ThreadPlan plan_;
};

class gitHubLive final : public liveHost {
 public:
  gitHubLive(const liveInputs& in, github::Context context, platformapi::PublishingIdentity identity,
             github::CommentPlan plan)
      : in_(in), context_(std::move(context)), identity_(std::move(identity)), plan_(std::move(plan)) {}

  errors::Status PublishSummary() override {
    if (!in_.Options.Config.Platforms.GitHub.SummaryCommentEnabled()) return {};
    return github::PublishSummaryComment(in_.Ctx, in_.Token, in_.Summary, nullptr, context_, &identity_);
  }
  errors::Status PublishCheckRun() override {
    return github::PublishCheckRun(in_.Ctx, in_.Token, nullptr, context_,
                                   github::BuildCheckRunPayload(in_.Summary, context_, in_.Options.Bundle));
  }
  errors::Status PublishComments() override {
    return github::PublishInlineComments(in_.Ctx, in_.Token, nullptr, context_, plan_, in_.Options.Warn);
  }

 private:
  const liveInputs& in_;
  github::Context context_;
  platformapi::PublishingIdentity identity_;
  github::CommentPlan plan_;
};

class gitLabLive final : public liveHost {
 public:
  gitLabLive(const liveInputs& in, gitlab::Context context, gitlab::DiscussionPlan plan)
      : in_(in), context_(std::move(context)), plan_(std::move(plan)) {}

  errors::Status PublishSummary() override {
    return gitlab::PublishSummaryDiscussion(in_.Ctx, in_.Options.Auth.Kind, in_.Token, in_.Summary, nullptr,
                                            context_);
  }
  errors::Status PublishDiscussions() override {
    return gitlab::PublishDiscussions(in_.Ctx, in_.Options.Auth.Kind, in_.Token, nullptr, context_, plan_);
  }

 private:
  const liveInputs& in_;
  gitlab::Context context_;
  gitlab::DiscussionPlan plan_;
};

// Each listed mode's row once, at its first place in the list: aliases and
// case variants of one mode publish it once. Names without a row have no
// live form.
std::vector<const publishMode*> listedOnce(std::string_view platform, const std::vector<std::string>& modes) {
  std::vector<const publishMode*> rows;
  for (const std::string& mode : modes) {
    const publishMode* row = findPublishMode(normalizePublishMode(platform, mode));
    if (row != nullptr && std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  return rows;
}

}  // namespace

// The state of a plan is read from the host only when its mode is listed.

errors::Result<std::unique_ptr<liveHost>> prepareAzure(const liveInputs& in) {
  const findings::FindingsBundle& bundle = in.Options.Bundle;
  azure::ResolvedContext context = azureContext(in.Options.Contexts, bundle);
  if (context.error) return errors::Fail(context.error);
  // One client serves the run: the git area is looked up, and a location
  // that is not followed warned about, once. Only a listed live mode needs
  // it.
  if (!in.IsListed("status") && !in.IsListed("summary") && !in.IsListed("threads")) {
    return std::make_unique<liveHost>();
  }
  auto git = azure::newGitClient(in.Ctx, in.Options.Auth.Kind, in.Token, nullptr, context.context, in.Options.Warn);
  if (!git) return errors::Fail(git.error());
  // Who publishes decides which earlier threads are this tool's; asked
  // once, and said when it cannot be learned.
  platformapi::PublishingIdentity identity;
  if (in.IsListed("threads") || in.IsListed("summary")) {
    identity = azure::authenticatedIdentity(in.Ctx, *git);
    const std::string warning = platformapi::UnknownIdentityWarning("Azure DevOps", identity);
    if (!warning.empty() && in.Options.Warn) in.Options.Warn(warning);
  }
  std::optional<azure::ExistingState> state;
  if (in.IsListed("threads")) {
    auto fetched = azure::FetchExistingState(in.Ctx, *git, context.context, bundle.Findings,
                                             std::string(in.Profile), &identity);
    if (!fetched) return errors::Fail(fetched.error());
    state = std::move(*fetched);
  }
  azure::ThreadPlan plan =
      azure::PlanThreadsWithProfile(state, bundle.Findings, std::string(in.Profile), context.context);
  return std::make_unique<azureLive>(in, std::move(*git), std::move(identity), std::move(plan));
}

errors::Result<std::unique_ptr<liveHost>> prepareGitHub(const liveInputs& in) {
  const findings::FindingsBundle& bundle = in.Options.Bundle;
  github::ResolvedContext context = gitHubContext(in.Options.Contexts, bundle);
  if (context.error) return errors::Fail(context.error);
  // Who publishes decides which earlier comments are this tool's; asked
  // once, and only when a listed mode looks at earlier comments.
  platformapi::PublishingIdentity identity;
  if (in.IsListed("github_comments") ||
      (in.IsListed("summary") && in.Options.Config.Platforms.GitHub.SummaryCommentEnabled())) {
    identity = github::PublishingIdentityOf(in.Ctx, in.Token, nullptr);
  }
  std::optional<github::ExistingState> state;
  if (in.IsListed("github_comments")) {
    auto fetched = github::FetchExistingState(in.Ctx, in.Token, nullptr, context.context, bundle.Findings,
                                              std::string(in.Profile), &identity);
    if (!fetched) return errors::Fail(fetched.error());
    state = std::move(*fetched);
  }
  github::CommentPlan plan = github::PlanInlineCommentsWithProfile(state, bundle.Findings, std::string(in.Profile));
  return std::make_unique<gitHubLive>(in, std::move(context.context), std::move(identity), std::move(plan));
}

errors::Result<std::unique_ptr<liveHost>> prepareGitLab(const liveInputs& in) {
  const findings::FindingsBundle& bundle = in.Options.Bundle;
  gitlab::ResolvedContext context = gitLabContext(in.Options.Contexts, bundle);
  if (context.error) return errors::Fail(context.error);
  const std::vector<std::string> levels = {text::ToLower(text::TrimSpaceView(in.BlockOn))};
  std::optional<gitlab::ExistingState> state;
  if (in.IsListed("discussions")) {
    auto fetched = gitlab::FetchExistingState(in.Ctx, in.Options.Auth.Kind, in.Token, nullptr, context.context,
                                              bundle.Findings, levels, in.Options.Warn);
    if (!fetched) return errors::Fail(fetched.error());
    state = std::move(*fetched);
  }
  gitlab::DiscussionPlan plan = gitlab::PlanDiscussions(state, bundle.Findings, levels);
  return std::make_unique<gitLabLive>(in, std::move(context.context), std::move(plan));
}

errors::Status publishBundleToAPI(const callctx::Context& ctx, std::string_view platform, std::string_view block_on,
                                  const std::vector<std::string>& modes, const publishAPIOptions& options) {
  auto resolved = resolvePublishModes(platform, modes, options.Feedback);
  if (!resolved) return errors::Fail(resolved.error());
  const std::string summary =
      renderPublishSummary(resolved->Profile, resolved->Modes, options.SummaryOverview, options.Bundle);
  const publishHost* host = findPublishHost(platform);
  if (host == nullptr) return errors::Fail(errors::Errorf("unsupported platform {}", text::Quote(platform)));
  const std::vector<const publishMode*> listed = listedOnce(platform, resolved->Modes);
  const std::string severity(block_on);
  // The state of the plans is read from the host, so the whole pass runs
  // with the token in hand.
  return options.Auth.WithToken([&](const std::string& token) -> errors::Status {
    const liveInputs inputs{ctx, token, severity, resolved->Profile, summary, options, listed};
    auto live = host->Prepare(inputs);
    if (!live) return errors::Fail(live.error());
    for (const publishMode* row : listed) {
      if (row->Publish == nullptr) continue;
      if (auto ok = ((**live).*(row->Publish))(); !ok) return ok;
    }
    return {};
  });
}

}  // namespace kavenor::cmd
