// The state of an inline-comment plan, taken from what the code host already
// shows instead of from a file of an earlier run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

}  // namespace kavenor::platformapi
