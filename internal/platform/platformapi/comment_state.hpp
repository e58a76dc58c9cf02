// The state of an inline-comment plan, taken from what the code host already
// shows instead of from a file of an earlier run.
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

#include "pkg/errors/errors.hpp"

namespace kavenor::platformapi {

// A comment that this tool (a bot or app identity) already posted on the
// change. The adapter keeps only such comments.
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
std::string PlanActionType(const std::optional<std::map<std::string, std::string>>& state, const std::string& key,
                           std::string_view finding_id);

// The state list of a plan file at the top level of the file: decode turns
// the parsed document into (finding key, finding id) pairs in file order, a
// later pair replacing an earlier one with the same key. A missing file or a
// list without entries gives no state; other read failures and decode
// failures come back unchanged.
using StateDecoder =
    std::function<errors::Result<std::vector<std::pair<std::string, std::string>>>(const nlohmann::json& document)>;
[[nodiscard]] errors::Result<std::optional<std::map<std::string, std::string>>> LoadPlanState(
    std::string_view path, const StateDecoder& decode);

}  // namespace kavenor::platformapi
