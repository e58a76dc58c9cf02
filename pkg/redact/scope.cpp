/*
 * Carries a Scope inside a call context, stored as a shared const value under a private key, and
 * answers masking questions from it. RedactIn and WithheldIn both go through SecretsIn, which
 * falls back to a set learned from the environment.
 */
#include "pkg/redact/redact.hpp"

#include "pkg/process/process.hpp"

namespace kavenor::redact {
namespace {

// The address is the key; its value is never read.
constexpr char kScopeKey = 0;

}  // namespace

callctx::Context WithScope(const callctx::Context& parent, Scope scope) {
  return callctx::WithValue(parent, &kScopeKey, std::make_shared<const Scope>(std::move(scope)));
}

std::shared_ptr<const Scope> ScopeOf(const callctx::Context& ctx) { return ctx.ValueAs<Scope>(&kScopeKey); }

std::shared_ptr<const Secrets> SecretsIn(const callctx::Context& ctx) {
  auto scope = ScopeOf(ctx);
  if (scope && scope->secrets) return scope->secrets;
  // Built afresh on every such call, so the environment is read again each time.
  auto learned = std::make_shared<Secrets>();
  LearnFromEnvironment(*learned);
  return learned;
}

std::string RedactIn(const callctx::Context& ctx, std::string_view text) { return SecretsIn(ctx)->Redact(text); }

std::vector<std::string> WithheldIn(const callctx::Context& ctx) { return SecretsIn(ctx)->Withheld(); }

void LearnFromEnvironment(Secrets& secrets) {
  auto values = [](const auto& names) {
    std::vector<std::string> found;
    // Blank or short values may be collected here: Secrets drops them.
    for (std::string_view name : names) found.push_back(process::Getenv(name));
    return found;
  };
  secrets.Withhold(values(kTokenVariables));
  secrets.Hide(values(kAPIKeyVariables));
}

}  // namespace kavenor::redact
