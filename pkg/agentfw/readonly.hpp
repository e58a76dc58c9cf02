// Read-only views of an invocation, for callbacks that may look at the
// session and the user's message but must not change anything.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/genai/content.hpp"

namespace kavenor::agentfw {

using StateMap = std::map<std::string, nlohmann::json>;

// Session state that can be read but not written.
class ReadonlyState {
 public:
  virtual ~ReadonlyState() = default;
  // A snapshot of every entry.
  virtual StateMap All() const = 0;
  // Fails with ErrStateKeyNotExist() (session.hpp) for an absent key.
  virtual errors::Result<nlohmann::json> Get(std::string_view key) const = 0;
};

// What a read-only callback may ask about its invocation.
class ReadonlyContext {
 public:
  virtual ~ReadonlyContext() = default;
  virtual std::string AgentName() const = 0;
  virtual std::string AppName() const = 0;
  virtual std::string Branch() const = 0;
  virtual std::optional<callctx::TimePoint> Deadline() const = 0;
  virtual bool Done() const = 0;
  virtual errors::Error Err() const = 0;
  virtual std::string InvocationID() const = 0;
  virtual const agentfw::ReadonlyState& ReadonlyState() const = 0;
  virtual std::string SessionID() const = 0;
  virtual const std::optional<genai::Content>& UserContent() const = 0;
  virtual std::string UserID() const = 0;
  virtual std::shared_ptr<const void> Value(const void* key) const = 0;
};

}  // namespace kavenor::agentfw
