/*
 * Reads a CI event file under a fixed size limit and adds the cleaned path and that limit to any
 * failure.
 */
#include "internal/platform/platformapi/event_file.hpp"

#include <fmt/format.h>

#include "pkg/files/files.hpp"

namespace kavenor::platformapi {

errors::Result<std::string> ReadEventFile(std::string_view path) {
  const std::string cleaned = files::Clean(path);
  errors::Result<std::string> data = files::ReadFile(cleaned, kMaxEventFileBytes);
  if (!data) {
    // Shifting by 20 bits turns bytes into MiB: 33554432 becomes 32.
    const std::string step = fmt::format("read event file {} (limit {} MiB)", cleaned, kMaxEventFileBytes >> 20);
    return errors::Fail(errors::Wrap(data.error(), step));
  }
  return data;
}

}  // namespace kavenor::platformapi
