// Which value each review setting takes: an option given on the command line
// wins over the configuration whatever its value, even the default's.
#include "internal/cmd/review_options.hpp"

#include <algorithm>

#include "internal/cmd/exit.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

int64_t IntOr(const Command& cmd, std::string_view name, int64_t configured) {
  if (!cmd.Changed(name)) return configured;
  return cmd.GetInt(name).value_or(configured);
}

}  // namespace

std::vector<std::string> parseModeList(std::string_view text) {
  std::vector<std::string> modes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = text::TrimSpace(text.substr(start, comma - start));
    if (!piece.empty() && std::find(modes.begin(), modes.end(), piece) == modes.end())
      modes.push_back(std::move(piece));
    start = comma + 1;
  }
  std::sort(modes.begin(), modes.end());
  return modes;
}

errors::Result<reviewSettings> decideReviewSettings(const Command& cmd, const config::Config& cfg) {
  reviewSettings settings;
  settings.MaxFiles = IntOr(cmd, "max-files", cfg.Review.MaxFiles);
  settings.ContextLines = IntOr(cmd, "context-lines", cfg.Review.ContextLines);
  settings.MaxPatchChars = IntOr(cmd, "max-patch-chars", cfg.Review.Chunking.MaxPatchChars);
  settings.MaxFilesPerChunk = IntOr(cmd, "max-files-per-chunk", cfg.Review.Chunking.MaxFilesPerChunk);

  // An explicit language goes to the engine untouched; it judges it.
  settings.Language = cmd.Changed("language") ? cmd.GetString("language").value_or("") : cfg.ReviewLanguage();

  if (cmd.Changed("review-checks")) {
    auto checks = config::NormalizeReviewChecks(parseModeList(cmd.GetString("review-checks").value_or("")));
    if (!checks) return errors::Fail(withExitCode(kExitConfig, checks.error()));
    settings.ReviewChecks = std::move(*checks);
  } else {
    settings.ReviewChecks = cfg.ReviewChecks();
  }

  // An explicit block-on goes to the engine untouched, like the language.
  settings.BlockOn = cmd.Changed("block-on") ? cmd.GetString("block-on").value_or("") : cfg.ReviewBlockOn();
  return settings;
}

}  // namespace kavenor::cmd
