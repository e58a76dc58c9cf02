// GitLab merge requests: the CI context of a GitLab CI/CD job, the plan of
// merge-request discussions made from a findings bundle, the merge decision,
// and publishing the plan through GitLab's REST API.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/findings/findings.hpp"
#include "internal/platform/platformapi/comment_state.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpclient/httpclient.hpp"
#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::gitlab {

// Where the job runs: the project every API call names and the revisions.
struct Context {
  std::string ProjectPath{};      // "group/subgroup/project"
  std::string MergeRequestIID{};  // decimal text; parsed when publishing
  std::string BaseSHA{};
  std::string HeadSHA{};
  std::string WebURL{};  // the project's web page, as the event file gives it

  friend bool operator==(const Context&, const Context&) = default;
};

using platformapi::kActionCreate;
using platformapi::kActionSkip;
using platformapi::kActionUpdate;

struct DiscussionAction {
  std::string Type{};  // kActionCreate, kActionUpdate or kActionSkip
  std::string FindingID{};
  std::string Body{};
  std::string Path{};
  int64_t Line = 0;
  bool Blocking = false;
  std::string ThreadHash{};  // the finding key

  friend bool operator==(const DiscussionAction&, const DiscussionAction&) = default;
};

struct DiscussionState {
  std::string ThreadHash{};  // the finding key
  std::string FindingID{};

  friend bool operator==(const DiscussionState&, const DiscussionState&) = default;
};

struct DiscussionPlan {
  std::vector<DiscussionAction> Actions{};
  std::vector<DiscussionState> State{};
  std::string AdvisorySummary{};  // Markdown of the advisory findings; empty when none

  friend bool operator==(const DiscussionPlan&, const DiscussionPlan&) = default;
};

using platformapi::ExistingState;

inline constexpr std::string_view kDecisionPass = "pass";
inline constexpr std::string_view kDecisionWarn = "warn";
inline constexpr std::string_view kDecisionFail = "fail";

struct DecisionSummary {
  std::string Decision{};  // kDecisionFail, kDecisionWarn or kDecisionPass
  int64_t BlockingCount = 0;
  int64_t AdvisoryCount = 0;
  std::vector<findings::Finding> Blocking{};  // bundle order
  std::vector<findings::Finding> Advisory{};  // bundle order
};

// Token kinds of the resolved credential; any kind but the job token is
// sent as an access token.
inline constexpr std::string_view kKindJobToken = "ci_job_token";
inline constexpr std::string_view kKindAPIToken = "gitlab_token";

// Arguments win; then the CI variables; then the merge-request event file
// named by GITLAB_EVENT_PATH or CI_MERGE_REQUEST_EVENT_PATH. A missing base,
// head or project fails with the filled context beside the error; an event
// file that cannot be read or decoded fails with an empty context.
struct ResolvedContext {
  Context context{};
  errors::Error error{};  // empty on success
};
ResolvedContext ResolveContext(std::string_view base, std::string_view head, std::string_view project_path,
                               std::string_view merge_request_iid);

// The `state` list of a plan file at the top level. A missing file or an
// empty list gives no state.
[[nodiscard]] errors::Result<std::optional<ExistingState>> LoadExistingState(std::string_view path);

// One discussion per eligible finding that is blocking or at or above one of
// the levels; every other eligible finding goes into the advisory summary.
DiscussionPlan PlanDiscussions(const std::optional<ExistingState>& state, const std::vector<findings::Finding>& all,
                               const std::vector<std::string>& levels);

DecisionSummary SummarizeDecision(const std::vector<std::string>& levels, const findings::FindingsBundle& bundle);

// The plan as its artifact record (keys in record order).
jsontext::Json PlanToJSON(const DiscussionPlan& plan);

// Creates one general merge-request discussion per action that is not a
// skip, then one for the advisory summary. Stops at the first failure;
// discussions created before it stay. A null client means the default one.
[[nodiscard]] errors::Status PublishDiscussions(const callctx::Context& ctx, std::string_view kind,
                                                std::string_view token, const httpclient::Client* client,
                                                const Context& context, const DiscussionPlan& plan);

// Creates one discussion holding the trimmed summary; nothing for a blank one.
[[nodiscard]] errors::Status PublishSummaryDiscussion(const callctx::Context& ctx, std::string_view kind,
                                                      std::string_view token, std::string_view summary,
                                                      const httpclient::Client* client, const Context& context);

// The existing state of the discussion plan as the merge request shows it
// (every page): a discussion that the publishing identity (GET /user)
// started with exactly the text this run would post for a finding maps the
// finding's key to its id, so it is not posted again (see platformapi's
// StateFromPostedTexts). Without a merge request there is no state; when
// the identity cannot be learned (a job token may not ask) there is none
// either, and warn is told so in one line.
[[nodiscard]] errors::Result<std::optional<ExistingState>> FetchExistingState(
    const callctx::Context& ctx, std::string_view kind, std::string_view token, const httpclient::Client* client,
    const Context& context, const std::vector<findings::Finding>& all, const std::vector<std::string>& levels,
    const std::function<void(std::string_view)>& warn = {});

// Internals exposed for tests.
std::string discussionBody(const findings::Finding& finding);
std::string formatConfidence(double confidence);
bool isLevelOrAbove(std::string_view severity, const std::vector<std::string>& levels);

}  // namespace kavenor::gitlab
