#include "internal/cmd/sarif_command.hpp"

#include <fmt/format.h>

#include "internal/cmd/exit.hpp"
#include "internal/findings/findings.hpp"
#include "internal/sarif/sarif.hpp"
#include "pkg/files/files.hpp"
#include "pkg/redact/redact.hpp"

namespace kavenor::cmd {
namespace {

// The bundle may come from anywhere: it is read and validated in full before
// anything is written, so a bad one leaves no report behind. Decoding and
// validation errors name only a field, hence the prefix.
errors::Status convertBundle(const Command& cmd) {
  const errors::Result<std::string> input = cmd.GetString("input");
  if (!input) return errors::Fail(input.error());
  const errors::Result<std::string> out_option = cmd.GetString("out");
  if (!out_option) return errors::Fail(out_option.error());

  const std::string out = out_option->empty() ? std::string(kDefaultSARIFPath) : *out_option;
  // Writing the report over the bundle would destroy the input; links and
  // different spellings of one path are caught by comparing the files.
  const auto same = files::SameFile(input->empty() ? findings::kDefaultPath : std::string_view(*input), out);
  if (!same) return errors::Fail(same.error());
  if (*same) return errors::Fail(errors::Errorf("input and output are the same file: {}", out));

  const errors::Result<findings::FindingsBundle> bundle = findings::ReadBundle(*input);
  if (!bundle) return errors::Fail(errors::Wrap(bundle.error(), "read findings bundle"));
  const errors::Result<std::string> report = sarif::ToJSON(*bundle);
  if (!report) return errors::Fail(report.error());
  // A bundle written by another tool, edited, or from before its texts were
  // masked may hold a credential of this run in any field; the report is
  // uploaded to code scanning, so it is masked as a whole.
  const std::string masked = redact::RedactIn(cmd.Context(), *report);

  const auto chosen =
      cmd.Changed("out") && !out_option->empty() ? findings::OutputPath::kGiven : findings::OutputPath::kDefault;
  if (auto written = findings::WriteStringBundle(out, masked, chosen); !written) return written;
  return cmd.Out().Write(fmt::format("sarif={} findings={} version={}\n", out, bundle->Findings.size(), bundle->Version));
}

}  // namespace

std::unique_ptr<Command> newSARIFCommand() {
  auto command = std::make_unique<Command>("sarif", "Convert findings bundle to SARIF");
  command->Options().AddString("input", std::string(findings::kDefaultPath), "Input findings bundle path");
  command->Options().AddString("out", std::string(kDefaultSARIFPath), "Output SARIF report path");
  command->SetRun([](Command& cmd, const std::vector<std::string>&) -> errors::Status {
    if (auto converted = guardAllocation(kExitReport, [&] { return convertBundle(cmd); }); !converted) {
      return errors::Fail(withExitCode(kExitReport, converted.error()));
    }
    return {};
  });
  return command;
}

}  // namespace kavenor::cmd
