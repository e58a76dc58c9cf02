// Artifacts: named contents kept beside a session (files, notes) that agents
// may load during an invocation.
#pragma once

#include <memory>
#include <string_view>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/genai/content.hpp"

namespace kavenor::agentfw {

// The artifacts of the invocation's session. Thread-safe.
class Artifacts {
 public:
  virtual ~Artifacts() = default;
  // The latest version of the named artifact.
  virtual errors::Result<genai::Part> Load(const callctx::Context& ctx, std::string_view name) const = 0;
};

using ArtifactsPtr = std::shared_ptr<const Artifacts>;

}  // namespace kavenor::agentfw
