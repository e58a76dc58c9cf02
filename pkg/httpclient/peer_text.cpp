// What error texts may quote of a peer's answer.
#include <algorithm>
#include <string>
#include <vector>

#include "pkg/httpclient/httpclient.hpp"
#include "pkg/redact/redact.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::httpclient {
namespace {

// HTTP's own credential headers; a request names any others it sends.
constexpr std::string_view kCredentialHeaders[] = {"Authorization", "Proxy-Authorization"};

bool IsCredentialHeader(const Request& sent, std::string_view name) {
  auto same = [&](std::string_view credential) { return text::EqualFoldASCII(name, credential); };
  return std::any_of(std::begin(kCredentialHeaders), std::end(kCredentialHeaders), same) ||
         std::any_of(sent.CredentialHeaders.begin(), sent.CredentialHeaders.end(), same);
}

// The value, and for "Scheme credentials" the credentials alone.
void AddCredential(std::vector<std::string>& values, std::string_view value) {
  const std::string_view trimmed = text::TrimSpaceView(value);
  if (trimmed.empty()) return;
  values.emplace_back(trimmed);
  const size_t space = trimmed.find(' ');
  if (space != std::string_view::npos) values.emplace_back(text::TrimSpaceView(trimmed.substr(space + 1)));
}

// Cuts at most max bytes from the front of s without splitting a UTF-8
// sequence.
std::string_view CutOnCharacter(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string HideCredentials(const callctx::Context& ctx, const Request& sent, std::string_view answer) {
  std::vector<std::string> values;
  for (const Header& header : sent.Headers) {
    if (IsCredentialHeader(sent, header.Name)) AddCredential(values, header.Value);
  }
  return redact::RedactIn(ctx, redact::RedactValues(answer, values));
}

std::string Excerpt(std::string_view peer_text) {
  // Escaped after the cut, so that no cut splits an escape.
  return text::EscapeNonPrintable(
      text::TrimSpaceView(CutOnCharacter(text::TrimSpaceView(peer_text), kMaxQuotedBytes)));
}

std::string QuotedAnswer(const callctx::Context& ctx, const Request& sent, std::string_view answer) {
  return Excerpt(HideCredentials(ctx, sent, answer));
}

}  // namespace kavenor::httpclient
