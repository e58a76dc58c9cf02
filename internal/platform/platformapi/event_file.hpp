// The event files of the CI systems (a GitHub Actions event, a GitLab merge
// request event, an Azure DevOps pull-request payload): outside input whose
// size is bounded before it is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace kavenor::platformapi {

// GitHub caps its webhook payloads at 25 MB; nothing larger is an event.
inline constexpr size_t kMaxEventFileBytes = size_t{32} << 20;

// The text of the event file at path (lexically cleaned). A larger file, or
// one that cannot be read, fails naming the file and the limit.
[[nodiscard]] errors::Result<std::string> ReadEventFile(std::string_view path);

}  // namespace kavenor::platformapi
