#include <string>
#include <vector>

#include "internal/cmd/command.hpp"
#include "pkg/stream/stream.hpp"

int main(int argc, char** argv) {
  // Writes to a closed pipe must fail as errors (and exit codes), not kill us.
  kavenor::stream::IgnoreSigpipe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kavenor::cmd::Execute(args, kavenor::stream::Stdout(), kavenor::stream::Stderr());
}
