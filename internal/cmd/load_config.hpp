// Loading the review configuration for a command.
#pragma once

#include <string_view>

#include "internal/cmd/root.hpp"
#include "internal/config/config.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/appconfig/environment.hpp"

namespace kavenor::cmd {

// The validated configuration for the current directory and the root's
// --config-dir and --profile values. Every failure carries exit code 2.
errors::Result<config::Config> loadRequiredConfig(const rootOptions& root);

// The same with the option values and the environment given explicitly.
errors::Result<config::Config> loadRequiredConfig(std::string_view config_dir, std::string_view profile,
                                                  const appconfig::EnvLookup& env);

}  // namespace kavenor::cmd
