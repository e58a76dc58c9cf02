// What the tests of the built program share about the agent programs that
// its reviews start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "pkg/files/files.hpp"

namespace kavenor::programtest {

// A scenario of the scripted agent that answers every prompt with a valid
// review of no findings, so that the review ends 0.
inline nlohmann::json EmptyReviewScenario() {
  const nlohmann::json update = {
      {"sessionUpdate", "agent_message_chunk"},
      {"content", {{"type", "text"}, {"text", R"({"change_summary":["ok"],"findings":[]})"}}}};
  const nlohmann::json answer = {
      {{"notify", {{"method", "session/update"}, {"params", {{"sessionId", "sess-1"}, {"update", update}}}}}},
      {{"result", {{"stopReason", "end_turn"}}}}};
  return {{"on", {{"session/prompt", nlohmann::json::array({answer})}}}};
}

// Whether pid is gone, or dead and only waiting for a parent to reap it,
// within timeout: a killed process still runs until it gets to its exit.
inline bool GoneWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto stat = files::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const size_t state = stat->rfind(')');
    if (state != std::string::npos && stat->compare(state, 3, ") Z") == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kavenor::programtest
