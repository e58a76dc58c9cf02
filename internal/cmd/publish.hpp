// Publishing a host review's bundle: which publish modes a run uses (the
// --mode list or the --feedback profile), their canonical names per
// platform, where each mode's artifact lives, and the file pass that writes
// one artifact per mode before anything goes to the code host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "internal/cmd/host_context.hpp"
#include "internal/config/config.hpp"
#include "internal/findings/findings.hpp"
#include "internal/platformauth/platformauth.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::cmd {

// What the host review hands to the file pass.
struct publishFileOptions {
  findings::FindingsBundle Bundle{};
  std::string Feedback{};  // the --feedback value, unchanged
  bool SummaryOverview = true;
  hostContexts Contexts{};  // resolved once by the host review; unset ones are resolved here
};

// One written artifact.
struct publishOutput {
  std::string Mode{};    // "mode"
  std::string Path{};    // "path", left out when empty
  std::string Status{};  // "status", left out when empty

  friend bool operator==(const publishOutput&, const publishOutput&) = default;
};

// "inline", "summary" or "balanced" (also for the empty text), without
// regard to case and surrounding blanks; else "invalid feedback %q".
[[nodiscard]] errors::Result<std::string> normalizeFeedback(std::string_view feedback);

// The default modes of a platform ("azure", "gitlab", any other) and profile.
std::vector<std::string> modesForFeedback(std::string_view platform, std::string_view profile);

struct resolvedPublishModes {
  std::vector<std::string> Modes{};
  std::string Profile{};  // empty when an explicit mode list was given
};

// An explicit mode list as given (the feedback is then not looked at); else
// the modes of the normalised feedback profile.
[[nodiscard]] errors::Result<resolvedPublishModes> resolvePublishModes(std::string_view platform,
                                                                        const std::vector<std::string>& modes,
                                                                        std::string_view feedback);

// The canonical name of a mode on a platform ("check-run" -> "check_run").
std::string normalizePublishMode(std::string_view platform, std::string_view mode);

// ".artifacts/kavenor/<file>" of a canonical mode.
std::string defaultModeOutput(std::string_view mode);

// The label of a mode in the summary's metadata section.
std::string publishSurfaceLabel(std::string_view mode);
// Labels of the modes, without empty ones and exact repeats, sorted.
std::vector<std::string> publishSurfaceLabels(const std::vector<std::string>& modes);

// The Markdown summary that both passes publish.
std::string renderPublishSummary(std::string_view profile, const std::vector<std::string>& modes,
                                 bool summary_overview, const findings::FindingsBundle& bundle);

// "low", "medium", "high" or "critical", without regard to case and
// surrounding blanks; else "invalid block-on severity %q".
[[nodiscard]] errors::Result<std::string> normalizeSeverity(std::string_view severity);

// Writes one artifact per resolved mode at its default path, in mode order,
// never following a symlink out of the working directory. The plans are made
// without existing state: the file pass has no network access, and the live
// pass plans again with the state the code host shows. The first failure
// ends the pass; artifacts written before it stay.
[[nodiscard]] errors::Result<std::vector<publishOutput>> publishBundleToFiles(std::string_view platform,
                                                                              std::string_view repo,
                                                                              std::string_view block_on,
                                                                              const std::vector<std::string>& modes,
                                                                              const publishFileOptions& options);

// Checks, before the review, what the file pass is going to write for
// these modes and fails as that pass would: a mode it does not know, an
// invalid feedback profile, or an artifact's default path it could not
// write to (a symbolic link out of the working directory). None of them
// then costs agent time. Writes nothing.
[[nodiscard]] errors::Status checkPublishPlan(std::string_view platform, const std::vector<std::string>& modes,
                                              std::string_view feedback);

// What the host review hands to the live pass.
struct publishAPIOptions {
  platformauth::Resolved Auth{};
  config::Config Config{};
  findings::FindingsBundle Bundle{};
  std::string Feedback{};  // the --feedback value, unchanged
  bool SummaryOverview = true;
  // Receives one line for each inline comment the host refused because its
  // line is outside the change's diff (such comments are passed over), for
  // a git-area location that Azure DevOps names on another host, and when
  // GitLab or Azure DevOps will not say whom the token publishes as.
  std::function<void(std::string_view)> Warn{};
  hostContexts Contexts{};  // resolved once by the host review; unset ones are resolved here
};

// Publishes the modes that have a live form on the platform ("azure",
// "github" or "gitlab"), in mode order, through the host's REST API with
// the process-wide default HTTP client; "sarif" and "code-quality" stay
// files. The existing state of a plan is read from the host when its mode
// is listed. The first failure is returned; what was published before it
// stays.
[[nodiscard]] errors::Status publishBundleToAPI(const callctx::Context& ctx, std::string_view platform,
                                                std::string_view block_on, const std::vector<std::string>& modes,
                                                const publishAPIOptions& options);

}  // namespace kavenor::cmd
