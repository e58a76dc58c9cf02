// The file pass: one artifact per publish mode under .artifacts/kavenor/.
#include "internal/cmd/publish.hpp"
#include "internal/cmd/publish_table.hpp"
#include "pkg/files/nofollow.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

// One listed mode and where its artifact goes; no row for a mode the
// file pass refuses.
struct plannedArtifact {
  // Refers to an element of the list given to planArtifacts, so that list must outlive the plan;
  // both callers keep it in resolved.
  const std::string& listed;
  const publishMode* row;
  std::string path;
};

// Every listed mode, repeats too: the list of artifacts shows the modes as
// they were asked for. platform is lower-cased.
std::vector<plannedArtifact> planArtifacts(std::string_view platform, const std::vector<std::string>& modes) {
  std::vector<plannedArtifact> planned;
  for (const std::string& mode : modes) {
    const std::string name = normalizePublishMode(platform, mode);
    // The path is filled in even when there is no row, from the fallback of defaultModeOutput, so
    // callers look at row before they use path.
    planned.push_back(plannedArtifact{mode, findPublishMode(name), defaultModeOutput(name)});
  }
  return planned;
}

errors::Error unsupportedMode(const plannedArtifact& artifact, std::string_view host) {
  return errors::Errorf("unsupported mode {} for platform {}", text::Quote(artifact.listed), host);
}

}  // namespace

// Takes the same resolve and plan steps as publishBundleToFiles but renders and writes nothing. It
// stops at the first refusal in list order: for threads, zzz on github, a refused threads path is
// reported and zzz is not reached.
errors::Status checkPublishPlan(std::string_view platform, const std::vector<std::string>& modes,
                                std::string_view feedback) {
  const std::string host = text::ToLower(platform);
  auto resolved = resolvePublishModes(host, modes, feedback);
  if (!resolved) return errors::Fail(resolved.error());
  for (const plannedArtifact& artifact : planArtifacts(host, resolved->Modes)) {
    if (artifact.row == nullptr) return errors::Fail(unsupportedMode(artifact, host));
    if (auto ok = files::CheckWriteInWorkDir(artifact.path); !ok) return ok;
  }
  return {};
}

// Severity and feedback are settled before the first write, but the artifacts are then rendered
// and written one at a time. A failure midway returns no outputs and leaves the earlier files on
// disk: sarif, zap on github writes kavenor.sarif and then fails on zap.
errors::Result<std::vector<publishOutput>> publishBundleToFiles(std::string_view platform, std::string_view repo,
                                                                std::string_view block_on,
                                                                const std::vector<std::string>& modes,
                                                                const publishFileOptions& options) {
  const std::string host = text::ToLower(platform);
  auto severity = normalizeSeverity(block_on);
  if (!severity) return errors::Fail(severity.error());
  auto resolved = resolvePublishModes(host, modes, options.Feedback);
  if (!resolved) return errors::Fail(resolved.error());
  const std::string summary =
      renderPublishSummary(resolved->Profile, resolved->Modes, options.SummaryOverview, options.Bundle);
  const artifactInputs inputs{repo, *severity, resolved->Profile, summary, options.Bundle, options.Contexts};

  std::vector<publishOutput> outputs;
  for (const plannedArtifact& artifact : planArtifacts(host, resolved->Modes)) {
    if (artifact.row == nullptr) {
      return errors::Fail(unsupportedMode(artifact, host));
    }
    auto written = artifact.row->Render(inputs);
    if (!written) return errors::Fail(written.error());
    if (auto ok = findings::WriteStringBundle(artifact.path, written->Text, findings::OutputPath::kDefault); !ok) {
      return errors::Fail(ok.error());
    }
    // Reports the row's name, not the word that was asked for: check comes back as check_run.
    outputs.push_back(publishOutput{std::string(artifact.row->Name), artifact.path, written->Status});
  }
  return outputs;
}

}  // namespace kavenor::cmd
