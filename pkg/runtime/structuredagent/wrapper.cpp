/*
 * Builds the wrapping agent and runs its turns. NewAgent settles the options, compiles both
 * schemas and creates a wrapperAgent, whose Run returns a stream that calls RunTurn. A turn checks
 * the user's text, puts it into a prompt, runs the inner agent and looks for a valid object in the
 * collected output, running the agent again while attempts remain. The inner agent's events are
 * not passed on: the consumer gets an answer event and a closing event, or a null event with an
 * error.
 */
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "pkg/agentfw/logging.hpp"
#include "pkg/runtime/structuredagent/internal.hpp"
#include "pkg/runtime/structuredagent/structuredagent.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::structuredagent {

// The extern declaration in the header gives this const object external linkage; by itself it
// would be local to this source.
const std::string_view kDefaultInputSchema = R"({
  "type": "object",
  "properties": {
    "input": {"type": "string"}
  },
  "required": ["input"]
})";

// Members besides "output" are not forbidden, so {"output":"ok","x":1} passes, while {"output":1}
// fails on its type.
const std::string_view kDefaultOutputSchema = R"({
  "type": "object",
  "properties": {
    "output": {"type": "string"}
  },
  "required": ["output"]
})";

const errors::Error& ErrSchemaValidation() {
  // A local static is built on the first call, so it is ready even for code that runs during the
  // start-up of other sources.
  static const errors::Error err = errors::New("structured I/O schema validation error");
  return err;
}

const errors::Error& ErrInputSchemaValidation() {
  // Joining in the general sentinel lets errors::Is match either one. Calling its function here
  // also makes sure that it is built first.
  static const errors::Error err =
      errors::Join({errors::New("structured input schema validation error"), ErrSchemaValidation()});
  return err;
}

const errors::Error& ErrOutputSchemaValidation() {
  static const errors::Error err =
      errors::Join({errors::New("structured output schema validation error"), ErrSchemaValidation()});
  return err;
}

// The text is trimmed once, here, and the returned function owns it. A blank schema becomes empty,
// and NewAgent then puts the default in its place.
Option WithInputSchema(std::string schema) {
  return [schema = text::TrimSpace(schema)](options& o) { o.inputSchema = schema; };
}

Option WithOutputSchema(std::string schema) {
  return [schema = text::TrimSpace(schema)](options& o) { o.outputSchema = schema; };
}

// The count excludes the first run: 2 allows up to three runs, and -3 becomes 0, which allows one.
Option WithOutputValidationRetries(int count) {
  return [count](options& o) { o.outputValidationRetries = count < 0 ? 0 : count; };
}

namespace {

constexpr std::string_view kDefaultDescription = "Structured I/O wrapper around an agentfw agent.";
// A limit in bytes, not characters; the truncation mark comes on top of it.
constexpr size_t kLogPreviewBytes = 320;

// Log handlers may encode fields as JSON, which needs valid UTF-8.
std::string LogText(std::string_view text) {
  return text::ValidUTF8(text) ? std::string(text) : text::SanitizeUTF8(text);
}

// The wrapped agent sees the wrapper's invocation (session, id, deadline)
// but the prompt as its user content and itself as the running agent.
class wrapperInvocationContext final : public agentfw::ForwardingInvocationContext {
 public:
  wrapperInvocationContext(agentfw::InvocationContextPtr outer, agentfw::AgentPtr agent,
                           std::optional<genai::Content> user_content)
      : ForwardingInvocationContext(std::move(outer)),
        agent_(std::move(agent)),
        user_content_(std::move(user_content)) {}

  agentfw::AgentPtr Agent() const override { return agent_; }
  const std::optional<genai::Content>& UserContent() const override { return user_content_; }
  // Forwarding this call unchanged would return a context without the agent and the prompt set
  // here, so the outer context's result is wrapped again with both.
  agentfw::InvocationContextPtr WithContext(callctx::Context ctx) const override {
    return std::make_shared<wrapperInvocationContext>(inner()->WithContext(std::move(ctx)), agent_, user_content_);
  }

 private:
  agentfw::AgentPtr agent_;
  std::optional<genai::Content> user_content_;
};

// Run calls shared_from_this, so an instance must be owned by a shared_ptr, as it is when NewAgent
// makes it.
class wrapperAgent final : public agentfw::ForwardingAgent, public std::enable_shared_from_this<wrapperAgent> {
 public:
  wrapperAgent(agentfw::AgentPtr wrapped, std::string name, std::string description, options opts,
               JSONSchema input_schema, JSONSchema output_schema)
      : ForwardingAgent(std::move(wrapped)),
        name_(std::move(name)),
        description_(std::move(description)),
        opts_(std::move(opts)),
        input_schema_(std::move(input_schema)),
        output_schema_(std::move(output_schema)) {}

  std::string Description() const override { return description_; }
  std::string Name() const override { return name_; }
  std::vector<agentfw::AgentPtr> SubAgents() const override { return {inner()}; }

  agentfw::EventStream Run(agentfw::InvocationContextPtr ctx) override {
    // The callback holds self and ctx, which keeps the agent and the invocation alive for as long
    // as the stream exists.
    return agentfw::EventStream([self = shared_from_this(), ctx = std::move(ctx)](const agentfw::EventYield& yield) {
      self->RunTurn(ctx, yield);
    });
  }

 private:
  // Events carry the wrapper's name as author, so the answer appears as its own and not as the
  // inner agent's.
  agentfw::EventPtr NewOwnEvent(const agentfw::InvocationContextPtr& ctx) const {
    agentfw::EventPtr event = agentfw::NewEvent(ctx->InvocationID());
    event->Author = name_;
    event->Branch = ctx->Branch();
    return event;
  }

  // The checked input inside the prompt. The input is a copy of the user's
  // message that the inner agent never reads, so it is gone before the inner
  // agent runs: with a large change, every copy counts.
  errors::Result<std::string> checkedPrompt(const agentfw::InvocationContextPtr& ctx, const agentfw::Logger& logger,
                                            bool logging, const std::string& invocation_id) const {
    // A message without content becomes an empty string, which then fails the check as "input is
    // empty".
    const std::string visible = ctx->UserContent() ? genai::VisibleText(*ctx->UserContent()) : std::string();
    // This view points into visible. Both may go at the return, since buildPrompt copies what it
    // needs into a new string.
    const std::string_view input = text::TrimSpaceView(visible);
    if (logging) {
      logger.Debug("received structured wrapper input", {{"invocation_id", invocation_id},
                                                         {"raw_input_len", input.size()},
                                                         {"raw_input_preview", truncateForLog(input)}});
    }
    if (auto checked = validateInputSchema(input_schema_, input); !checked) {
      logger.Debug("structured wrapper input validation failed", {{"error", LogText(checked.error().Text())}});
      return errors::Fail(errors::Wrap(checked.error(), "validate structured input"));
    }
    // The prompt shows the schemas as text, while the checks use their compiled forms; NewAgent
    // makes both from the same strings.
    return buildPrompt({
        .Input = input,
        .InputSchema = opts_.inputSchema,
        .OutputSchema = opts_.outputSchema,
        .SystemInstruction = opts_.systemInstruction,
    });
  }

  void RunTurn(const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield) const {
    const agentfw::Logger logger =
        agentfw::LoggerFromContext(ctx->Context())
            .With({agentfw::Subcomponent("structured_wrapper_agent"), {"agent_name", name_}});
    // Asked once per turn, so that previews and other costly log fields are not built when debug
    // logging is off.
    const bool logging = logger.Enabled(agentfw::Level::kDebug);
    const std::string invocation_id = ctx->InvocationID();

    auto prompt = checkedPrompt(ctx, logger, logging, invocation_id);
    if (!prompt) {
      yield(nullptr, prompt.error());
      return;
    }
    if (logging) {
      logger.Debug("forwarding wrapped prompt to inner agent", {{"invocation_id", invocation_id},
                                                                {"wrapped_prompt_len", prompt->size()},
                                                                {"wrapped_prompt_preview", truncateForLog(*prompt)}});
    }
    // One context for every run of this turn, so a second request lands in
    // the same session and the wrapped agent can continue where it was.
    const auto inner_ctx = std::make_shared<wrapperInvocationContext>(
        ctx, inner(), genai::NewContentFromText(*std::move(prompt), genai::kRoleUser));

    // An error from running the agent ends the turn at once; only an answer that fails extraction
    // or validation leads to another run.
    auto collected = collectWrappedOutput(*inner(), inner_ctx, opts_.maxAccumulatedOutputBytes);
    if (!collected) {
      yield(nullptr, collected.error());
      return;
    }
    if (!collected->sawTurnComplete) {
      logger.Debug("wrapped agent did not emit turn_complete; appended synthetic turn_complete event",
                   {{"invocation_id", invocation_id}});
    }
    if (logging) {
      logger.Debug("collected inner agent events", {{"invocation_id", invocation_id},
                                                    {"inner_event_count", collected->innerEventCount},
                                                    {"text_event_count", collected->textEventCount},
                                                    {"saw_turn_complete", collected->sawTurnComplete}});
      logger.Debug("collected accumulated output from inner agent",
                   {{"invocation_id", invocation_id},
                    {"accumulated_output_len", collected->output.size()},
                    {"accumulated_output_preview", truncateForLog(collected->output)}});
    }

    std::string output = std::move(collected->output);
    // These are offsets into output, so the two must be replaced together.
    std::vector<size_t> message_starts = std::move(collected->messageStarts);
    // Widening before the addition keeps the largest int from overflowing. The default of 1 retry
    // gives 2 attempts.
    const int64_t max_attempts = static_cast<int64_t>(opts_.outputValidationRetries) + 1;
    // The loop ends only by a return. With 2 attempts, a failure at attempt 1 runs the agent
    // again, and a failure at attempt 2 yields the error.
    for (int64_t attempt = 1;; ++attempt) {
      logger.Debug("validating output schema",
                   {{"invocation_id", invocation_id}, {"attempt", attempt}, {"max_attempts", max_attempts}});
      auto object = extractAndValidateOutputJSON(output_schema_, output, message_starts);
      if (object) {
        logger.Debug("output schema validation succeeded", {{"invocation_id", invocation_id}, {"attempt", attempt}});
        agentfw::EventPtr answer = NewOwnEvent(ctx);
        // The result is a view, so the event gets a string of its own.
        answer->Content = genai::NewContentFromText(std::string(*object), genai::kRoleModel);
        // A false return means that the consumer wants no more, so the closing event is not sent
        // either.
        if (!yield(answer, errors::Error())) return;
        agentfw::EventPtr done = NewOwnEvent(ctx);
        done->TurnComplete = true;
        yield(done, errors::Error());
        return;
      }

      const bool last = attempt >= max_attempts;
      if (logging) {
        logger.Debug(
            last ? "output schema validation failed after all retries" : "output schema validation failed, retrying",
            {{"error", LogText(object.error().Text())},
             {"invocation_id", invocation_id},
             {last ? "attempts" : "attempt", attempt},
             {"max_attempts", max_attempts},
             {"accumulated_output_len", output.size()},
             {"validation_json_full", LogText(validationJSONForLog(output))}});
      }
      if (last) {
        // Only the last attempt's error reaches the consumer; earlier ones appear in the debug log
        // alone.
        yield(nullptr, errors::Wrap(object.error(), "validate structured output"));
        return;
      }
      // inner_ctx still holds the same prompt, so the agent is asked with the same words as
      // before.
      auto again = collectWrappedOutput(*inner(), inner_ctx, opts_.maxAccumulatedOutputBytes);
      if (!again) {
        yield(nullptr, again.error());
        return;
      }
      output = std::move(again->output);
      message_starts = std::move(again->messageStarts);
    }
  }

  const std::string name_;
  const std::string description_;
  // One instance can serve many turns, so its state is const and RunTurn keeps what changes in
  // local variables.
  const options opts_;
  const JSONSchema input_schema_;
  const JSONSchema output_schema_;
};

}  // namespace

std::string truncateForLog(std::string_view text) {
  if (text.size() <= kLogPreviewBytes) return LogText(text);
  // text is longer than the limit here, so text[cut] is within range. If a three-byte character
  // fills bytes 319 to 321, cut moves from 320 back to 319 and the whole character is dropped.
  size_t cut = kLogPreviewBytes;
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return LogText(text.substr(0, cut)) + "...(truncated)";
}

// Skips prose before the first brace that opens a line. Extraction may settle on a later object,
// so the logged text can hold more than the candidate that failed; without such a brace the whole
// output is logged.
std::string_view validationJSONForLog(std::string_view output) {
  const size_t start = firstLineStartedJSONObject(output);
  return start == std::string_view::npos ? output : output.substr(start);
}

errors::Result<agentfw::AgentPtr> NewAgent(agentfw::AgentPtr agent, std::vector<Option> opts) {
  if (!agent) return errors::Fail(errors::New("wrapped agent is required"));

  options o;
  for (const Option& opt : opts) {
    // Calling an empty std::function throws, so empty options are passed over. The others run in
    // order, and a later one overrides an earlier one.
    if (opt) opt(o);
  }
  // Defaults go in before the schemas are compiled, so a blank schema never reaches the "schema is
  // empty" error.
  if (text::TrimSpaceView(o.inputSchema).empty()) o.inputSchema = kDefaultInputSchema;
  if (text::TrimSpaceView(o.outputSchema).empty()) o.outputSchema = kDefaultOutputSchema;
  if (o.maxAccumulatedOutputBytes <= 0) o.maxAccumulatedOutputBytes = kDefaultMaxAccumulatedOutputBytes;
  if (o.outputValidationRetries < 0) o.outputValidationRetries = 0;

  auto input_schema = validateSchemaDefinition(o.inputSchema, "input");
  if (!input_schema) return errors::Fail(input_schema.error());
  auto output_schema = validateSchemaDefinition(o.outputSchema, "output");
  if (!output_schema) return errors::Fail(output_schema.error());

  // The name and description are read before agent is moved into the wrapper below. An inner name
  // of " reviewer " becomes "reviewer_structured".
  std::string name = text::TrimSpace(agent->Name());
  name = name.empty() ? std::string("StructuredWrappedAgent") : name + "_structured";
  std::string description = text::TrimSpace(agent->Description());
  if (description.empty()) description = kDefaultDescription;

  return agentfw::AgentPtr(std::make_shared<wrapperAgent>(std::move(agent), std::move(name), std::move(description),
                                                          std::move(o), std::move(*input_schema),
                                                          std::move(*output_schema)));
}

}  // namespace kavenor::structuredagent
