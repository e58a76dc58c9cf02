// Build identity, fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

namespace kavenor::version {

extern const std::string_view Version;    // release version, "1.2.3"
extern const std::string_view GitCommit;  // first 12 hex digits of the source commit, or "unknown"
extern const std::string_view BuildDate;  // UTC, "2006-01-02T15:04:05Z"

// "<Version>+<GitCommit> (<BuildDate>)".
std::string String();

}  // namespace kavenor::version
