// Field rules of a build request. Each field reports its first failed rule;
// all messages are sorted and joined so one call shows every problem.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "pkg/runtime/agentfactory/agentfactory.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentfactory {
namespace {

constexpr std::array<std::string_view, 5> kReasoningEfforts = {"minimal", "low", "medium", "high", "xhigh"};

// A required text: empty fails the rule itself, and a text of blanks is
// reported the same way, since it names nothing either.
void checkRequired(std::vector<std::string>& messages, std::string_view key, std::string_view value) {
  if (text::TrimSpaceView(value).empty()) messages.push_back(fmt::format("{} is required", key));
}

}  // namespace

errors::Status BuildRequest::Validate() const {
  std::vector<std::string> messages;
  checkRequired(messages, "agent_id", AgentID);
  checkRequired(messages, "working_directory", WorkingDirectory);
  if (!ReasoningEffort.empty() &&
      std::find(kReasoningEfforts.begin(), kReasoningEfforts.end(), ReasoningEffort) == kReasoningEfforts.end()) {
    messages.emplace_back("reasoning_effort failed validation rule oneof");
  }
  if (messages.empty()) return {};
  std::sort(messages.begin(), messages.end());
  return errors::Fail(errors::Errorf("build request validation failed: {}", fmt::join(messages, "; ")));
}

}  // namespace kavenor::agentfactory
