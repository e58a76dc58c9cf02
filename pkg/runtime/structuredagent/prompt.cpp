// The prompt that carries the contract to the wrapped agent. Rendered by
// hand: it is fixed text with four insertions and one condition, and agents
// see these bytes exactly.
#include "pkg/runtime/structuredagent/internal.hpp"

namespace kavenor::structuredagent {
namespace {

constexpr std::string_view kContract =
    "I/O Requirements:\n"
    "- Read input JSON schema (text below).\n"
    "- Read output JSON schema (text below).\n"
    "- Read input JSON content (text below).\n"
    "- Produce output JSON that conforms to the output schema.\n"
    "\n"
    "STRICT OUTPUT CONTRACT:\n"
    "- MUST return exactly one JSON object that matches the output schema.\n"
    "- MUST start the JSON object with \"{\" at byte-start OR at the beginning of a new line (column 1).\n"
    "- MUST NOT include any text before the JSON object.\n"
    "- MUST NOT include any text after the JSON object.\n"
    "- MUST NOT include markdown code fences, headings, explanations, or commentary.\n"
    "\n"
    "Invalid example (DO NOT DO THIS):\n"
    "Let me explore first.\n"
    "{\"status\":\"ok\"}\n"
    "\n"
    "Valid example:\n"
    "{\"status\":\"ok\"}\n"
    "\n"
    "Input JSON Schema:\n";

}  // namespace

std::string buildPrompt(const promptData& data) {
  std::string prompt;
  prompt.reserve(data.SystemInstruction.size() + kContract.size() + data.InputSchema.size() + data.OutputSchema.size() +
                 data.Input.size() + 64);
  if (!data.SystemInstruction.empty()) {
    prompt += data.SystemInstruction;
    prompt += "\n\n";
  }
  prompt += kContract;
  prompt += data.InputSchema;
  prompt += "\n\nOutput JSON Schema:\n";
  prompt += data.OutputSchema;
  // The tab is part of the text agents have always been given.
  prompt += "\n\n\tInput JSON:\n";
  prompt += data.Input;
  prompt += "\n";
  return prompt;
}

}  // namespace kavenor::structuredagent
