// GitHub adapter: reads the CI context of a GitHub Actions run, plans the
// check run and the inline review comments of a findings bundle without any
// network access, and publishes them, with one summary comment that later
// runs edit in place, through GitHub's REST API.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/findings/findings.hpp"
#include "internal/platform/platformapi/comment_state.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpclient/httpclient.hpp"

namespace kavenor::github {

using platformapi::kSummaryMarker;

// GitHub refuses comment bodies and check-run summaries longer than this.
inline constexpr size_t kMaxBodyChars = 65535;

struct Context {
  std::string BaseSHA{};
  std::string HeadSHA{};  // the check run's commit and the commit of inline comments
  int64_t PullRequestNumber = 0;  // 0 when the run has none
  std::string Repository{};       // "owner/name", used in every API path
  std::string BaseRepository{};
  std::string HeadRepository{};
  bool IsFork = false;  // a pull request whose head repository differs from the base's or is not named
  std::string EventName{};

  friend bool operator==(const Context&, const Context&) = default;
};

struct Annotation {
  std::string Path{};             // "path"
  int64_t StartLine = 0;          // "start_line"
  int64_t EndLine = 0;            // "end_line"
  std::string Message{};          // "message"
  std::string AnnotationLevel{};  // "annotation_level": "failure", "warning" or "notice"

  friend bool operator==(const Annotation&, const Annotation&) = default;
};

struct AnnotationBatch {
  int64_t Index = 0;                    // "index", from 0
  std::vector<Annotation> Annotations;  // "annotations", at most 50

  friend bool operator==(const AnnotationBatch&, const AnnotationBatch&) = default;
};

struct CheckRunPayload {
  std::string Name{};        // "name"
  std::string Status{};      // "status"
  std::string Conclusion{};  // "conclusion": "success" or "failure"
  std::string HeadSHA{};     // "head_sha"
  std::string Summary{};     // "summary"
  int64_t Count = 0;         // "count": number of findings
  std::vector<Annotation> Annotations{};             // "annotations": the first batch
  std::vector<AnnotationBatch> AnnotationBatches{};  // "annotation_batches", left out when empty
};

// JSON keys are the field names as written: "Type", "FindingID", ...
struct CommentAction {
  std::string Type{platformapi::kActionCreate};  // one of platformapi's action kinds
  std::string FindingID{};
  std::string Body{};
  std::string Path{};
  int64_t Line = 0;

  friend bool operator==(const CommentAction&, const CommentAction&) = default;
};

struct CommentState {
  std::string Key{};        // "key": the finding key
  std::string FindingID{};  // "finding_id"

  friend bool operator==(const CommentState&, const CommentState&) = default;
};

struct CommentPlan {
  std::vector<CommentAction> Actions{};  // "actions"
  std::vector<CommentState> State{};     // "state"
};

using platformapi::ExistingState;

// What the CI context is made of: GITHUB_EVENT_NAME, GITHUB_REPOSITORY,
// GITHUB_BASE_SHA, GITHUB_HEAD_SHA and the event file named by
// GITHUB_EVENT_PATH, read once so that every later resolution sees the same
// event (the agent that runs in between could rewrite the file).
struct ContextInputs {
  std::string EventName{};
  std::string Repository{};
  std::string BaseSHA{};
  std::string HeadSHA{};
  std::optional<nlohmann::json> Event{};  // none without GITHUB_EVENT_PATH
  errors::Error EventError{};             // the event file could not be read or decoded
};
ContextInputs ReadContextInputs();

// Arguments win over the variables, then the event file. A missing
// revision, repository or a negative pull-request number fails with the
// filled context beside the error; an unreadable or undecodable event file
// fails with an empty context. IsFork also holds for a pull request whose
// head repository is not named.
struct ResolvedContext {
  Context context{};
  errors::Error error{};  // empty on success
};
ResolvedContext ResolveContextFrom(const ContextInputs& inputs, std::string_view base, std::string_view head);
// ResolveContextFrom of freshly read inputs.
ResolvedContext ResolveContext(std::string_view base, std::string_view head);

// The state list of a CommentPlan file. A missing file or a plan without
// state gives no state.
[[nodiscard]] errors::Result<std::optional<ExistingState>> LoadExistingState(std::string_view path);

// 0.65 for the "inline" profile, 0.8 for every other.
double InlineConfidenceThreshold(std::string_view feedback_profile);

// One action and one state entry per eligible finding (rule id, path and a
// start line above 0, confidence at least the profile's minimum), in bundle
// order: "skip" when the state maps the finding key to this finding's id,
// "update" when it maps it to another, "create" otherwise.
CommentPlan PlanInlineCommentsWithProfile(const std::optional<ExistingState>& existing,
                                          const std::vector<findings::Finding>& findings,
                                          std::string_view feedback_profile);
CommentPlan PlanInlineComments(const std::optional<ExistingState>& existing,
                               const std::vector<findings::Finding>& findings, double min_confidence);

// "**[<severity>][<rule id>]**\n\n<message>".
std::string FormatBody(const findings::Finding& finding);

CheckRunPayload BuildCheckRunPayload(std::string_view summary, const Context& context,
                                     const findings::FindingsBundle& bundle);

// The artifact files: two-space indentation, no trailing newline.
[[nodiscard]] errors::Result<std::string> EncodeCheckRunPayload(const CheckRunPayload& payload);
[[nodiscard]] errors::Result<std::string> EncodeCommentPlan(const CommentPlan& plan);

// Receives one line of warning text (no line break) for the user.
using WarningSink = std::function<void(std::string_view)>;

// The API base: KAVENOR_GITHUB_API_URL, else GITHUB_API_URL (GitHub Actions
// sets it, also on GitHub Enterprise Server), else the public API; trimmed.
std::string APIBaseURL();

// POST {base}/repos/{repo}/check-runs with the first 50 annotations.
[[nodiscard]] errors::Status PublishCheckRun(const callctx::Context& ctx, std::string_view token,
                                             const httpclient::Client* client, const Context& context,
                                             const CheckRunPayload& payload);

// One review comment per action that is not "skip". A comment that GitHub
// refuses with 422 because its line is outside the pull request's diff is
// reported to warn and passed over; any other failure ends the pass.
[[nodiscard]] errors::Status PublishInlineComments(const callctx::Context& ctx, std::string_view token,
                                                   const httpclient::Client* client, const Context& context,
                                                   const CommentPlan& plan, const WarningSink& warn = {});

// Whom the token publishes as: the login GET /user names, when it answers
// (a personal token); else bots, whose comments then count (GitHub Actions'
// own token and Apps post as "Bot" users and may not ask GET /user). A
// failed lookup is no error: the login stays unknown.
platformapi::PublishingIdentity PublishingIdentityOf(const callctx::Context& ctx, std::string_view token,
                                                    const httpclient::Client* client);

// Creates the summary comment, or edits the one an earlier run posted (the
// first comment beginning with the marker that the publishing identity
// wrote, on any page). A null identity is learned with PublishingIdentityOf.
[[nodiscard]] errors::Status PublishSummaryComment(const callctx::Context& ctx, std::string_view token,
                                                   std::string_view summary, const httpclient::Client* client,
                                                   const Context& context,
                                                   const platformapi::PublishingIdentity* identity = nullptr);

// The existing state as the pull request shows it: every page of its review
// comments written by the publishing identity, matched against the comments
// this run would post for the findings (see platformapi's
// StateFromPostedComments). Without a pull request there is no state. A
// null identity is learned with PublishingIdentityOf.
[[nodiscard]] errors::Result<std::optional<ExistingState>> FetchExistingState(
    const callctx::Context& ctx, std::string_view token, const httpclient::Client* client, const Context& context,
    const std::vector<findings::Finding>& findings, std::string_view feedback_profile,
    const platformapi::PublishingIdentity* identity = nullptr);

namespace detail {
// Readers of the host's answers. The id of the first marked comment the
// publisher wrote on one page of issue comments, or 0.
[[nodiscard]] errors::Result<int64_t> ReadSummaryCommentID(std::string_view answer,
                                                           const platformapi::PublishingIdentity& identity);
// Appends the publisher's comments of one page of review comments.
[[nodiscard]] errors::Status ReadReviewComments(std::string_view answer,
                                                const platformapi::PublishingIdentity& identity,
                                                std::vector<platformapi::PostedComment>& out);
// The login of a GET /user answer, or empty.
std::string LoginOf(std::string_view answer);
// Whether the finding gets an inline comment at that minimum confidence.
bool IsEligibleForComment(const findings::Finding& finding, double min_confidence);
// Exposed for tests.
std::string DigString(const nlohmann::json& object, const std::vector<std::string_view>& path);
double DigFloat(const nlohmann::json& object, const std::vector<std::string_view>& path);
// text cut at a UTF-8 boundary so that, with a closing note saying the full
// report is in the job's artifacts, it fits GitHub's limit; shorter text is
// returned unchanged.
std::string FitBody(std::string_view text, size_t limit = kMaxBodyChars);
}  // namespace detail

}  // namespace kavenor::github
