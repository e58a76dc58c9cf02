/*
 * Hands the configured publishing tokens and hosted API keys to the secret store of the call
 * context's redact scope, and rewrites the agent-written texts of a findings bundle through
 * redaction under that same kind of context.
 */
#include "internal/cmd/credentials.hpp"

#include "internal/platformauth/platformauth.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::cmd {

void learnConfiguredCredentials(const callctx::Context& ctx, const config::Config& cfg) {
  auto scope = redact::ScopeOf(ctx);
  // A context without a scope or secret store teaches nothing, and the caller gets no sign of it.
  if (!scope || !scope->secrets) return;
  scope->secrets->Withhold(platformauth::PublishingTokens(cfg));
  std::vector<std::string> keys;
  for (const auto& [id, provider] : agentconfig::ProvidersWithEnv(cfg.Providers)) {
    if (provider.OpenAI) keys.push_back(provider.OpenAI->APIKey);
    if (provider.AIStudio) keys.push_back(provider.AIStudio->APIKey);
  }
  scope->secrets->Hide(keys);
}

void maskFindings(const callctx::Context& ctx, findings::FindingsBundle& bundle) {
  auto mask = [&](std::string& text) { text = redact::RedactIn(ctx, text); };
  for (std::string& line : bundle.ChangeSummary) mask(line);
  for (findings::Finding& finding : bundle.Findings) {
    // Pointers let one loop overwrite the fields in place. A text field added to Finding stays
    // unmasked until it is listed here.
    for (std::string* text : {&finding.RuleID, &finding.Title, &finding.Message, &finding.Evidence,
                              &finding.Suggestion}) {
      mask(*text);
    }
  }
}

}  // namespace kavenor::cmd
