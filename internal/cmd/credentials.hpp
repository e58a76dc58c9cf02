// The credentials a run holds, learned into the redact scope that its call
// context carries, so that every writer of the run masks them and no agent
// inherits a code-host token.
#pragma once

#include "internal/config/config.hpp"
#include "internal/findings/findings.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/redact/redact.hpp"

namespace kavenor::cmd {

// The configured code-host tokens and every hosted provider's key; before
// any agent starts.
void learnConfiguredCredentials(const callctx::Context& ctx, const config::Config& cfg);

// The agent's text in the bundle with every credential masked: the bundle
// is written to files and published.
void maskFindings(const callctx::Context& ctx, findings::FindingsBundle& bundle);

}  // namespace kavenor::cmd
