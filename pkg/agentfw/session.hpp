// Sessions: one conversation's events and its live key/value state, and the
// in-memory service that stores them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/agentfw/event.hpp"
#include "pkg/agentfw/readonly.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::agentfw {

// Sentinel returned by State::Get for an absent key; test with errors::Is.
const errors::Error& ErrStateKeyNotExist();

// The live state of a session. Every holder of the session sees the same
// values: a write made during a run is visible to later runs at once.
// Thread-safe.
class State final : public ReadonlyState {
 public:
  State() = default;
  explicit State(StateMap initial) : values_(std::move(initial)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  errors::Result<nlohmann::json> Get(std::string_view key) const override;
  errors::Status Set(std::string key, nlohmann::json value);
  // A snapshot of every entry.
  StateMap All() const override;

 private:
  mutable std::mutex mu_;
  StateMap values_;
};

class Session {
 public:
  Session(std::string id, std::string app_name, std::string user_id, StateMap initial_state);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& ID() const { return id_; }
  const std::string& AppName() const { return app_name_; }
  const std::string& UserID() const { return user_id_; }
  agentfw::State& State() { return state_; }
  const agentfw::State& State() const { return state_; }
  std::vector<EventPtr> Events() const;

  // Stores a non-partial event and applies its state changes; partial events
  // are ignored. Session services call this; agents write state directly.
  errors::Status AppendEvent(const EventPtr& event);

 private:
  const std::string id_;
  const std::string app_name_;
  const std::string user_id_;
  agentfw::State state_;
  mutable std::mutex mu_;
  std::vector<EventPtr> events_;
};

using SessionPtr = std::shared_ptr<Session>;

struct CreateSessionRequest {
  std::string AppName{};
  std::string UserID{};
  // Empty: a fresh id is chosen.
  std::string SessionID{};
  StateMap State{};
};

struct GetSessionRequest {
  std::string AppName{};
  std::string UserID{};
  std::string SessionID{};
};

class SessionService {
 public:
  virtual ~SessionService() = default;
  virtual errors::Result<SessionPtr> Create(const callctx::Context& ctx, const CreateSessionRequest& req) = 0;
  // The stored session itself, not a copy: its state is live.
  virtual errors::Result<SessionPtr> Get(const callctx::Context& ctx, const GetSessionRequest& req) = 0;
  virtual errors::Status AppendEvent(const callctx::Context& ctx, const SessionPtr& session,
                                     const EventPtr& event) = 0;
};

// A session service that keeps everything in memory; thread-safe.
std::shared_ptr<SessionService> NewInMemorySessionService();

}  // namespace kavenor::agentfw
