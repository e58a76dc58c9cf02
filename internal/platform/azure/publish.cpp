/*
 * Posts review results to an Azure DevOps pull request and reads earlier ones back. The usual
 * order is to fetch the existing state, plan threads against it, then publish the plan, so that
 * findings already shown are skipped. Each operation comes in two forms: one works on a ready
 * GitClient, the other builds a client from kind, token and context and hands over to the first.
 * The first error ends an operation, and what was posted before it stays.
 */
#include <fmt/format.h>

#include "internal/platform/azure/api.hpp"
#include "internal/platform/platformapi/comment_state.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::azure {
namespace {

// An edit needs both ids. Zeros mean that nothing was found, which PublishSummaryThread answers
// with a new thread.
struct SummaryComment {
  int64_t thread_id = 0;
  int64_t comment_id = 0;
};

// The first marked comment that the publishing identity wrote. A marker
// planted by anyone else is not taken over.
errors::Result<SummaryComment> findSummaryThread(const callctx::Context& ctx, const GitClient& client,
                                                 const platformapi::PublishingIdentity& identity) {
  errors::Result<std::vector<PostedThread>> threads = listThreads(ctx, client);
  // A failed listing must not pass for "no summary yet", or the caller would post a second summary
  // beside the first.
  if (!threads) return errors::Fail(threads.error());
  for (const PostedThread& thread : *threads) {
    // A zero id cannot be addressed by an edit and would look like the empty result.
    if (thread.ID == 0 || thread.Deleted) continue;
    for (const PostedComment& comment : thread.Comments) {
      if (comment.ID == 0 || !comment.HasContent || comment.Deleted) continue;
      if (!platformapi::IsSummaryComment(comment.Content)) continue;
      if (!platformapi::WrittenByPublisher(identity, {.ID = comment.AuthorID})) continue;
      return SummaryComment{thread.ID, comment.ID};
    }
  }
  return SummaryComment{};
}

}  // namespace

// Any action other than skip is posted as a new thread in plan order, and only its body is sent,
// not its path or line. After a failure part way, the threads already posted can be found again by
// FetchExistingState on the next run.
errors::Status PublishThreads(const callctx::Context& ctx, const GitClient& git, const ThreadPlan& plan) {
  for (const ThreadAction& action : plan.Actions) {
    if (action.Type == kActionSkip) continue;
    if (errors::Status created = createThread(ctx, git, action.Body); !created) return created;
  }
  return {};
}

errors::Status PublishSummaryThread(const callctx::Context& ctx, const GitClient& git, std::string_view summary,
                                    const platformapi::PublishingIdentity* known) {
  // The marker is what findSummaryThread looks for on the next run, so it has to be part of the
  // posted text. Trimming gives a stable form: "\n ## First\n" is posted as the marker line
  // followed by "## First\n".
  const std::string content = fmt::format("{}\n{}\n", kSummaryMarker, text::TrimSpace(summary));
  // Not knowing who we are is no failure of the review: a new thread is
  // the safe choice.
  SummaryComment existing;
  // A caller that already knows the identity passes it to save the lookup. An empty ID counts as
  // unknown in either case and skips the search.
  if (const platformapi::PublishingIdentity identity = known != nullptr ? *known : authenticatedIdentity(ctx, git);
      !identity.ID.empty()) {
    errors::Result<SummaryComment> found = findSummaryThread(ctx, git, identity);
    if (!found) return errors::Fail(found.error());
    existing = *found;
  }
  if (existing.thread_id > 0 && existing.comment_id > 0) {
    return updateComment(ctx, git, existing.thread_id, existing.comment_id, content);
  }
  return createThread(ctx, git, content);
}

errors::Status PublishStatus(const callctx::Context& ctx, const GitClient& git, const StatusPayload& status) {
  return createStatus(ctx, git, status);
}

// Rebuilds the state from what the pull request shows now instead of from a saved file. No value
// means that the identity is unknown; otherwise the result holds whatever could be matched,
// possibly nothing.
errors::Result<std::optional<ExistingState>> FetchExistingState(const callctx::Context& ctx, const GitClient& git,
                                                                const Context& context,
                                                                const std::vector<findings::Finding>& all,
                                                                std::string_view profile,
                                                                const platformapi::PublishingIdentity* known) {
  // Only threads the publishing identity started stand for earlier findings;
  // when it is unknown none does, and every finding is posted.
  const platformapi::PublishingIdentity identity = known != nullptr ? *known : authenticatedIdentity(ctx, git);
  if (identity.ID.empty()) return std::optional<ExistingState>();
  errors::Result<std::vector<PostedThread>> threads = listThreads(ctx, git);
  if (!threads) return errors::Fail(threads.error());

  // A thread stands for a finding through the first comment that still
  // shows; replies below it are people's.
  std::vector<platformapi::PostedComment> posted;
  for (const PostedThread& thread : *threads) {
    if (thread.Deleted) continue;
    for (const PostedComment& comment : thread.Comments) {
      if (comment.Deleted || !comment.HasContent) continue;
      if (platformapi::WrittenByPublisher(identity, {.ID = comment.AuthorID})) {
        // The thread id is part of the ID because comment numbers can repeat between threads:
        // "100/1" and "101/1" stay apart.
        posted.push_back({.ID = fmt::format("{}/{}", thread.ID, comment.ID), .Body = comment.Content});
      }
      // Stops at the first visible comment whoever wrote it, so a reply by the publisher in a
      // person's thread does not count as a finding.
      break;
    }
  }
  std::vector<platformapi::IntendedComment> intended;
  // Planning without a state yields the keys and bodies that a first run would post. Profile and
  // context should equal those of the later real plan, or the keys found here will not line up
  // with it.
  for (const ThreadAction& action : PlanThreadsWithProfile(std::nullopt, all, profile, context).Actions) {
    intended.push_back({.Key = action.ThreadID, .FindingID = action.FindingID, .Body = action.Body});
  }
  return std::optional<ExistingState>(platformapi::StateFromPostedTexts(std::move(intended), std::move(posted)));
}

errors::Status PublishThreads(const callctx::Context& ctx, std::string_view kind, std::string_view token,
                              const httpclient::Client* client, const Context& context, const ThreadPlan& plan) {
  errors::Result<GitClient> git = newGitClient(ctx, kind, token, client, context);
  if (!git) return errors::Fail(git.error());
  return PublishThreads(ctx, *git, plan);
}

// No identity is passed on, so it is looked up during the call.
errors::Status PublishSummaryThread(const callctx::Context& ctx, std::string_view kind, std::string_view token,
                                    std::string_view summary, const httpclient::Client* client,
                                    const Context& context) {
  errors::Result<GitClient> git = newGitClient(ctx, kind, token, client, context);
  if (!git) return errors::Fail(git.error());
  return PublishSummaryThread(ctx, *git, summary);
}

errors::Status PublishStatus(const callctx::Context& ctx, std::string_view kind, std::string_view token,
                             const httpclient::Client* client, const Context& context, const StatusPayload& status) {
  errors::Result<GitClient> git = newGitClient(ctx, kind, token, client, context);
  if (!git) return errors::Fail(git.error());
  return PublishStatus(ctx, *git, status);
}

errors::Result<std::optional<ExistingState>> FetchExistingState(
    const callctx::Context& ctx, std::string_view kind, std::string_view token, const httpclient::Client* client,
    const Context& context, const std::vector<findings::Finding>& all, std::string_view profile) {
  // Without a pull request there is nothing to read, so the answer is an empty state. This has to
  // come before newGitClient, which rejects a blank pull request id as an error.
  if (text::TrimSpace(context.PullRequestID).empty()) return std::optional<ExistingState>();
  errors::Result<GitClient> git = newGitClient(ctx, kind, token, client, context);
  if (!git) return errors::Fail(git.error());
  return FetchExistingState(ctx, *git, context, all, profile);
}

}  // namespace kavenor::azure
