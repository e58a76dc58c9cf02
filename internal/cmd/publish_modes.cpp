/*
 * Turns platform, feedback and mode words into the fixed terms of the mode and host tables, and
 * renders the summary from them. resolvePublishModes picks the list, an explicit one or that of
 * the feedback profile, but leaves its words as they are; normalizePublishMode then maps a word to
 * a table name, and defaultModeOutput maps that name to a path. Labels for the summary come from
 * word lists of their own, so a new alias in the table does not change them.
 */
#include <algorithm>

#include "internal/cmd/publish.hpp"
#include "internal/cmd/publish_table.hpp"
#include "internal/markdown/markdown.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

bool OneOf(std::string_view value, std::span<const std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> choices) {
  return OneOf(value, std::span<const std::string_view>(choices.begin(), choices.size()));
}

}  // namespace

errors::Result<std::string> normalizeFeedback(std::string_view feedback) {
  const std::string profile = text::ToLower(text::TrimSpaceView(feedback));
  if (profile.empty()) return std::string("balanced");
  if (OneOf(profile, {"inline", "summary", "balanced"})) return profile;
  return errors::Fail(errors::Errorf("invalid feedback {}", text::Quote(feedback)));
}

std::vector<std::string> modesForFeedback(std::string_view platform, std::string_view profile) {
  const publishHost* host = findPublishHost(text::ToLower(platform));
  // An unknown platform gets github's lists, and so does one with blanks around it, as the name is
  // not trimmed.
  if (host == nullptr) host = findPublishHost("github");
  // inline and balanced share the default list; an inexact word such as Summary lands there too.
  return profile == "summary" ? host->SummaryModes : host->DefaultModes;
}

errors::Result<resolvedPublishModes> resolvePublishModes(std::string_view platform,
                                                         const std::vector<std::string>& modes,
                                                         std::string_view feedback) {
  // The profile stays empty here, and goes on empty to the summary and the planners.
  if (!modes.empty()) return resolvedPublishModes{modes, ""};
  auto profile = normalizeFeedback(feedback);
  if (!profile) return errors::Fail(profile.error());
  return resolvedPublishModes{modesForFeedback(platform, *profile), *profile};
}

std::string normalizePublishMode(std::string_view platform, std::string_view mode) {
  std::string name = text::ToLower(text::TrimSpaceView(mode));
  for (const publishMode& row : publishModes()) {
    // The platform is compared as it stands, so callers pass it lower-cased. threads becomes
    // discussions on gitlab; on github no row takes it as an alias and it goes back unchanged,
    // which is still the name of a row.
    if (OneOf(name, row.Aliases) && (row.Hosts.empty() || OneOf(platform, row.Hosts))) return std::string(row.Name);
  }
  return name;
}

std::string defaultModeOutput(std::string_view mode) {
  for (const publishMode& row : publishModes()) {
    if (mode == row.Name) return ".artifacts/kavenor/" + std::string(row.File);
  }
  // A name without a row still gets a path: weird mode x gives weird-mode-x.json, and an empty
  // name gives publish.json.
  std::string file = mode.empty() ? std::string("publish") : std::string(mode);
  std::replace(file.begin(), file.end(), ' ', '-');
  return ".artifacts/kavenor/" + file + ".json";
}

std::string publishSurfaceLabel(std::string_view mode) {
  const std::string trimmed = text::TrimSpace(mode);
  const std::string name = text::ToLower(trimmed);
  if (OneOf(name, {"sarif", "status", "summary", "threads", "discussions"})) return name;
  if (OneOf(name, {"checks", "check-run", "check_run"})) return "check-run";
  if (OneOf(name, {"comments", "github_comments", "review-comments"})) return "comments";
  if (OneOf(name, {"code-quality", "code_quality"})) return "code-quality";
  // An unknown label keeps its case, unlike the known ones: " Custom " gives Custom.
  return trimmed;
}

std::vector<std::string> publishSurfaceLabels(const std::vector<std::string>& modes) {
  std::vector<std::string> labels;
  for (const std::string& mode : modes) {
    std::string label = publishSurfaceLabel(mode);
    if (label.empty() || std::find(labels.begin(), labels.end(), label) != labels.end()) continue;
    labels.push_back(std::move(label));
  }
  std::sort(labels.begin(), labels.end());
  return labels;
}

std::string renderPublishSummary(std::string_view profile, const std::vector<std::string>& modes,
                                 bool summary_overview, const findings::FindingsBundle& bundle) {
  markdown::SummaryOptions options;
  options.FeedbackProfile = std::string(profile);
  options.PublishSurfaces = publishSurfaceLabels(modes);
  options.IncludeMetadata = false;
  options.HideChangeOverview = !summary_overview;
  return markdown::RenderSummaryWithOptions(options, bundle);
}

// Empty input is an error here, where normalizeFeedback has a default. The message quotes the
// input untrimmed.
errors::Result<std::string> normalizeSeverity(std::string_view severity) {
  const std::string level = text::ToLower(text::TrimSpaceView(severity));
  if (OneOf(level, {"low", "medium", "high", "critical"})) return level;
  return errors::Fail(errors::Errorf("invalid block-on severity {}", text::Quote(severity)));
}

}  // namespace kavenor::cmd
