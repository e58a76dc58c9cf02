// Gathering the answer of one run of the wrapped agent. Streaming agents
// send their answer as partial pieces and often repeat it whole in a final
// event; the final event wins when there is one.
#include <fmt/format.h>

#include "pkg/runtime/structuredagent/internal.hpp"

namespace kavenor::structuredagent {
namespace {

errors::Error OverLimit(int64_t limit) { return errors::Errorf("accumulated output exceeds limit: {} bytes", limit); }

}  // namespace

errors::Result<collectedOutput> collectWrappedOutput(agentfw::Agent& agent, const agentfw::InvocationContextPtr& ctx,
                                                     int64_t max_accumulated_output_bytes) {
  const auto limit = static_cast<uint64_t>(max_accumulated_output_bytes);
  collectedOutput collected;
  std::string accumulated;
  std::string final_text;
  bool have_final = false;
  errors::Error failure;

  agent.Run(ctx).ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
    if (err) {
      failure = err;
      return false;
    }
    if (!event) return true;
    ++collected.innerEventCount;
    std::string text = event->Content ? genai::VisibleText(*event->Content) : std::string();
    if (text.empty()) {
      if (!event->TurnComplete) return true;
      collected.sawTurnComplete = true;
      return false;
    }
    if (event->Partial || !event->TurnComplete) {
      if (accumulated.size() + text.size() > limit) {
        failure = OverLimit(max_accumulated_output_bytes);
        return false;
      }
      accumulated += text;
      ++collected.textEventCount;
      if (!event->TurnComplete) return true;
      collected.sawTurnComplete = true;
      return false;
    }
    if (text.size() > limit) {
      failure = OverLimit(max_accumulated_output_bytes);
      return false;
    }
    final_text = std::move(text);
    have_final = true;
    ++collected.textEventCount;
    collected.sawTurnComplete = true;
    return false;
  });

  if (failure) return errors::Fail(failure);
  collected.output = have_final ? std::move(final_text) : std::move(accumulated);
  return collected;
}

}  // namespace kavenor::structuredagent
