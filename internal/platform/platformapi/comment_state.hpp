// What the three hosts' plans share and must keep identical: the finding
// key, the existing state, the kinds of plan actions, the summary marker,
// and which earlier comments count as this tool's own. The state of a plan
// is taken from what the code host already shows, not from a file of an
// earlier run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/findings/findings.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::platformapi {

// "<path>:<start line>:<rule id>", the key of a finding in every plan and
// state.
std::string FindingKey(const findings::Finding& finding);

// Finding key -> id of the finding already published under that key.
using ExistingState = std::map<std::string, std::string>;

// The kinds of plan actions, as the plan files write them.
inline constexpr std::string_view kActionCreate = "create";
inline constexpr std::string_view kActionUpdate = "update";
inline constexpr std::string_view kActionSkip = "skip";

// Begins the summary comment (GitHub) and the summary thread's comment
// (Azure DevOps); later runs find their own by it and edit it.
inline constexpr std::string_view kSummaryMarker = "<!-- kavenor:summary -->";

// The writer of a comment as the host names it.
struct Author {
  std::string ID{};  // GitHub: the login; GitLab: the user id; Azure DevOps: the identity id
  bool IsBot = false;  // GitHub: user.type "Bot"
};

// Whom the token publishes as, as far as the host would say.
struct PublishingIdentity {
  std::string ID{};  // empty when the host would not say
  // GitHub Actions' own token and GitHub Apps cannot ask who they are; they
  // post as "Bot" users, whose comments count as this tool's while ID is
  // unknown.
  bool BotsCount = false;
  // Why ID is empty: the failure of the host's answer, for the warning.
  std::string Unknown{};
};

// The identity with that id, read from the host's answer; an empty id
// leaves it unknown, with the cause said.
PublishingIdentity IdentityFrom(std::string id);

// Whether a comment counts as this tool's earlier work: written by the
// publishing identity when it is known (ids compared without regard to
// case), else, where bots count, by a bot. With nothing known about the
// identity no comment counts, so every finding is posted and no forged
// comment can suppress one.
bool WrittenByPublisher(const PublishingIdentity& self, const Author& author);

// Whether a comment's body is a summary of this tool: it begins with
// kSummaryMarker. A comment that merely quotes the marker is someone
// else's.
bool IsSummaryComment(std::string_view body);

// The warning line for a host whose publishing identity is unknown (empty
// when it is known or bots count): earlier comments are not recognised and
// every finding is posted again. The cause is escaped
// (text::EscapeNonPrintable).
std::string UnknownIdentityWarning(std::string_view host, const PublishingIdentity& self);

// A comment that this tool already posted on the change: the adapters keep
// only comments WrittenByPublisher.
struct PostedComment {
  std::string ID{};  // the host's id, used only to tell comments apart
  std::string Path{};
  int64_t Line = 0;
  std::string Body{};
};

// What this run would post for one eligible finding.
struct IntendedComment {
  std::string Key{};  // the finding key, "<path>:<line>:<rule id>"
  std::string FindingID{};
  std::string RuleID{};
  std::string Path{};
  int64_t Line = 0;
  std::string Body{};
};

// Finding key -> finding id, the existing state the planners take:
// - a posted comment at the same path and line with exactly the same body
//   maps the key to the finding's own id, so the finding is skipped;
// - otherwise a posted comment at the same path and line whose body names
//   the same rule id maps the key to another id ("posted:<comment id>"), so
//   the finding's new text is posted;
// - otherwise the key stays absent and the comment is created.
// When findings share a key, an exact match wins over a changed one and a
// later exact match over an earlier one.
std::map<std::string, std::string> StateFromPostedComments(const std::vector<IntendedComment>& intended,
                                                           const std::vector<PostedComment>& posted);

// The same for hosts whose comments carry no file or line (GitLab general
// discussions, Azure DevOps general threads): a comment stands for a finding
// only through its exact text, and each posted comment stands for at most
// one finding, so the n-th of several findings with one text is skipped only
// when the host shows that text at least n times. Path, line and rule id of
// both sides are not looked at.
std::map<std::string, std::string> StateFromPostedTexts(std::vector<IntendedComment> intended,
                                                        std::vector<PostedComment> posted);

// The action of a planned finding given the existing state: "skip" when the
// state maps key to finding_id, "update" when it maps key to another id,
// "create" when the key is absent or there is no state.
std::string PlanActionType(const std::optional<ExistingState>& state, const std::string& key,
                           std::string_view finding_id);

// The state list of a plan file at the top level of the file: decode turns
// the parsed document into (finding key, finding id) pairs in file order, a
// later pair replacing an earlier one with the same key. A missing file or a
// list without entries gives no state; other read failures and decode
// failures come back unchanged.
using StateDecoder =
    std::function<errors::Result<std::vector<std::pair<std::string, std::string>>>(const nlohmann::json& document)>;
[[nodiscard]] errors::Result<std::optional<ExistingState>> LoadPlanState(
    std::string_view path, const StateDecoder& decode);

}  // namespace kavenor::platformapi
