#include "internal/cmd/exit.hpp"

namespace kavenor::cmd {

std::vector<errors::Error> exitError::Causes() const {
  if (!err_) return {};
  return {err_};
}

errors::Error withExitCode(int code, errors::Error err) {
  if (!err) return err;
  // Looked up by interface, not by exitError, so any carrier counts.
  if (errors::As<errors::ExitCoder>(err) != nullptr) return err;
  return errors::MakeError<exitError>(code, std::move(err));
}

int ExitCodeOf(const errors::Error& err) {
  if (!err) return 0;
  if (const auto* carrier = errors::As<errors::ExitCoder>(err)) return carrier->ExitCode();
  return kExitGeneral;
}

}  // namespace kavenor::cmd
