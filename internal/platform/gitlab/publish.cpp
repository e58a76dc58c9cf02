/*
 * Posts a discussion plan or a lone summary to a GitLab merge request, and works out from the
 * discussions already there which findings were posted before. A caller fetches that state first,
 * plans with it and then publishes the plan. Matching rests on the posted texts and their author,
 * so the body a finding renders to must stay the same between runs for it to be recognised.
 */
#include "internal/platform/gitlab/api.hpp"
#include "internal/platform/platformapi/comment_state.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::gitlab {
namespace {

errors::Status publishSummary(const callctx::Context& ctx, const APIClient& client, std::string_view summary) {
  // Trimming comes before the test, so a summary of blanks alone succeeds without a request.
  const std::string body = text::TrimSpace(summary);
  if (body.empty()) return {};
  return createDiscussion(ctx, client, body);
}

}  // namespace

// Actions go out in plan order and the summary last. The first failure ends the pass, and
// discussions created before it stay on the host.
errors::Status PublishDiscussions(const callctx::Context& ctx, std::string_view kind, std::string_view token,
                                  const httpclient::Client* client, const Context& context,
                                  const DiscussionPlan& plan) {
  errors::Result<APIClient> api = newClient(kind, token, client, context);
  if (!api) return errors::Fail(api.error());
  for (const DiscussionAction& action : plan.Actions) {
    // An update is posted like a create, as a new discussion; only skip sends nothing.
    if (action.Type == kActionSkip) continue;
    if (errors::Status created = createDiscussion(ctx, *api, action.Body); !created) return created;
  }
  if (text::TrimSpace(plan.AdvisorySummary).empty()) return {};
  return publishSummary(ctx, *api, plan.AdvisorySummary);
}

errors::Status PublishSummaryDiscussion(const callctx::Context& ctx, std::string_view kind, std::string_view token,
                                        std::string_view summary, const httpclient::Client* client,
                                        const Context& context) {
  errors::Result<APIClient> api = newClient(kind, token, client, context);
  if (!api) return errors::Fail(api.error());
  return publishSummary(ctx, *api, summary);
}

errors::Result<std::optional<ExistingState>> FetchExistingState(
    const callctx::Context& ctx, std::string_view kind, std::string_view token, const httpclient::Client* client,
    const Context& context, const std::vector<findings::Finding>& all, const std::vector<std::string>& levels,
    const std::function<void(std::string_view)>& warn) {
  // This test must precede newClient, which reports a blank iid as an error; here it just means
  // there is nothing to look up.
  if (text::TrimSpace(context.MergeRequestIID).empty()) return std::optional<ExistingState>();
  errors::Result<APIClient> api = newClient(kind, token, client, context);
  if (!api) return errors::Fail(api.error());
  // Only discussions the publishing identity started stand for earlier
  // findings; when it is unknown none does, and every finding is posted.
  const platformapi::PublishingIdentity identity = publishingIdentity(ctx, *api);
  if (identity.ID.empty()) {
    if (warn) warn(platformapi::UnknownIdentityWarning("GitLab", identity));
    return std::optional<ExistingState>();
  }
  errors::Result<std::vector<PostedDiscussion>> discussions = listDiscussions(ctx, *api);
  if (!discussions) return errors::Fail(discussions.error());

  std::vector<platformapi::PostedComment> posted;
  for (PostedDiscussion& discussion : *discussions) {
    // A discussion by someone else does not count even with the very same text, so it cannot keep
    // a finding from being posted.
    if (!platformapi::WrittenByPublisher(identity, {.ID = discussion.AuthorID})) continue;
    posted.push_back({.ID = std::move(discussion.ID), .Body = std::move(discussion.Body)});
  }
  std::vector<platformapi::IntendedComment> intended;
  // Planning without a state yields a create action for each finding that gets a discussion, with
  // the same body publishing would send. Advisory findings have no action and so are never
  // matched.
  for (const DiscussionAction& action : PlanDiscussions(std::nullopt, all, levels).Actions) {
    intended.push_back({.Key = action.ThreadHash, .FindingID = action.FindingID, .Body = action.Body});
  }
  return std::optional<ExistingState>(platformapi::StateFromPostedTexts(std::move(intended), std::move(posted)));
}

}  // namespace kavenor::gitlab
