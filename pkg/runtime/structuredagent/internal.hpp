// The wrapper's building blocks, shared by its sources, tests and benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/agentfw/agent.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/structuredagent/structuredagent.hpp"

namespace valijson {
class Schema;
}

namespace kavenor::structuredagent {

inline constexpr int64_t kDefaultMaxAccumulatedOutputBytes = 1048576;

struct options {
  std::string inputSchema{kDefaultInputSchema};
  std::string outputSchema{kDefaultOutputSchema};
  std::string systemInstruction{};
  int64_t maxAccumulatedOutputBytes = kDefaultMaxAccumulatedOutputBytes;
  int outputValidationRetries = 1;
};

// A compiled JSON Schema; cheap to copy, safe to share between threads.
class JSONSchema {
 public:
  // Fails with the validator's text when text is not JSON or not a schema.
  static errors::Result<JSONSchema> Compile(std::string_view text);

  // One text per violation, "<path>: <description>", in the validator's
  // order; an error when the validator cannot run at all.
  errors::Result<std::vector<std::string>> Violations(const nlohmann::json& document) const;

 private:
  explicit JSONSchema(std::shared_ptr<const valijson::Schema> schema) : schema_(std::move(schema)) {}
  std::shared_ptr<const valijson::Schema> schema_;
};

// "%s schema is empty" / "%s schema invalid: %w".
errors::Result<JSONSchema> validateSchemaDefinition(std::string_view schema, std::string_view label);

// "%s is empty" / "validate %s schema: %w" / "%s does not match schema: %s".
errors::Status validateJSONAgainstSchema(std::string_view document, const JSONSchema& schema, std::string_view label);

// A failure joined with ErrInputSchemaValidation.
errors::Status validateInputSchema(const JSONSchema& schema, std::string_view input);

// The first "{" that opens the text or a line; npos when there is none.
size_t firstLineStartedJSONObject(std::string_view text);
// The one JSON object of an answer, exactly as it stands in text: the
// object that ends it (before white space and a closing fence), beginning
// at the start of text, of a line or of one of the agent's messages
// (message_starts, ascending offsets into text).
errors::Result<std::string_view> extractOutputJSON(std::string_view text,
                                                   const std::vector<size_t>& message_starts = {});
// The position of the brace that closes the object opened at start.
errors::Result<size_t> findJSONObjectEnd(std::string_view text, size_t start);
// Extraction and check; every failure is joined with ErrOutputSchemaValidation.
errors::Result<std::string_view> extractAndValidateOutputJSON(const JSONSchema& schema, std::string_view output,
                                                               const std::vector<size_t>& message_starts = {});

struct promptData {
  std::string_view Input;
  std::string_view InputSchema;
  std::string_view OutputSchema;
  std::string_view SystemInstruction;
};

std::string buildPrompt(const promptData& data);

struct collectedOutput {
  std::string output;
  // Where each message after the first begins in output: the agent's text
  // parts after the first of each event.
  std::vector<size_t> messageStarts;
  int innerEventCount = 0;
  int textEventCount = 0;
  bool sawTurnComplete = false;
};

// Runs agent once with ctx and gathers the text of its answer.
errors::Result<collectedOutput> collectWrappedOutput(agentfw::Agent& agent, const agentfw::InvocationContextPtr& ctx,
                                                     int64_t max_accumulated_output_bytes);

// Log helpers.
std::string truncateForLog(std::string_view text);
std::string_view validationJSONForLog(std::string_view output);

}  // namespace kavenor::structuredagent
