#include "pkg/callctx/callctx.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kavenor::callctx {

const errors::Error& Canceled() {
  static const errors::Error err = errors::New("context canceled");
  return err;
}

const errors::Error& DeadlineExceeded() {
  static const errors::Error err = errors::New("context deadline exceeded");
  return err;
}

namespace detail {

struct State;

// One thread for the whole process that cancels contexts when their deadline
// passes, so that OnDone callbacks see deadlines as well as cancellations.
// It starts with the first deadline and is joined at exit.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    // The sentinel must outlive the timer, which uses it until it is joined.
    static const bool sentinel_first = static_cast<bool>(DeadlineExceeded());
    static DeadlineTimer timer;
    (void)sentinel_first;
    return timer;
  }

  void Schedule(TimePoint when, const std::shared_ptr<State>& state) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    queue_.emplace(when, state);
    cv_.notify_one();
  }

  // Drops a context cancelled before its deadline.
  void Remove(TimePoint when, const std::weak_ptr<State>& state) {
    std::lock_guard lock(mu_);
    auto [first, last] = queue_.equal_range(when);
    for (auto it = first; it != last; ++it) {
      // Compared by owner so that no State is kept alive (or destroyed) here.
      if (!it->second.owner_before(state) && !state.owner_before(it->second)) {
        queue_.erase(it);
        return;
      }
    }
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<TimePoint, std::weak_ptr<State>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// One node of the context tree. A child registers itself with its nearest
// cancellable ancestor so that cancellation travels down.
struct State : std::enable_shared_from_this<State> {
  std::shared_ptr<State> parent;
  std::optional<TimePoint> deadline;  // earliest of self and ancestors
  const void* key = nullptr;
  std::shared_ptr<const void> value;

  std::mutex mu;
  std::condition_variable cv;
  errors::Error err;  // set once by Cancel
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The callback Cancel is running right now, so that removing its
  // registration can wait for it to finish.
  uint64_t running_id = 0;
  std::thread::id running_thread;
  bool timer_scheduled = false;  // deadline is in the DeadlineTimer's queue
  CallbackRegistration parent_registration;

  errors::Error CancelledErr() {
    std::lock_guard lock(mu);
    return err;
  }

  void Cancel(const errors::Error& reason) {
    std::unique_lock lock(mu);
    if (err) return;
    err = reason;
    cv.notify_all();
    if (std::exchange(timer_scheduled, false)) {
      lock.unlock();
      DeadlineTimer::Instance().Remove(*deadline, weak_from_this());
      lock.lock();
    }
    // Callbacks run one at a time without the lock; each stays registered
    // until it is taken, so a registration removed meanwhile never runs.
    while (!callbacks.empty()) {
      auto next = callbacks.begin();
      running_id = next->first;
      running_thread = std::this_thread::get_id();
      std::function<void()> fn = std::move(next->second);
      callbacks.erase(next);
      lock.unlock();
      fn();
      lock.lock();
      running_id = 0;
      cv.notify_all();
    }
  }

  // Removes a callback; if Cancel is running it on another thread, waits
  // until it has returned so that whatever it touches may be destroyed.
  void Unregister(uint64_t id) {
    std::unique_lock lock(mu);
    if (callbacks.erase(id) > 0) return;
    if (running_id != id || running_thread == std::this_thread::get_id()) return;
    cv.wait(lock, [&] { return running_id != id; });
  }
};

void DeadlineTimer::Loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    // A copy: the entry may be removed while this thread waits.
    const TimePoint due_at = first->first;
    if (Clock::now() < due_at) {
      cv_.wait_until(lock, due_at);
      continue;
    }
    std::weak_ptr<State> due = std::move(first->second);
    queue_.erase(first);
    lock.unlock();
    if (auto state = due.lock()) {
      {
        std::lock_guard state_lock(state->mu);
        state->timer_scheduled = false;  // already out of the queue
      }
      state->Cancel(DeadlineExceeded());
    }
    lock.lock();
  }
}

}  // namespace detail

struct Factory {
  static Context Make(std::shared_ptr<detail::State> s) { return Context(std::move(s)); }
};

namespace {

errors::Error EvaluateErr(const detail::State* state) {
  if (state == nullptr) return errors::Error();
  for (const detail::State* s = state; s != nullptr; s = s->parent.get()) {
    errors::Error err = const_cast<detail::State*>(s)->CancelledErr();
    if (err) return err;
  }
  if (state->deadline && Clock::now() >= *state->deadline) return DeadlineExceeded();
  return errors::Error();
}

std::pair<Context, CancelFunc> MakeChild(const Context& parent, std::optional<TimePoint> deadline) {
  auto state = std::make_shared<detail::State>();
  state->parent = parent.state();
  std::optional<TimePoint> inherited = parent.Deadline();
  // Only a deadline earlier than the inherited one needs a timer of its own;
  // otherwise the ancestor's expiry reaches this context as a cancellation.
  bool own_deadline = deadline && *deadline != TimePoint::max() && (!inherited || *deadline < *inherited);
  if (inherited && (!deadline || *inherited < *deadline)) deadline = inherited;
  state->deadline = deadline;
  if (parent.state()) {
    std::weak_ptr<detail::State> weak = state;
    std::weak_ptr<detail::State> weak_parent = parent.state();
    state->parent_registration = parent.OnDone([weak, weak_parent] {
      auto s = weak.lock();
      if (!s) return;
      auto p = weak_parent.lock();
      errors::Error reason = p ? p->CancelledErr() : errors::Error();
      s->Cancel(reason ? reason : Canceled());
    });
  }
  if (own_deadline) {
    {
      std::lock_guard lock(state->mu);
      state->timer_scheduled = true;
    }
    detail::DeadlineTimer::Instance().Schedule(*deadline, state);
  }
  CancelFunc cancel{std::weak_ptr<detail::State>(state)};
  return {Factory::Make(std::move(state)), std::move(cancel)};
}

}  // namespace

CallbackRegistration& CallbackRegistration::operator=(CallbackRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CallbackRegistration::Reset() {
  if (auto s = state_.lock()) s->Unregister(id_);
  state_.reset();
  id_ = 0;
}

CancelFunc& CancelFunc::operator=(CancelFunc&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::move(other.state_);
  }
  return *this;
}

void CancelFunc::operator()() {
  if (auto s = state_.lock()) {
    bool expired = s->deadline && Clock::now() >= *s->deadline;
    s->Cancel(expired ? DeadlineExceeded() : Canceled());
  }
  state_.reset();
}

Context::Context() = default;

Context Context::Background() { return Context(); }

std::optional<TimePoint> Context::Deadline() const {
  return state_ ? state_->deadline : std::nullopt;
}

errors::Error Context::Err() const { return EvaluateErr(state_.get()); }

errors::Error Context::Wait() const {
  return WaitUntil(TimePoint::max());
}

errors::Error Context::WaitFor(Duration timeout) const {
  TimePoint now = Clock::now();
  TimePoint until = timeout >= TimePoint::max() - now ? TimePoint::max() : now + timeout;
  return WaitUntil(until);
}

errors::Error Context::WaitUntil(TimePoint until) const {
  if (!state_) {
    // The root never ends; sleeping for "forever" is the caller's bug, so cap it.
    if (until != TimePoint::max()) std::this_thread::sleep_until(until);
    return errors::Error();
  }
  // Cancellation anywhere above reaches this node through the registration,
  // so waiting on this node's condition variable is enough.
  TimePoint wake = until;
  if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    if (wake == TimePoint::max()) {
      state_->cv.wait(lock);
    } else if (state_->cv.wait_until(lock, wake) == std::cv_status::timeout) {
      break;
    }
  }
  lock.unlock();
  return Err();
}

CallbackRegistration Context::OnDone(std::function<void()> fn) const {
  if (!state_) return CallbackRegistration();
  uint64_t id = 0;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
    }
  }
  if (id == 0) {
    fn();
    return CallbackRegistration();
  }
  return CallbackRegistration(state_, id);
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const detail::State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key == key && key != nullptr) return s->value;
  }
  return nullptr;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) { return MakeChild(parent, std::nullopt); }

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  return MakeChild(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  TimePoint now = Clock::now();
  TimePoint deadline = timeout >= TimePoint::max() - now ? TimePoint::max() : now + timeout;
  return MakeChild(parent, deadline);
}

Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto [child, cancel] = MakeChild(parent, std::nullopt);
  // A value context is never cancelled by itself, only through its parent.
  cancel.Release();
  child.state()->key = key;
  child.state()->value = std::move(value);
  return child;
}

}  // namespace kavenor::callctx
