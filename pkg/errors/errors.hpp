// Error values in the style used across kavenor: a message, an optional chain
// of wrapped causes, joined groups, and typed payloads found by walking the
// chain. Every fallible operation returns Result<T> or Status.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kavenor::errors {

class Error;

// One link of an error chain. Subclasses carry typed payloads (an exit code,
// an engine error kind); callers reach them with As<T>().
class Node {
 public:
  virtual ~Node() = default;
  virtual std::string Message() const = 0;
  // The wrapped causes, in order; empty for a leaf.
  virtual std::vector<Error> Causes() const;
};

// A shared, immutable error handle. A default-constructed Error is "no error";
// every other Error has a text. Copies share the same node, so identity (Is)
// survives copying.
class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  // The full text; empty when there is no error.
  std::string Text() const { return node_ ? node_->Message() : std::string(); }
  const Node* node() const { return node_.get(); }
  const std::shared_ptr<const Node>& shared_node() const { return node_; }

 private:
  std::shared_ptr<const Node> node_;
};

// A value or the error that prevented it. Marked [[nodiscard]]: dropping a
// returned Result unread loses the error.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  // Results of the monadic operations (and_then, transform, ...) and other
  // std::expected values convert implicitly.
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};
// Success or an error.
using Status = Result<void>;

// A leaf error with the given text.
Error New(std::string message);

// "prefix: <cause text>", with the cause reachable by Is/As. An empty cause
// gives an empty error.
Error Wrap(Error cause, std::string_view prefix);

// An error whose text is given whole but which still wraps the cause.
Error WrapWithText(Error cause, std::string text);

// Texts of the non-empty members joined by "\n"; every member stays reachable.
// No members (or only empty ones) gives an empty error.
Error Join(std::vector<Error> members);

// fmt-formatted leaf error.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return New(fmt::format(format, std::forward<Args>(args)...));
}

// Whether target (compared by identity) occurs in the chain of err.
bool Is(const Error& err, const Error& target);

// The first node in the chain (depth first, in order) that is a T, or null.
// T may be a payload class or an interface the payload implements.
template <class T>
const T* As(const Error& err);

// Depth-first walk of the chain; stops when visit returns true.
template <class Visit>
bool Walk(const Error& err, Visit&& visit) {
  if (!err) return false;
  if (visit(err)) return true;
  for (const Error& cause : err.node()->Causes()) {
    if (Walk(cause, visit)) return true;
  }
  return false;
}

template <class T>
const T* As(const Error& err) {
  const T* found = nullptr;
  Walk(err, [&](const Error& link) {
    found = dynamic_cast<const T*>(link.node());
    return found != nullptr;
  });
  return found;
}

// Builds an error from a payload node: MakeError<MyNode>(args...).
template <class NodeT, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const NodeT>(std::forward<Args>(args)...));
}

// An interface for payloads that carry a process exit code.
class ExitCoder {
 public:
  virtual ~ExitCoder() = default;
  virtual int ExitCode() const = 0;
};

// An interface for network errors that can say whether they were a time-out;
// retry logic treats such time-outs as transient.
class TimeoutReporter {
 public:
  virtual ~TimeoutReporter() = default;
  virtual bool Timeout() const = 0;
};

// An interface for failures that know whether the same request may pass
// when sent again (a connection dropped mid-answer, an overloaded server),
// and how long the peer asked to wait before that. Retry logic decides from
// these rather than from the words of a message.
class TransientReporter {
 public:
  virtual ~TransientReporter() = default;
  virtual bool Transient() const = 0;
  // Zero when the peer asked for no particular pause.
  virtual std::chrono::milliseconds RetryAfter() const { return std::chrono::milliseconds{0}; }
};

// Shorthand for returning an error from a function returning Result or Status.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace kavenor::errors
