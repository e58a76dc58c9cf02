/*
 * Builds a hidden temporary name from a base and 48 bits of kernel randomness, or of clock and
 * process id when that read falls short.
 */
#include "pkg/files/temp_name.hpp"

#include <chrono>
#include <cstdint>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kavenor::files::detail {

std::string TempNameFor(std::string_view base) {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 32);
  }
  // The mask caps the number at twelve hex digits; smaller values are zero-padded.
  return fmt::format(".{}.tmp-{:012x}", base, bits & 0xffffffffffffULL);
}

}  // namespace kavenor::files::detail
