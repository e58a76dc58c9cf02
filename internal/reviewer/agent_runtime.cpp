// One attempt at one chunk with the configured provider: build the agent,
// give it the JSON contract, run one turn, decode the answer, close it.
#include <fmt/format.h>

#include "internal/reviewer/agent_contract.hpp"
#include "internal/reviewer/internal.hpp"
#include "internal/reviewer/provider_errors.hpp"
#include "pkg/agentfw/runner.hpp"
#include "pkg/runtime/agentfactory/agentfactory.hpp"
#include "pkg/runtime/mcpregistry/mcpregistry.hpp"
#include "pkg/runtime/structuredagent/structuredagent.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {
namespace {

constexpr std::string_view kAgentName = "KavenorReviewerAgent";
constexpr std::string_view kAgentDescription = "Kavenor provider-backed review agent";
constexpr std::string_view kAppName = "kavenor";
constexpr std::string_view kUserID = "kavenor-user";

ChunkReview Failed(std::string_view kind, errors::Error cause, int64_t tokens = 0) {
  return ChunkReview{.Output = {}, .Usage = {.TokenUsage = tokens}, .Err = NewError(kind, std::move(cause))};
}

// Closes the agent on every way out once it exists: an ACP agent owns a
// running program. A failure to close cannot change the chunk's outcome.
class CloseOnExit {
 public:
  explicit CloseOnExit(agentfw::AgentPtr agent) : agent_(std::move(agent)) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() { [[maybe_unused]] auto ignored = agentfw::CloseIfCloser(agent_.get()); }

 private:
  agentfw::AgentPtr agent_;
};

// Which failures the user must fix, which may pass when asked again, and
// which are faults of the answer or of kavenor. A hosted model's 4xx other
// than a rejection (409, 413, 422, ...) lands in "internal" too: no retry
// can fix it, yet it does not say the configuration is wrong.
std::string_view runErrorKind(const errors::Error& err) {
  if (isRejectedHostedRequest(err)) return kKindConfig;
  if (isProviderTurnError(err) || isTransientProviderError(err)) return kKindTransient;
  return kKindInternal;
}

}  // namespace

void appendVisibleText(std::string& buffer, const std::optional<genai::Content>& content) {
  if (!content) return;
  for (const genai::Part& part : content->Parts) {
    if (part.Thought || text::TrimSpaceView(part.Text).empty()) continue;
    buffer += part.Text;
  }
}

runOutput readRun(agentfw::EventStream stream) {
  runOutput out;
  stream.ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
    if (err) {
      out.err = err;
      return false;
    }
    if (!event) return true;
    if (event->UsageMetadata) out.tokens += event->UsageMetadata->TotalTokenCount;
    appendVisibleText(out.text, event->Content);
    return true;
  });
  return out;
}

ChunkReview AgentRuntime::ReviewChunk(const callctx::Context& ctx, const RuntimeConfig& config,
                                      const ChunkInput& input) {
  const std::string provider_id = text::TrimSpace(config.ProviderID);
  if (provider_id.empty()) return Failed(kKindConfig, errors::New("provider id is required"));
  auto provider = config.Providers.find(provider_id);
  if (provider == config.Providers.end()) {
    return Failed(kKindConfig, errors::Errorf("unknown provider {}", text::Quote(provider_id)));
  }
  if (auto complete = validateHostedProviderConfig(provider->second); !complete) {
    return Failed(kKindConfig, complete.error());
  }

  const agentfactory::Factory factory = agentfactory::New(config.Providers, mcpregistry::New(config.MCPServers));
  auto state = factory.BuildSessionState(provider_id, config.WorkingDir);
  if (!state) return Failed(kKindConfig, state.error());

  // A provider the factory cannot turn into an agent is a configuration
  // problem, an agent program that cannot start included.
  auto agent = factory.Build(ctx, agentfactory::BuildRequest{
                                      .AgentID = provider_id,
                                      .Name = std::string(kAgentName),
                                      .Description = std::string(kAgentDescription),
                                      .GlobalInstruction = std::string(kReviewInstruction),
                                      .WorkingDirectory = config.WorkingDir,
                                  });
  if (!agent) return Failed(kKindConfig, agent.error());
  const CloseOnExit close(*agent);

  auto wrapper = structuredagent::NewAgent(withProviderTurnErrors(*agent),
                                           {structuredagent::WithInputSchema(std::string(kChunkInputSchema)),
                                            structuredagent::WithOutputSchema(std::string(kChunkOutputSchema)),
                                            structuredagent::WithOutputValidationRetries(1)});
  if (!wrapper) return Failed(kKindInternal, wrapper.error());

  std::string message = EncodeChunkInput(input);

  auto service = agentfw::NewInMemorySessionService();
  auto runner = agentfw::Runner::New({.AppName = std::string(kAppName), .Agent = *wrapper, .SessionService = service});
  if (!runner) return Failed(kKindInternal, errors::Wrap(runner.error(), "create agentfw runner"));
  auto session = service->Create(ctx, agentfw::CreateSessionRequest{
                                          .AppName = std::string(kAppName),
                                          .UserID = std::string(kUserID),
                                          .State = std::move(*state),
                                      });
  if (!session) return Failed(kKindInternal, errors::Wrap(session.error(), "create review session"));

  runOutput run = readRun(runner->Run(ctx, std::string(kUserID), (*session)->ID(),
                                      genai::NewContentFromText(std::move(message), genai::kRoleUser),
                                      agentfw::RunConfig{}));
  if (run.err) return Failed(runErrorKind(run.err), run.err, run.tokens);

  const std::string answer = text::TrimSpace(run.text);
  if (answer.empty()) return Failed(kKindInternal, errors::New("provider returned no structured output"), run.tokens);
  auto output = DecodeChunkOutput(answer);
  if (!output) return Failed(kKindInternal, errors::Wrap(output.error(), "parse structured output"), run.tokens);
  return ChunkReview{.Output = std::move(*output), .Usage = {.TokenUsage = run.tokens}, .Err = {}};
}

}  // namespace kavenor::reviewer
