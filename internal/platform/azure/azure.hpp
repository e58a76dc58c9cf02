// Azure Repos pull requests: the CI context of an Azure Pipelines run, the
// thread plan and pull-request status made from a findings bundle, and
// publishing them through the Azure DevOps REST API.
#pragma once

#include <cstdint>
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

namespace kavenor::azure {

struct Context {
  std::string CollectionURI{};  // base of every API call
  std::string ProjectName{};
  std::string PullRequestID{};  // decimal text; parsed when publishing
  std::string RepositoryID{};
  std::string HeadSHA{};
  std::string BaseSHA{};

  friend bool operator==(const Context&, const Context&) = default;
};

using platformapi::kActionCreate;
using platformapi::kActionSkip;
using platformapi::kActionUpdate;

struct ThreadAction {
  std::string Type{};  // kActionCreate, kActionUpdate or kActionSkip
  std::string FindingID{};
  std::string Path{};
  int64_t Line = 0;
  std::string Body{};
  std::string ThreadID{};  // the finding key

  friend bool operator==(const ThreadAction&, const ThreadAction&) = default;
};

struct ThreadState {
  std::string ThreadID{};  // the finding key
  std::string FindingID{};

  friend bool operator==(const ThreadState&, const ThreadState&) = default;
};

struct Comparison {
  std::string PullRequestID{};
  std::string BaseSHA{};
  std::string HeadSHA{};

  friend bool operator==(const Comparison&, const Comparison&) = default;
};

struct ThreadPlan {
  std::vector<ThreadAction> Actions{};
  std::vector<ThreadState> State{};
  azure::Comparison Comparison{};

  friend bool operator==(const ThreadPlan&, const ThreadPlan&) = default;
};

using platformapi::ExistingState;
using platformapi::kSummaryMarker;

inline constexpr std::string_view kStateSucceeded = "succeeded";
inline constexpr std::string_view kStateFailed = "failed";

struct StatusPayload {
  std::string Name{};
  std::string State{};  // kStateSucceeded or kStateFailed
  std::string Description{};
  std::string Context{};  // the status genre

  friend bool operator==(const StatusPayload&, const StatusPayload&) = default;
};

// Token kinds of the resolved credential; any kind but a personal access
// token is sent as a bearer token.
inline constexpr std::string_view kKindPAT = "pat";
inline constexpr std::string_view kKindSystemAccessToken = "system_access_token";

// The pipeline's variables, the revision arguments, then the pull-request
// event payload named by SYSTEM_PULLREQUEST_EVENT_PAYLOAD. A missing pull
// request id or revision fails with the filled context beside the error; a
// payload that cannot be read or decoded fails with an empty context.
struct ResolvedContext {
  Context context{};
  errors::Error error{};  // empty on success
};
ResolvedContext ResolveContext(std::string_view base, std::string_view head);

// The `state` list of a plan file at the top level. A missing file or an
// empty list gives no state.
[[nodiscard]] errors::Result<std::optional<ExistingState>> LoadExistingState(std::string_view path);

// 0.65 for the "inline" profile, 0.8 otherwise.
double threadConfidenceThreshold(std::string_view profile);
ThreadPlan planThreads(const std::optional<ExistingState>& state, const std::vector<findings::Finding>& all,
                       double min_confidence, const Context& context);
ThreadPlan PlanThreadsWithProfile(const std::optional<ExistingState>& state, const std::vector<findings::Finding>& all,
                                  std::string_view profile, const Context& context);

StatusPayload EvaluateStatus(int64_t total, int64_t blocking);
StatusPayload PolicyStatus(int64_t total, int64_t blocking);

// The records as their artifact JSON (keys in record order).
jsontext::Json PlanToJSON(const ThreadPlan& plan);
jsontext::Json StatusToJSON(const StatusPayload& status);

// One general pull-request thread per action that is not a skip. Stops at
// the first failure; threads created before it stay. A null client means
// the default one.
[[nodiscard]] errors::Status PublishThreads(const callctx::Context& ctx, std::string_view kind, std::string_view token,
                                            const httpclient::Client* client, const Context& context,
                                            const ThreadPlan& plan);

// Edits the summary thread this identity wrote on an earlier run, or starts
// one.
[[nodiscard]] errors::Status PublishSummaryThread(const callctx::Context& ctx, std::string_view kind,
                                                  std::string_view token, std::string_view summary,
                                                  const httpclient::Client* client, const Context& context);

[[nodiscard]] errors::Status PublishStatus(const callctx::Context& ctx, std::string_view kind, std::string_view token,
                                           const httpclient::Client* client, const Context& context,
                                           const StatusPayload& status);

// The existing state of the thread plan as the pull request shows it: a
// thread that the publishing identity (the connection data's authenticated
// user) started with exactly the text this run would post for a finding
// maps the finding's key to its id, so it is not posted again (see
// platformapi's StateFromPostedTexts). Without a pull request, or when the
// identity cannot be learned, there is no state.
[[nodiscard]] errors::Result<std::optional<ExistingState>> FetchExistingState(
    const callctx::Context& ctx, std::string_view kind, std::string_view token, const httpclient::Client* client,
    const Context& context, const std::vector<findings::Finding>& all, std::string_view profile);

// Internals exposed for tests.
std::string threadBody(const findings::Finding& finding);
std::string formatConfidence(double confidence);

}  // namespace kavenor::azure
