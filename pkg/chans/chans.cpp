/*
 * Implements the blocking side of Signal and Select. Select first tries its cases without
 * registering; if none is ready it subscribes one stack-allocated Waiter to the sources and
 * contexts, then alternates between trying the cases and sleeping. Sources wake the waiter under
 * their own mutex, which lets Unsubscribe guarantee that no wake-up still uses it.
 */
#include "pkg/chans/chans.hpp"

#include <algorithm>

namespace kavenor::chans {

namespace detail {

// The flag remembers a wake-up that arrives before Wait, so one landing between a failed check and
// the sleep is not lost.
void Waiter::Wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  cv_.notify_one();
}

void Waiter::Wait(std::optional<callctx::TimePoint> until) {
  std::unique_lock lock(mu_);
  if (until) {
    cv_.wait_until(lock, *until, [&] { return woken_; });
  } else {
    cv_.wait(lock, [&] { return woken_; });
  }
  woken_ = false;
}

}  // namespace detail

void Waitable::Subscribe(detail::Waiter* waiter) const {
  std::lock_guard lock(mu_);
  waiters_.push_back(waiter);
}

void Waitable::Unsubscribe(detail::Waiter* waiter) const {
  std::lock_guard lock(mu_);
  // Erases every entry for this waiter. If two cases share a source, the first call removes both
  // entries and the second finds none.
  std::erase(waiters_, waiter);
}

void Waitable::NotifyLocked() const {
  for (detail::Waiter* waiter : waiters_) waiter->Wake();
}

bool Signal::Fire() {
  std::lock_guard lock(mu_);
  // Relaxed is enough because writes happen under mu_; the release store below pairs with the
  // lock-free acquire in Fired().
  if (fired_.load(std::memory_order_relaxed)) return false;
  fired_.store(true, std::memory_order_release);
  cv_.notify_all();
  NotifyLocked();
  return true;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return Fired(); });
}

bool Signal::WaitFor(callctx::Duration timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return Fired(); });
}

Case On(const Signal& signal) {
  return Case{&signal, [&signal] { return signal.Fired(); }};
}

// Leaves source empty: a context is no Waitable, so Select registers through OnDone instead.
Case Done(const callctx::Context& context) {
  Case c;
  c.context = &context;
  return c;
}

Case At(callctx::TimePoint when) {
  Case c;
  c.at = when;
  return c;
}

namespace {

bool ready(const Case& c) {
  // May perform the operation, such as taking an item, so a true result has to end the search.
  if (c.attempt) return c.attempt();
  if (c.context != nullptr) return c.context->Done();
  if (c.at) return callctx::Clock::now() >= *c.at;
  return false;
}

constexpr size_t kNone = static_cast<size_t>(-1);

size_t firstReady(std::initializer_list<Case> cases) {
  size_t index = 0;
  for (const Case& c : cases) {
    if (ready(c)) return index;
    ++index;
  }
  return kNone;
}

}  // namespace

size_t Select(std::initializer_list<Case> cases) {
  // The common case, something already ready, costs no registration.
  if (size_t index = firstReady(cases); index != kNone) return index;

  detail::Waiter waiter;
  std::optional<callctx::TimePoint> wake_at;
  std::vector<callctx::CallbackRegistration> context_registrations;
  for (const Case& c : cases) {
    if (c.source != nullptr) c.source->Subscribe(&waiter);
    if (c.context != nullptr) context_registrations.push_back(c.context->OnDone([&waiter] { waiter.Wake(); }));
    // Keeps the earliest time: with cases at 30ms and 10ms, the sleep ends at 10ms.
    if (c.at && (!wake_at || *c.at < *wake_at)) wake_at = c.at;
  }
  size_t index = kNone;
  for (;;) {
    // Checks again after subscribing, since a source may have changed between the first check and
    // its registration.
    index = firstReady(cases);
    if (index != kNone) break;
    waiter.Wait(wake_at);
  }
  // Registrations end before the waiter they point to goes away.
  context_registrations.clear();
  for (const Case& c : cases) {
    if (c.source != nullptr) c.source->Unsubscribe(&waiter);
  }
  return index;
}

}  // namespace kavenor::chans
