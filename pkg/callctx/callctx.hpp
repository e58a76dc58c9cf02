// Call contexts: deadlines, cancellation and request-scoped values carried
// through a call tree. A Context is a cheap shared handle; all operations are
// thread-safe.
//
// A context ends when it or an ancestor is cancelled or when its deadline
// passes. Err() and the waiting operations compare the clock with the
// deadline themselves; OnDone callbacks run on cancellation and, for
// deadlines, on one process-wide timer thread that cancels expired contexts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "pkg/errors/errors.hpp"

namespace kavenor::callctx {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

// Sentinels; recognise them with errors::Is through any wrapping.
const errors::Error& Canceled();          // "context canceled"
const errors::Error& DeadlineExceeded();  // "context deadline exceeded"

namespace detail {
struct State;
}

// Removes its callback from the context when destroyed; if the callback is
// running on another thread at that moment, waits for it to return.
class CallbackRegistration {
 public:
  CallbackRegistration() = default;
  CallbackRegistration(std::weak_ptr<detail::State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  CallbackRegistration(CallbackRegistration&& other) noexcept { *this = std::move(other); }
  CallbackRegistration& operator=(CallbackRegistration&& other) noexcept;
  CallbackRegistration(const CallbackRegistration&) = delete;
  CallbackRegistration& operator=(const CallbackRegistration&) = delete;
  ~CallbackRegistration() { Reset(); }
  void Reset();

 private:
  std::weak_ptr<detail::State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The empty root: never ends, no values. Same as Background().
  Context();
  static Context Background();

  // The earliest deadline of this context and its ancestors.
  std::optional<TimePoint> Deadline() const;
  // Empty while the context is live; Canceled() or DeadlineExceeded() after.
  errors::Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }

  // Block until the context ends (returns its Err) or the time passes
  // (returns an empty error).
  errors::Error Wait() const;
  errors::Error WaitFor(Duration timeout) const;
  errors::Error WaitUntil(TimePoint until) const;

  // Runs fn once when the context ends (immediately, on this thread, if it
  // already has). fn runs with no context lock held, on the thread that
  // cancelled the context or on the deadline timer's thread.
  CallbackRegistration OnDone(std::function<void()> fn) const;

  // The value stored under key by this context or the nearest ancestor.
  std::shared_ptr<const void> Value(const void* key) const;
  template <class T>
  std::shared_ptr<const T> ValueAs(const void* key) const {
    return std::static_pointer_cast<const T>(Value(key));
  }

  const std::shared_ptr<detail::State>& state() const { return state_; }

 private:
  explicit Context(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}
  friend struct Factory;
  std::shared_ptr<detail::State> state_;
};

// Cancels its context when called or destroyed, so a context that is no
// longer needed never outlives its scope; moving transfers the duty.
class CancelFunc {
 public:
  CancelFunc() = default;
  explicit CancelFunc(std::weak_ptr<detail::State> state) : state_(std::move(state)) {}
  CancelFunc(CancelFunc&&) noexcept = default;
  CancelFunc& operator=(CancelFunc&& other) noexcept;
  CancelFunc(const CancelFunc&) = delete;
  CancelFunc& operator=(const CancelFunc&) = delete;
  ~CancelFunc() { (*this)(); }
  void operator()();
  // Gives up the duty to cancel without cancelling.
  void Release() { state_.reset(); }

 private:
  std::weak_ptr<detail::State> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value);

}  // namespace kavenor::callctx
