// Substitution of environment references into configuration text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/appconfig/environment.hpp"

namespace kavenor::appconfig {

// Replaces references to environment variables in the whole text, comments
// and quoted strings included. A reference is ${NAME} or $NAME, NAME a
// letter or underscore followed by letters, digits and underscores. Every
// referenced variable must be set (to any text, the empty one included),
// else "missing environment variable(s): A, B" lists all unset names sorted
// and nothing is substituted. A braced reference holding anything but a
// plain name (${NAME:-default}, ${1}, ${}) or a "${" never closed fails with
// the reference quoted, at most 40 bytes of it. A "$" that cannot start a
// name ("$1", "$@", "5$", "$$") stays as written. A result longer than
// max_bytes fails.
[[nodiscard]] errors::Result<std::string> ExpandEnv(std::string_view text, const EnvLookup& env = ProcessEnv(),
                                      size_t max_bytes = SIZE_MAX);

}  // namespace kavenor::appconfig
