#include "pkg/agentfw/runner.hpp"

#include <utility>

namespace kavenor::agentfw {

errors::Result<Runner> Runner::New(RunnerConfig cfg) {
  if (cfg.AppName.empty()) return errors::Fail(errors::New("app name is required"));
  if (!cfg.Agent) return errors::Fail(errors::New("root agent is required"));
  if (!cfg.SessionService) return errors::Fail(errors::New("session service is required"));
  return Runner(std::move(cfg));
}

EventStream Runner::Run(callctx::Context ctx, std::string user_id, std::string session_id, genai::Content message,
                        agentfw::RunConfig run_config) const {
  // The stream owns copies of everything, so it may outlive this runner. It
  // runs once: the message, which can carry a whole change, moves into the
  // invocation, and only the stored user event copies it.
  return EventStream([cfg = cfg_, ctx = std::move(ctx), user_id = std::move(user_id),
                      session_id = std::move(session_id), message = std::move(message),
                      run_config](const EventYield& yield) mutable {
    auto session = cfg.SessionService->Get(ctx, GetSessionRequest{cfg.AppName, user_id, session_id});
    if (!session) {
      yield(nullptr, errors::Wrap(session.error(), "get session"));
      return;
    }
    InvocationContextPtr invocation = NewInvocationContext(InvocationContextParams{
        .Context = ctx,
        .Agent = cfg.Agent,
        .Branch = "",
        .InvocationID = "",
        .RunConfig = run_config,
        .Session = *session,
        .UserContent = std::move(message),
    });

    EventPtr user_event = NewEvent(invocation->InvocationID());
    user_event->Author = "user";
    user_event->Content = invocation->UserContent();
    if (auto stored = cfg.SessionService->AppendEvent(ctx, *session, user_event); !stored) {
      yield(nullptr, errors::Wrap(stored.error(), "append user message"));
      return;
    }

    // Keeps the agent alive for as long as its stream is pulled.
    AgentPtr agent = cfg.Agent;
    agent->Run(invocation).ForEach([&](const EventPtr& event, const errors::Error& err) {
      if (err || !event) return yield(event, err);
      if (!event->Partial) {
        if (auto stored = cfg.SessionService->AppendEvent(ctx, *session, event); !stored) {
          yield(nullptr, errors::Wrap(stored.error(), "append event"));
          return false;
        }
      }
      return yield(event, errors::Error());
    });
  });
}

}  // namespace kavenor::agentfw
