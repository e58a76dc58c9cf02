/*
 * Keeps sessions in process memory, each with its event list and key/value state. The service's
 * map hands out shared pointers, so callers that look up the same session work on one object. An
 * appended event first writes its state changes into the session's state and then joins the event
 * list. Three separate mutexes guard the session map, each event list and each state, and no
 * method here holds two of them at once.
 */
#include "pkg/agentfw/session.hpp"

#include <tuple>

#include "pkg/text/text.hpp"

namespace kavenor::agentfw {

const errors::Error& ErrStateKeyNotExist() {
  static const errors::Error err = errors::New("state key does not exist");
  return err;
}

// Returns a copy made under the lock, so later writes don't alter the caller's value.
errors::Result<nlohmann::json> State::Get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return errors::Fail(ErrStateKeyNotExist());
  return it->second;
}

// Inserts the key or overwrites its old value.
errors::Status State::Set(std::string key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  values_[std::move(key)] = std::move(value);
  return {};
}

StateMap State::All() const {
  std::lock_guard lock(mu_);
  return values_;
}

Session::Session(std::string id, std::string app_name, std::string user_id, StateMap initial_state)
    : id_(std::move(id)),
      app_name_(std::move(app_name)),
      user_id_(std::move(user_id)),
      state_(std::move(initial_state)) {}

// Copies the list but not the events, which stay shared with the session.
std::vector<EventPtr> Session::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

errors::Status Session::AppendEvent(const EventPtr& event) {
  if (!event || event->Partial) return {};
  // Each Set locks the state separately, so a concurrent reader may see some of the new values
  // before the event is listed.
  for (const auto& [key, value] : event->Actions.StateDelta) {
    if (auto set = state_.Set(key, value); !set) return set;
  }
  std::lock_guard lock(mu_);
  events_.push_back(event);
  return {};
}

namespace {

class InMemorySessionService final : public SessionService {
 public:
  errors::Result<SessionPtr> Create(const callctx::Context& /*ctx*/, const CreateSessionRequest& req) override {
    if (req.AppName.empty() || req.UserID.empty()) {
      return errors::Fail(errors::New("app name and user id are required to create a session"));
    }
    std::string id = req.SessionID.empty() ? NewID() : req.SessionID;
    std::lock_guard lock(mu_);
    // Ids need only be unique per application and user: ("app", "u1", "s") and ("app", "u2", "s")
    // are two sessions.
    auto key = std::make_tuple(req.AppName, req.UserID, id);
    if (sessions_.contains(key)) {
      return errors::Fail(errors::Errorf("session {} already exists", text::Quote(id)));
    }
    auto session = std::make_shared<Session>(id, req.AppName, req.UserID, req.State);
    sessions_.emplace(std::move(key), session);
    return session;
  }

  errors::Result<SessionPtr> Get(const callctx::Context& /*ctx*/, const GetSessionRequest& req) override {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::make_tuple(req.AppName, req.UserID, req.SessionID));
    if (it == sessions_.end()) {
      return errors::Fail(errors::Errorf("session {} not found", text::Quote(req.SessionID)));
    }
    return it->second;
  }

  // Storing in memory cannot block, so an ended call context does not stop
  // the final events of a run from being recorded.
  errors::Status AppendEvent(const callctx::Context& /*ctx*/, const SessionPtr& session,
                             const EventPtr& event) override {
    if (!session) return errors::Fail(errors::New("session is required"));
    // The service's lock isn't needed because the map is untouched; the session does its own
    // locking.
    return session->AppendEvent(event);
  }

 private:
  std::mutex mu_;
  std::map<std::tuple<std::string, std::string, std::string>, SessionPtr> sessions_;
};

}  // namespace

std::shared_ptr<SessionService> NewInMemorySessionService() { return std::make_shared<InMemorySessionService>(); }

}  // namespace kavenor::agentfw
