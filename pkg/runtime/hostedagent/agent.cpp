#include <utility>

#include "pkg/runtime/hostedagent/hostedagent.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::hostedagent {
namespace {

std::string JoinInstructions(std::string_view global_instruction, std::string_view instruction) {
  std::string joined;
  for (std::string_view part : {global_instruction, instruction}) {
    std::string trimmed = text::TrimSpace(part);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += trimmed;
  }
  return joined;
}

// One turn: one model request, then one final event or one failure.
void RunTurn(const agentfw::ModelPtr& model, const std::string& system_text, const agentfw::InvocationContextPtr& ctx,
             const agentfw::EventYield& yield) {
  agentfw::LLMRequest req;
  req.Model = model->Name();
  if (ctx->UserContent()) req.Contents.push_back(*ctx->UserContent());
  req.Config = genai::GenerateContentConfig{};
  if (!system_text.empty()) req.Config->SystemInstruction = genai::NewContentFromText(system_text, genai::kRoleUser);

  std::string answer;
  errors::Error failure;
  agentfw::EventPtr event = agentfw::NewEvent(ctx->InvocationID());
  model->GenerateContent(ctx->Context(), req, false)
      .ForEach([&](const agentfw::LLMResponsePtr& response, const errors::Error& err) {
        if (err) {
          failure = err;
          return false;
        }
        if (!response) return true;
        if (response->Content) {
          for (const genai::Part& part : response->Content->Parts) answer += part.Text;
        }
        // Why the model gave no answer (a refusal, a safety stop, a blocked
        // prompt) travels on the final event, for the consumer to report.
        if (!response->FinishReason.empty()) event->FinishReason = response->FinishReason;
        if (!response->ErrorCode.empty() || !response->ErrorMessage.empty()) {
          event->ErrorCode = response->ErrorCode;
          event->ErrorMessage = response->ErrorMessage;
        }
        return true;
      });
  if (failure) {
    yield(nullptr, errors::Wrap(failure, "generate content"));
    return;
  }
  event->Content = genai::NewContentFromText(std::move(answer), genai::kRoleModel);
  event->TurnComplete = true;
  yield(event, errors::Error());
}

}  // namespace

errors::Result<agentfw::AgentPtr> New(std::string name, std::string description, std::string_view instruction,
                                      std::string_view global_instruction, agentfw::ModelPtr model) {
  if (!model) return errors::Fail(errors::New("model is required"));
  // The agent keeps nothing between turns, so the run function owns all it
  // needs and refers to no outer object.
  std::string system_text = JoinInstructions(global_instruction, instruction);
  auto agent = agentfw::New(agentfw::AgentConfig{
      .Name = std::move(name),
      .Description = std::move(description),
      .Run = [model = std::move(model), system_text = std::move(system_text)](
                 const agentfw::InvocationContextPtr& ctx,
                 const agentfw::EventYield& yield) { RunTurn(model, system_text, ctx, yield); },
  });
  if (!agent) return errors::Fail(errors::Wrap(agent.error(), "create hosted agent"));
  return agent;
}

}  // namespace kavenor::hostedagent
