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
// and quoted strings included. First every reference of the form ${NAME} or
// $NAME (NAME a letter or underscore, then letters, digits, underscores) must
// name a set variable, else "missing environment variable(s): A, B" lists all
// unset names sorted and nothing is substituted. Then references are replaced
// shell-style: ${anything} by the variable of that exact name, $ plus one of
// *#$@!?- or a digit by that one-character variable, $NAME by NAME; unset
// variables give nothing, a lone "$" stays. There is deliberately no escape
// for "$" and no default syntax. A result longer than max_bytes fails.
errors::Result<std::string> ExpandEnv(std::string_view text, const EnvLookup& env = ProcessEnv(),
                                      size_t max_bytes = SIZE_MAX);

}  // namespace kavenor::appconfig
