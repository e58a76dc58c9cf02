// Gathering the answer of one run of the wrapped agent. Streaming agents
// send their answer as partial pieces and often repeat it whole in a final
// event; the final event wins when there is one.
#include <fmt/format.h>

#include "pkg/runtime/structuredagent/internal.hpp"

namespace kavenor::structuredagent {
namespace {

errors::Error OverLimit(int64_t limit) { return errors::Errorf("accumulated output exceeds limit: {} bytes", limit); }

// The visible text of an event (genai::VisibleText) and where each of its
// text parts after the first begins in it: an agent that sends its answer
// as several messages gives one part per message.
struct eventText {
  std::string text;
  std::vector<size_t> partStarts;
};

eventText visibleTextOf(const agentfw::Event& event) {
  eventText out;
  if (!event.Content) return out;
  for (const genai::Part& part : event.Content->Parts) {
    if (part.Thought || part.Text.empty()) continue;
    if (!out.text.empty()) out.partStarts.push_back(out.text.size());
    out.text += part.Text;
  }
  return out;
}

}  // namespace

errors::Result<collectedOutput> collectWrappedOutput(agentfw::Agent& agent, const agentfw::InvocationContextPtr& ctx,
                                                     int64_t max_accumulated_output_bytes) {
  const auto limit = static_cast<uint64_t>(max_accumulated_output_bytes);
  collectedOutput collected;
  std::string accumulated;
  std::vector<size_t> accumulated_starts;
  eventText final_text;
  bool have_final = false;
  errors::Error failure;

  agent.Run(ctx).ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
    if (err) {
      failure = err;
      return false;
    }
    if (!event) return true;
    ++collected.innerEventCount;
    eventText visible = visibleTextOf(*event);
    const std::string& text = visible.text;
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
      for (size_t start : visible.partStarts) accumulated_starts.push_back(accumulated.size() + start);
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
    final_text = std::move(visible);
    have_final = true;
    ++collected.textEventCount;
    collected.sawTurnComplete = true;
    return false;
  });

  if (failure) return errors::Fail(failure);
  if (have_final) {
    collected.output = std::move(final_text.text);
    collected.messageStarts = std::move(final_text.partStarts);
  } else {
    collected.output = std::move(accumulated);
    collected.messageStarts = std::move(accumulated_starts);
  }
  return collected;
}

}  // namespace kavenor::structuredagent
