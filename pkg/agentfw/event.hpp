// Events: what an agent reports during an invocation.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/agentfw/stream.hpp"
#include "pkg/genai/content.hpp"

namespace kavenor::agentfw {

// Session-state changes an event asks for; the runner applies them when it
// stores a non-partial event.
struct EventActions {
  std::map<std::string, nlohmann::json> StateDelta{};
};

struct Event {
  std::string ID{};
  std::string InvocationID{};
  std::string Branch{};
  // The agent (or "user") that produced the event; the framework fills it in
  // for agents that leave it empty.
  std::string Author{};
  std::chrono::system_clock::time_point Timestamp{};

  std::optional<genai::Content> Content{};
  bool Partial = false;
  bool TurnComplete = false;
  std::string FinishReason{};
  std::optional<genai::UsageMetadata> UsageMetadata{};
  std::string ErrorCode{};
  std::string ErrorMessage{};
  std::map<std::string, nlohmann::json> CustomMetadata{};
  std::vector<std::string> LongRunningToolIDs{};

  EventActions Actions{};
};

using EventPtr = std::shared_ptr<Event>;
using EventStream = Stream<EventPtr>;
using EventYield = EventStream::Yield;

// A new event for the invocation: fresh id, current time, no state changes.
EventPtr NewEvent(std::string_view invocation_id);

// A random (version 4) UUID in its canonical text form.
std::string NewID();

}  // namespace kavenor::agentfw
