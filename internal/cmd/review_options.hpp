// The review settings decided from the options and the configuration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/command.hpp"
#include "internal/config/config.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::cmd {

struct reviewSettings {
  int64_t MaxFiles = 0;
  int64_t ContextLines = 0;
  int64_t MaxPatchChars = 0;
  int64_t MaxFilesPerChunk = 0;
  std::string Language;
  std::vector<std::string> ReviewChecks;
  std::string BlockOn;
};

// Fails (exit code 2) only for an invalid --review-checks given explicitly;
// an invalid configured value falls back to the default.
errors::Result<reviewSettings> decideReviewSettings(const Command& cmd, const config::Config& cfg);

}  // namespace kavenor::cmd
