/*
 * Defines the build identity from three KAVENOR_BUILD_ macros and joins it into one line such as
 * "1.2.3+unknown (2006-01-02T15:04:05Z)".
 */
#include "internal/version/version.hpp"

#include <fmt/format.h>

#include "internal/version/build_info.hpp"

namespace kavenor::version {

const std::string_view Version = KAVENOR_BUILD_VERSION;
const std::string_view GitCommit = KAVENOR_BUILD_COMMIT;
const std::string_view BuildDate = KAVENOR_BUILD_DATE;

std::string String() { return fmt::format("{}+{} ({})", Version, GitCommit, BuildDate); }

}  // namespace kavenor::version
