// The Markdown review summary: the summary.md artifact and the body of the
// summary posted on the code host. Rendering is pure and cannot fail.
#pragma once

#include <string>
#include <vector>

#include "internal/findings/findings.hpp"

namespace kavenor::markdown {

// The zero record is the default: change overview shown, no metadata.
struct SummaryOptions {
  std::string FeedbackProfile;               // shown in the metadata section
  std::vector<std::string> PublishSurfaces;  // shown in the metadata section
  bool IncludeMetadata = false;
  bool HideChangeOverview = false;
};

std::string RenderSummaryWithOptions(const SummaryOptions& options, const findings::FindingsBundle& bundle);

std::string RenderSummary(const findings::FindingsBundle& bundle);

}  // namespace kavenor::markdown
