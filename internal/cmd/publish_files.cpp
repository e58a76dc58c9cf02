// The file pass: one artifact per publish mode under .artifacts/kavenor/.
#include "internal/cmd/publish.hpp"
#include "internal/cmd/publish_table.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {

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

  // Every listed mode is written, repeats too: the list of artifacts shows
  // the modes as they were asked for.
  std::vector<publishOutput> outputs;
  for (const std::string& mode : resolved->Modes) {
    const std::string name = normalizePublishMode(host, mode);
    const publishMode* row = findPublishMode(name);
    if (row == nullptr) {
      return errors::Fail(errors::Errorf("unsupported mode {} for platform {}", text::Quote(mode), host));
    }
    const std::string path = defaultModeOutput(name);
    auto written = row->Render(inputs);
    if (!written) return errors::Fail(written.error());
    if (auto ok = findings::WriteStringBundle(path, written->Text, findings::OutputPath::kDefault); !ok) {
      return errors::Fail(ok.error());
    }
    outputs.push_back(publishOutput{std::string(row->Name), path, written->Status});
  }
  return outputs;
}

}  // namespace kavenor::cmd
