/*
 * Answers which providers are usable on this machine from one fixed table and a search for each
 * row's executable. AutodetectProviders filters the table, AutoPoolDefaults reduces that result to
 * keys, and Diagnostics walks the table itself to produce readable lines. Results follow table
 * order, and the search is repeated on each call.
 */
#include "internal/provider/provider.hpp"

#include <array>

#include "pkg/process/process.hpp"

namespace kavenor::provider {
namespace {

const std::array<DetectedProvider, 5> kKnownProviders = {{
    {"openai-fast", "", "hosted", "hosted provider placeholder"},
    {"copilot-acp", "copilot", "copilot_acp", "GitHub Copilot ACP"},
    {"gemini-acp", "gemini", "gemini_acp", "Google Gemini ACP"},
    {"claude-code-acp", "claude", "claude_code_acp", "Anthropic Claude Code ACP"},
    {"codex-acp", "codex", "codex_acp", "OpenAI Codex ACP"},
}};

}  // namespace

// The span refers to the static table, so callers need not copy it.
std::span<const DetectedProvider> KnownProviders() { return kKnownProviders; }

bool HasExecutable(std::string_view name) { return process::LookPath(name).has_value(); }

std::vector<DetectedProvider> AutodetectProviders() {
  std::vector<DetectedProvider> found;
  for (const DetectedProvider& row : kKnownProviders) {
    // A row without a Source has no executable to look for and is always included.
    if (row.Source.empty() || HasExecutable(row.Source)) found.push_back(row);
  }
  return found;
}

std::vector<std::string> AutoPoolDefaults() {
  std::vector<std::string> keys;
  // Moving the keys out is harmless to the table, because AutodetectProviders returns copies.
  for (DetectedProvider& row : AutodetectProviders()) keys.push_back(std::move(row.Key));
  return keys;
}

std::vector<std::string> Diagnostics() {
  std::vector<std::string> lines;
  lines.emplace_back(HasExecutable("git") ? "provider_hint: git detected on PATH"
                                          : "provider_warning: git missing from PATH");
  bool detected_any = false;
  for (const DetectedProvider& row : kKnownProviders) {
    // Unlike AutodetectProviders, this skips rows without a Source, so they cannot hide the
    // closing warning that no ACP provider was found.
    if (row.Source.empty() || !HasExecutable(row.Source)) continue;
    lines.push_back("provider_detected: " + row.Description + " via " + row.Source);
    detected_any = true;
  }
  if (!detected_any) lines.emplace_back("provider_warning: no optional ACP providers detected in PATH");
  return lines;
}

}  // namespace kavenor::provider
