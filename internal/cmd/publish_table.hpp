// The publish modes and code hosts as two tables that the mode names, the
// file pass and the live pass all read: a new mode is one row of the first,
// a new host one row of the second.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/publish.hpp"

namespace kavenor::cmd {

// What the file pass renders every artifact from.
struct artifactInputs {
  std::string_view Repo;
  std::string_view Severity;  // the block-on severity, canonical
  std::string_view Profile;   // the resolved feedback profile
  std::string_view Summary;   // the rendered Markdown summary
  const findings::FindingsBundle& Bundle;
  const hostContexts& Contexts;
};

// One artifact's text and the status recorded for it.
struct artifact {
  std::string Text;
  std::string Status = "published";
};

// A code host's live pass once prepared (context, existing state, plans).
// Each mode with a live form on the host overrides its operation; the
// others pass over the mode.
class liveHost {
 public:
  virtual ~liveHost() = default;
  [[nodiscard]] virtual errors::Status PublishSummary() { return {}; }
  [[nodiscard]] virtual errors::Status PublishCheckRun() { return {}; }
  [[nodiscard]] virtual errors::Status PublishComments() { return {}; }
  [[nodiscard]] virtual errors::Status PublishDiscussions() { return {}; }
  [[nodiscard]] virtual errors::Status PublishThreads() { return {}; }
  [[nodiscard]] virtual errors::Status PublishStatus() { return {}; }
};

// One publish mode.
struct publishMode {
  std::string_view Name;  // canonical
  // Trimmed, lower-cased texts that name the mode on Hosts (on every host
  // when Hosts is empty). The name itself names it everywhere.
  std::vector<std::string_view> Aliases;
  std::vector<std::string_view> Hosts;
  // Another name of the mode where no alias applies; its artifact is then
  // written under that name.
  std::string_view Spelling;
  std::string_view File;  // below .artifacts/kavenor/
  errors::Result<artifact> (*Render)(const artifactInputs&);
  errors::Status (liveHost::*Publish)();  // null for a file-only mode
};

// The rows in the order their aliases are tried.
std::span<const publishMode> publishModes();

// The row a canonical name or a row's Spelling stands for, or null.
const publishMode* findPublishMode(std::string_view name);

// What a host's live pass is prepared from.
struct liveInputs {
  const callctx::Context& Ctx;
  const std::string& Token;
  const std::string& BlockOn;  // as given
  std::string_view Profile;
  const std::string& Summary;
  const publishAPIOptions& Options;
  std::span<const publishMode* const> Listed;  // each mode once, in list order

  bool IsListed(std::string_view name) const;
};

// One code host.
struct publishHost {
  std::string_view Platform;
  std::vector<std::string> SummaryModes;  // the "summary" profile's modes
  std::vector<std::string> DefaultModes;  // every other profile's
  errors::Result<std::unique_ptr<liveHost>> (*Prepare)(const liveInputs&);
};

// The host named exactly so, or null.
const publishHost* findPublishHost(std::string_view platform);

errors::Result<std::unique_ptr<liveHost>> prepareAzure(const liveInputs& in);
errors::Result<std::unique_ptr<liveHost>> prepareGitHub(const liveInputs& in);
errors::Result<std::unique_ptr<liveHost>> prepareGitLab(const liveInputs& in);

}  // namespace kavenor::cmd
