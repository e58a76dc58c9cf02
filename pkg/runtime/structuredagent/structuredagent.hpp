// Gives any agent a JSON contract: the user's text must satisfy an input
// JSON Schema, and the turn yields exactly one JSON object that satisfies an
// output JSON Schema, or one error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/agentfw/agent.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::structuredagent {

// The schemas used when none (or a blank one) is given.
extern const std::string_view kDefaultInputSchema;
extern const std::string_view kDefaultOutputSchema;

// Every schema failure of the wrapper is one of these; test with errors::Is.
// The input and output sentinels are joined errors whose second member is
// ErrSchemaValidation.
const errors::Error& ErrSchemaValidation();        // "structured I/O schema validation error"
const errors::Error& ErrInputSchemaValidation();   // "structured input schema validation error" + the above
const errors::Error& ErrOutputSchemaValidation();  // "structured output schema validation error" + the above

struct options;
using Option = std::function<void(options&)>;

// The schema text, trimmed of surrounding white space.
Option WithInputSchema(std::string schema);
Option WithOutputSchema(std::string schema);
// How many more times the wrapped agent is asked when its answer holds no
// valid object; negative counts as 0.
Option WithOutputValidationRetries(int count);

// Wraps agent. Both schemas are compiled here, so a schema that is not a
// valid JSON Schema fails now ("input schema invalid: ...") rather than on
// every turn. The wrapper offers no Close: whoever built the wrapped agent
// closes it.
errors::Result<agentfw::AgentPtr> NewAgent(agentfw::AgentPtr agent, std::vector<Option> opts = {});

}  // namespace kavenor::structuredagent
