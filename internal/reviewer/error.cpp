/*
 * Renders an engine error as its kind, followed by the cause's text when there is one, and lists
 * that cause.
 */
#include "internal/reviewer/reviewer.hpp"

namespace kavenor::reviewer {

std::string Error::Message() const {
  if (!Err) return Kind;
  return Kind + ": " + Err.Text();
}

std::vector<errors::Error> Error::Causes() const {
  if (!Err) return {};
  return {Err};
}

errors::Error NewError(std::string_view kind, errors::Error cause) {
  return errors::MakeError<Error>(ErrorKind(kind), std::move(cause));
}

}  // namespace kavenor::reviewer
