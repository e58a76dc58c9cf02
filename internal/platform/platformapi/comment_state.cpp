#include "internal/platform/platformapi/comment_state.hpp"

namespace kavenor::platformapi {

std::map<std::string, std::string> StateFromPostedComments(const std::vector<IntendedComment>& intended,
                                                           const std::vector<PostedComment>& posted) {
  std::map<std::string, std::string> state;
  std::map<std::string, bool> exact_keys;
  for (const IntendedComment& want : intended) {
    const PostedComment* same = nullptr;
    const PostedComment* changed = nullptr;
    for (const PostedComment& have : posted) {
      if (have.Path != want.Path || have.Line != want.Line) continue;
      if (have.Body == want.Body) {
        same = &have;
        break;
      }
      if (changed == nullptr && !want.RuleID.empty() && have.Body.find(want.RuleID) != std::string::npos) {
        changed = &have;
      }
    }
    if (same != nullptr) {
      state[want.Key] = want.FindingID;
      exact_keys[want.Key] = true;
    } else if (changed != nullptr && !exact_keys[want.Key]) {
      state[want.Key] = "posted:" + changed->ID;
    }
  }
  return state;
}

}  // namespace kavenor::platformapi
