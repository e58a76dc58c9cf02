// The checks behind `kavenor doctor`.
#include <cstdlib>

#include <fmt/format.h>

#include "internal/cmd/doctor_command.hpp"
#include "internal/platformauth/platformauth.hpp"
#include "internal/provider/provider.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/files/files.hpp"
#include "pkg/process/process.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

// Brings a mode as typed to the form the checks compare: " GitHub " becomes "github", and blanks
// alone become the empty string.
std::string normalizedMode(std::string_view mode) { return text::ToLower(text::TrimSpace(mode)); }

// Expects the output of normalizedMode. An empty mode counts as local, so a blank --mode asks for
// no credential.
bool isLocalMode(const std::string& normalized_mode) { return normalized_mode.empty() || normalized_mode == "local"; }

// The agent program a provider type launches; empty when the type names
// none that doctor can look up.
std::string agentProgram(const agentconfig::Config& provider) {
  // The type is compared exactly as written. " copilot_acp" with its leading space matches nothing
  // here and ends as "no executable configured".
  const std::string& type = provider.Type;
  if (type == agentconfig::kTypeCodexACP) return "codex";
  if (type == agentconfig::kTypeGeminiACP) return "gemini";
  if (type == agentconfig::kTypeCopilotACP) return "copilot";
  if (type == agentconfig::kTypeClaudeCodeACP) return "claude";
  // Only the first element of the command is the program: {"my-agent", "--acp"} gives "my-agent".
  // The emptiness test must precede front().
  if (type == agentconfig::kTypeGenericACP && provider.GenericACP && !provider.GenericACP->Cmd.empty()) {
    return provider.GenericACP->Cmd.front();
  }
  return {};
}

}  // namespace

std::string hostedAPIKeyEnv(std::string_view provider_type) {
  const std::string type = text::ToLower(text::TrimSpace(provider_type));
  if (type == agentconfig::kTypeOpenAI) return "OPENAI_API_KEY";
  if (type == agentconfig::kTypeAIStudio) return "GEMINI_API_KEY";
  return {};
}

// Any name other than local counts, even an unknown one such as "bitbucket"; that name is refused
// later, by diagnosePlatformAuth.
bool requiresProviderAuth(std::string_view mode) { return !isLocalMode(normalizedMode(mode)); }

std::vector<std::string> diagnoseProviderConfig(const config::Config& cfg) {
  std::vector<std::string> lines;
  for (const auto& [id, provider] : cfg.Providers) {
    const std::string& type = provider.Type;
    if (type == agentconfig::kTypePool) {
      // Members are counted with repeats, so a, c, a gives 3. A pool without its block counts as
      // 0.
      const size_t members = provider.PoolConfig ? provider.PoolConfig->Members.size() : 0;
      lines.push_back(fmt::format("ok: pool provider {} configured with {} entries", id, members));
    } else if (type == agentconfig::kTypeOpenAI || type == agentconfig::kTypeAIStudio) {
      // Only the environment: a key written in the file is checked with the
      // selected provider.
      const std::string variable = hostedAPIKeyEnv(type);
      // A variable that is set but empty counts as not set.
      const bool key_set = !process::Getenv(variable).empty();
      lines.push_back(key_set ? fmt::format("ok: hosted provider {} auth via {}", id, variable)
                              : fmt::format("warn: hosted provider {} expects {}", id, variable));
    } else if (const std::string program = agentProgram(provider); program.empty()) {
      lines.push_back(fmt::format("warn: provider {} has no executable configured", id));
    } else if (provider::HasExecutable(program)) {
      lines.push_back(fmt::format("ok: provider {} executable available: {}", id, program));
    } else {
      lines.push_back(fmt::format("warn: provider {} executable missing: {}", id, program));
    }
  }
  return lines;
}

std::string hostedProviderMissing(const agentconfig::Config& provider) {
  const std::string type = text::ToLower(text::TrimSpace(provider.Type));
  // Points at the block that belongs to the type. A block of the other type does not help:
  // "aistudio" with only an openai block still reports a missing block.
  const agentconfig::LocalAPIConfig* block = nullptr;
  if (type == agentconfig::kTypeOpenAI) {
    block = provider.OpenAI ? &*provider.OpenAI : nullptr;
  } else if (type == agentconfig::kTypeAIStudio) {
    block = provider.AIStudio ? &*provider.AIStudio : nullptr;
  } else {
    return {};
  }
  // Checks run in the order block, model, key, and the first that fails is the one reported. The
  // null test must stay first because the later ones dereference the block.
  if (block == nullptr) return fmt::format("selected provider {} block is required", type);
  if (text::TrimSpace(block->Model).empty()) return fmt::format("selected provider {}.model is required", type);
  if (text::TrimSpace(block->APIKey).empty()) {
    return fmt::format("selected provider {}.api_key is required or {} must be set", type, hostedAPIKeyEnv(type));
  }
  return {};
}

DoctorCheck diagnosePlatformAuth(std::string_view mode, config::Config cfg) {
  const std::string platform = normalizedMode(mode);
  if (isLocalMode(platform)) return {{"ok: local mode does not require platform authorization"}, {}};
  // The trimmed, lower-cased name is what gets resolved. An unknown platform comes back as an
  // error here and is reported like a missing credential.
  const errors::Result<platformauth::Resolved> credential = platformauth::Resolve(platform, std::move(cfg));
  if (!credential) {
    std::string failure = credential.error().Text();
    // Braced initialisers are evaluated left to right, so the report line is built from the text
    // before the text is moved into the failures.
    return {{"error: " + failure}, {std::move(failure)}};
  }
  return {{fmt::format("ok: {} auth resolved via {} ({})", platform, credential->Source, credential->Kind)}, {}};
}

std::vector<std::string> diagnoseWorkspace(const callctx::Context& ctx, std::string_view config_path) {
  std::vector<std::string> lines;
  // A missing file is a successful result of kind kMissing; the error branch is for paths that
  // could not be inspected. Both give only a warning, since this check returns no failures.
  const errors::Result<files::FileKind> kind = files::Stat(config_path);
  if (!kind) {
    lines.push_back(fmt::format("warn: cannot inspect {}: {}", config_path, kind.error().Text()));
  } else if (*kind == files::FileKind::kMissing) {
    lines.push_back(fmt::format("warn: {} not found; run `kavenor init`", config_path));
  }
  // Looked up before the work tree, because without git the work-tree check would also say no and
  // the report would blame the directory.
  if (!provider::HasExecutable("git")) {
    lines.emplace_back("warn: git is not available; diff collection and SCM context will fail");
  } else if (insideGitWorkTree(ctx)) {
    lines.emplace_back("ok: inside git work tree");
  } else {
    lines.emplace_back("warn: not inside a git work tree; review and SCM-aware commands are unsupported");
  }
  return lines;
}

bool insideGitWorkTree(const callctx::Context& ctx) {
  process::RunOptions options;
  options.argv = {"git", "rev-parse", "--is-inside-work-tree"};
  const errors::Result<process::RunResult> run = process::Run(ctx, options);
  // Exit code 0 is not enough: inside a .git directory git succeeds but prints "false". A git that
  // cannot start, fails or is cancelled also counts as no work tree.
  return run && run->exit_code == 0 && text::TrimSpace(run->stdout_text) == "true";
}

}  // namespace kavenor::cmd
