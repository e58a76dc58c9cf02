// Hand-over between threads: a bounded queue that can be closed, a one-shot
// signal, and Select, which waits until the first of several of them (or a
// call context, or a point in time) is ready.
//
// A closed Queue refuses new items but still gives out those it holds; a
// Pop on a closed, empty queue returns nothing at once. Select tries its
// cases in the order given, so listing a case first gives it priority when
// several are ready.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

#include "pkg/callctx/callctx.hpp"

namespace kavenor::chans {

namespace detail {

// The items of a bounded queue in arrival order: a ring of slots that grows
// (doubling, up to the queue's capacity) only when a burst needs it, so a
// queue in steady use allocates nothing per item.
template <class T>
class Ring {
 public:
  explicit Ring(size_t capacity) : capacity_(capacity) {}
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void PushBack(T& value) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(value));
    ++count_;
  }
  void PopFrontInto(std::optional<T>& out) {
    std::optional<T>& front = slots_[head_];
    out.emplace(std::move(*front));
    front.reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
  }

 private:
  void grow() {
    std::vector<std::optional<T>> larger(std::min(capacity_, std::max<size_t>(4, 2 * slots_.size())));
    for (size_t i = 0; i < count_; ++i) larger[i].emplace(std::move(*slots_[(head_ + i) % slots_.size()]));
    slots_ = std::move(larger);
    head_ = 0;
  }

  const size_t capacity_;
  std::vector<std::optional<T>> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// One Select call waiting on several sources.
class Waiter {
 public:
  void Wake();
  // Waits until woken or until (when given) the time passes; consumes the
  // wake-up.
  void Wait(std::optional<callctx::TimePoint> until);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace detail

// Something Select can wait on: it wakes its subscribed waiters whenever its
// state changes.
class Waitable {
 public:
  Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  void Subscribe(detail::Waiter* waiter) const;
  void Unsubscribe(detail::Waiter* waiter) const;

 protected:
  ~Waitable() = default;
  // Call with mu_ held, after changing state.
  void NotifyLocked() const;

  mutable std::mutex mu_;

 private:
  mutable std::vector<detail::Waiter*> waiters_;
};

// Fires once; every wait on it ends from then on.
class Signal final : public Waitable {
 public:
  // Returns whether this call fired it.
  bool Fire();
  bool Fired() const { return fired_.load(std::memory_order_acquire); }
  void Wait() const;
  // Whether it fired within the timeout.
  bool WaitFor(callctx::Duration timeout) const;

 private:
  mutable std::condition_variable cv_;
  std::atomic<bool> fired_{false};
};

enum class PushResult { kOk, kFull, kClosed, kAborted };
enum class PopResult { kItem, kEmpty, kClosed };

template <class T>
class Queue final : public Waitable {
 public:
  explicit Queue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity), items_(capacity_) {}

  size_t capacity() const { return capacity_; }
  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Never waits. On kFull or kClosed the value is left where it was.
  PushResult TryPushFrom(T& value) {
    std::lock_guard lock(mu_);
    if (closed_) return PushResult::kClosed;
    if (items_.size() >= capacity_) return PushResult::kFull;
    pushLocked(value);
    return PushResult::kOk;
  }
  PushResult TryPush(T value) { return TryPushFrom(value); }

  // Waits while the queue is full; kOk or kClosed.
  PushResult Push(T value) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return PushResult::kClosed;
    pushLocked(value);
    return PushResult::kOk;
  }

  // Waits while the queue is full unless abort fires first (kAborted).
  PushResult Push(T value, const Signal& abort) { return PushFrom(value, abort); }
  // The same; on kClosed or kAborted the value is left where it was.
  PushResult PushFrom(T& value, const Signal& abort);

  PopResult TryPop(T& out) {
    std::optional<T> item;
    PopResult result = TryPopInto(item);
    if (item) out = std::move(*item);
    return result;
  }
  // TryPop straight into an optional: no item is built only to be moved.
  PopResult TryPopInto(std::optional<T>& out) {
    std::lock_guard lock(mu_);
    return popLocked(out);
  }

  // Waits for an item; nothing once the queue is closed and drained.
  std::optional<T> Pop() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    std::optional<T> out;
    popLocked(out);
    return out;
  }

  // Hints read without the lock, for waits that look before they sleep:
  // a false answer may be out of date, so the lock decides.
  bool LooksEmpty() const {
    return size_.load(std::memory_order_relaxed) == 0 && !closed_hint_.load(std::memory_order_relaxed);
  }
  bool LooksFull() const {
    return size_.load(std::memory_order_relaxed) >= capacity_ && !closed_hint_.load(std::memory_order_relaxed);
  }

  // Returns whether this call closed it.
  bool Close() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    closed_ = true;
    closed_hint_.store(true, std::memory_order_relaxed);
    not_empty_.notify_all();
    not_full_.notify_all();
    NotifyLocked();
    return true;
  }

 private:
  // Select waiters are woken only when the queue stops being empty (or
  // full): a waiter sleeps only after finding it empty (or full), so the
  // first push (or pop) after that is always such a change. Condition
  // variable waiters are notified every time, as each wakes only one.
  void pushLocked(T& value) {
    const bool was_empty = items_.empty();
    items_.PushBack(value);
    size_.store(items_.size(), std::memory_order_relaxed);
    not_empty_.notify_one();
    if (was_empty) NotifyLocked();
  }
  PopResult popLocked(std::optional<T>& out) {
    if (items_.empty()) return closed_ ? PopResult::kClosed : PopResult::kEmpty;
    const bool was_full = items_.size() >= capacity_;
    items_.PopFrontInto(out);
    size_.store(items_.size(), std::memory_order_relaxed);
    not_full_.notify_one();
    if (was_full) NotifyLocked();
    return PopResult::kItem;
  }

  const size_t capacity_;
  detail::Ring<T> items_;
  bool closed_ = false;
  // Copies of items_.size() and closed_, written under the lock.
  std::atomic<size_t> size_{0};
  std::atomic<bool> closed_hint_{false};
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
};

// One alternative of Select. Build cases with Recv, Send, On, Done and At.
struct Case {
  Case() = default;
  Case(const Waitable* waitable, std::function<bool()> try_now) : source(waitable), attempt(std::move(try_now)) {}

  const Waitable* source = nullptr;
  // Performs the operation if it can be done now; true when done.
  std::function<bool()> attempt;
  const callctx::Context* context = nullptr;
  std::optional<callctx::TimePoint> at;
};

// Ready when the queue has an item (moved into out) or is closed and empty
// (out left empty).
template <class T>
Case Recv(Queue<T>& queue, std::optional<T>& out) {
  return Case{&queue, [&queue, &out] {
                if (queue.LooksEmpty()) return false;
                switch (queue.TryPopInto(out)) {
                  case PopResult::kItem:
                    return true;
                  case PopResult::kClosed:
                    out.reset();
                    return true;
                  case PopResult::kEmpty:
                    break;
                }
                return false;
              }};
}

// Ready when value was moved into the queue or the queue is closed (then
// *closed is set and value stays).
template <class T>
Case Send(Queue<T>& queue, T& value, bool* closed = nullptr) {
  return Case{&queue, [&queue, &value, closed] {
                if (queue.LooksFull()) return false;
                PushResult result = queue.TryPushFrom(value);
                if (closed != nullptr) *closed = result == PushResult::kClosed;
                return result != PushResult::kFull;
              }};
}

// Ready once the signal has fired.
Case On(const Signal& signal);
// Ready once the context has ended.
Case Done(const callctx::Context& context);
// Ready once the time has come.
Case At(callctx::TimePoint when);

// Waits until one case is ready and returns its index; when several are
// ready, the first in order wins.
size_t Select(std::initializer_list<Case> cases);

template <class T>
PushResult Queue<T>::PushFrom(T& value, const Signal& abort) {
  bool was_closed = false;
  size_t chosen = Select({On(abort), Send(*this, value, &was_closed)});
  if (chosen == 0) return PushResult::kAborted;
  return was_closed ? PushResult::kClosed : PushResult::kOk;
}

}  // namespace kavenor::chans
