// The option values a review runs with, each falling back to the
// configuration, and the check of them before the review starts.
#include "internal/reviewer/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {

errors::Result<std::string> reviewLanguage(const config::Config& cfg, const Options& options) {
  std::string language = text::TrimSpace(options.Language);
  if (language.empty()) language = cfg.ReviewLanguage();
  return config::NormalizeReviewLanguage(language);
}

errors::Result<std::vector<std::string>> reviewChecks(const config::Config& cfg, const Options& options) {
  return config::NormalizeReviewChecks(options.ReviewChecks.empty() ? cfg.ReviewChecks() : options.ReviewChecks);
}

errors::Status CheckOptions(const config::Config& cfg, const Options& options) {
  if (auto language = reviewLanguage(cfg, options); !language) {
    return errors::Fail(NewError(kKindConfig, language.error()));
  }
  if (auto checks = reviewChecks(cfg, options); !checks) return errors::Fail(NewError(kKindConfig, checks.error()));
  if (auto threshold = blockOnThreshold(cfg.ReviewBlockOn(options.BlockOn)); !threshold) {
    return errors::Fail(NewError(kKindConfig, threshold.error()));
  }
  return {};
}

}  // namespace kavenor::reviewer
