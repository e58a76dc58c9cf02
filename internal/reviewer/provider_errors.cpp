/*
 * Judges provider failures at three moments. Before a run, the configured block of a hosted
 * provider is checked for a model and a key. During a run, a wrapping agent watches the event
 * stream and replaces a final event that holds nothing but an error with a ProviderTurnError.
 * Afterwards, predicates sort an error by its HTTP status or type, or by its text when it has no
 * status.
 */
#include "internal/reviewer/provider_errors.hpp"

#include <fmt/format.h>

#include <optional>

#include "internal/reliability/reliability.hpp"
#include "internal/reviewer/internal.hpp"
#include "pkg/httpclient/httpclient.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {
namespace {

// Enough to say what went wrong; providers sometimes answer with pages.
constexpr size_t kMaxProviderMessageChars = 500;

bool isBlank(std::string_view value) { return text::TrimSpaceView(value).empty(); }

errors::Status checkHostedBlock(const std::optional<agentconfig::LocalAPIConfig>& block, std::string_view type,
                                std::string_view key_variable) {
  // The checks stop at the first gap, so a block lacking both model and key is reported for the
  // model alone.
  if (!block) return errors::Fail(errors::Errorf("{} block is required", type));
  if (isBlank(block->Model)) return errors::Fail(errors::Errorf("{}.model is required", type));
  if (isBlank(block->APIKey)) {
    return errors::Fail(errors::Errorf("{}.api_key is required or {} must be set", type, key_variable));
  }
  return {};
}

// At most max_chars characters of the text, escaped so that it stays on
// one line; cut first, so that the cut never splits an escape.
std::string printable(std::string_view raw, size_t max_chars) {
  size_t end = 0;
  // Advancing by whole decoded characters keeps the cut off the middle of a multi-byte one: with a
  // limit of 1, a leading two-byte character moves end to 2. The limit counts characters before
  // escaping, so the result can be longer.
  for (size_t chars = 0; end < raw.size() && chars < max_chars; ++chars) end += text::DecodeRune(raw.substr(end)).size;
  std::string out = text::EscapeNonPrintable(raw.substr(0, end));
  if (end < raw.size()) out += "...";
  return out;
}

class providerTurnErrorAgent final : public agentfw::ForwardingAgent {
 public:
  explicit providerTurnErrorAgent(agentfw::AgentPtr inner) : ForwardingAgent(std::move(inner)) {}

  agentfw::EventStream Run(agentfw::InvocationContextPtr ctx) override {
    // The stream holds its own copies of inner and ctx, so it does not need this wrapper to
    // outlive it.
    return agentfw::EventStream([inner = this->inner(), ctx = std::move(ctx)](const agentfw::EventYield& yield) {
      inner->Run(ctx).ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
        if (!err && event && event->TurnComplete && carriesOnlyError(*event)) {
          yield(nullptr, errors::MakeError<ProviderTurnError>(event->ErrorCode, event->ErrorMessage));
          // Returning false ends the loop over the inner stream, so the error is the last thing
          // the consumer gets. Elsewhere the consumer's own answer is passed on, which lets it
          // stop early.
          return false;
        }
        return yield(event, err);
      });
    });
  }

 private:
  static bool carriesOnlyError(const agentfw::Event& event) {
    if (isBlank(event.ErrorMessage) && isBlank(event.ErrorCode)) return false;
    // Any visible text makes the event an answer, even when it also has an error code.
    return !event.Content || isBlank(genai::VisibleText(*event.Content));
  }
};

}  // namespace

errors::Status validateHostedProviderConfig(const agentconfig::Config& provider) {
  const std::string type = text::ToLower(text::TrimSpace(provider.Type));
  if (type == agentconfig::kTypeOpenAI) return checkHostedBlock(provider.OpenAI, "openai", "OPENAI_API_KEY");
  if (type == agentconfig::kTypeAIStudio) return checkHostedBlock(provider.AIStudio, "aistudio", "GEMINI_API_KEY");
  // Other provider types have no hosted block to check and pass.
  return {};
}

bool isTransientProviderError(const errors::Error& err) {
  if (!err) return false;
  if (reliability::IsTransient(err)) return true;
  // A failure with an HTTP status was decided above; the text rules below
  // are for failures without one.
  if (reliability::TransientByStatus(err).has_value()) return false;
  // The phrases searched for are in lower case, so the text must be lowered first.
  const std::string lowered = text::ToLower(text::TrimSpace(err.Text()));
  if (isStructuredOutputProviderMessage(lowered)) return true;
  return lowered.find("generate content") != std::string::npos && lowered.find("request") != std::string::npos;
}

bool isRejectedHostedRequest(const errors::Error& err) {
  const auto* status = errors::As<httpclient::StatusError>(err);
  if (status == nullptr) return false;
  const int code = status->StatusCode();
  return code == 400 || code == 401 || code == 403 || code == 404;
}

ProviderTurnError::ProviderTurnError(std::string_view code, std::string_view message) {
  const std::string shown_code = printable(text::TrimSpace(code), kMaxProviderMessageChars);
  const std::string shown_message = printable(text::TrimSpace(message), kMaxProviderMessageChars);
  // Blank parts are left out. Code "429" with message "quota exhausted" reads "provider reported
  // an error (429): quota exhausted"; with both blank only the fixed words remain.
  text_ = "provider reported an error";
  if (!shown_code.empty()) text_ += " (" + shown_code + ")";
  if (!shown_message.empty()) text_ += ": " + shown_message;
}

bool isProviderTurnError(const errors::Error& err) { return errors::As<ProviderTurnError>(err) != nullptr; }

agentfw::AgentPtr withProviderTurnErrors(agentfw::AgentPtr agent) {
  return std::make_shared<providerTurnErrorAgent>(std::move(agent));
}

}  // namespace kavenor::reviewer
