#include "pkg/redact/redact.hpp"

namespace kavenor::redact {
namespace {

// The address is the key; its value is never read.
constexpr char kScopeKey = 0;

}  // namespace

callctx::Context WithScope(const callctx::Context& parent, Scope scope) {
  return callctx::WithValue(parent, &kScopeKey, std::make_shared<const Scope>(std::move(scope)));
}

std::shared_ptr<const Scope> ScopeOf(const callctx::Context& ctx) { return ctx.ValueAs<Scope>(&kScopeKey); }

std::string RedactIn(const callctx::Context& ctx, std::string_view text) {
  auto scope = ScopeOf(ctx);
  if (!scope || !scope->secrets) return std::string(text);
  return scope->secrets->Redact(text);
}

std::vector<std::string> WithheldIn(const callctx::Context& ctx) {
  auto scope = ScopeOf(ctx);
  if (!scope || !scope->secrets) return {};
  return scope->secrets->Withheld();
}

}  // namespace kavenor::redact
