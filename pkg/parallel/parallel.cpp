#include "pkg/parallel/parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kavenor::parallel {
namespace {

// The first exception thrown on a worker thread, kept for the caller: an
// exception must not leave a thread, where it would end the process.
class firstException {
 public:
  template <class Work>
  void Run(Work&& work) {
    try {
      work();
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!first_) first_ = std::current_exception();
    }
  }
  // Rethrows on the calling thread once the workers have ended.
  void Rethrow() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mu_;
  std::exception_ptr first_;
};

}  // namespace

size_t ThreadsFor(size_t items, size_t min_per_thread) {
  const size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t by_size = items / std::max<size_t>(1, min_per_thread);
  return std::clamp<size_t>(std::min({by_size, processors, kMaxThreads}), 1, kMaxThreads);
}

void ForRanges(size_t count, size_t threads, const std::function<void(size_t begin, size_t end)>& work) {
  threads = std::min(threads, count);
  if (threads <= 1) {
    work(0, count);
    return;
  }
  const auto bound = [&](size_t part) { return count * part / threads; };
  firstException failure;
  {
    // Joined when the scope ends, also if the calling thread's share throws.
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (size_t part = 1; part < threads; ++part) {
      helpers.emplace_back([&work, &failure, begin = bound(part), end = bound(part + 1)] {
        failure.Run([&] { work(begin, end); });
      });
    }
    work(0, bound(1));
  }
  failure.Rethrow();
}

errors::Status ProduceInOrder(size_t count, size_t threads,
                              const std::function<void(size_t index, std::string& piece)>& produce,
                              const std::function<errors::Status(size_t index, std::string_view piece)>& consume) {
  threads = std::min(threads, count);
  if (threads <= 1) {
    std::string piece;
    for (size_t index = 0; index < count; ++index) {
      piece.clear();
      produce(index, piece);
      if (auto status = consume(index, piece); !status) return status;
    }
    return {};
  }

  // Piece i lives in slot i % window; a worker may start it only once piece
  // i - window has been consumed, which keeps the slots and the memory they
  // hold bounded. The window is wide enough that one worker held up (by a
  // busy machine, say) does not soon stop the others.
  const size_t window = kPiecesAheadPerThread * threads;
  struct Slot {
    std::string piece;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  firstException failure;
  std::mutex mutex;
  std::condition_variable piece_ready;
  std::condition_variable slot_free;
  size_t next = 0;      // the next piece a worker takes
  size_t consumed = 0;  // pieces handed to consume
  bool stop = false;

  const auto work = [&] {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex);
        slot_free.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
        if (stop || next >= count) return;
        index = next++;
      }
      Slot& slot = slots[index % window];
      slot.piece.clear();
      bool produced = false;
      failure.Run([&] {
        produce(index, slot.piece);
        produced = true;
      });
      {
        std::lock_guard lock(mutex);
        // A failed piece stops everything; the consumer sees it as ready
        // and leaves.
        if (!produced) stop = true;
        slot.ready = true;
      }
      piece_ready.notify_all();
      if (!produced) {
        slot_free.notify_all();
        return;
      }
    }
  };

  errors::Status status;
  {
    std::vector<std::jthread> workers;
    // Tells the workers to end before they are joined, whichever way this
    // scope is left.
    struct StopOnExit {
      std::mutex& mutex;
      bool& stop;
      std::condition_variable& slot_free;
      ~StopOnExit() {
        {
          std::lock_guard lock(mutex);
          stop = true;
        }
        slot_free.notify_all();
      }
    };
    const StopOnExit stop_on_exit{mutex, stop, slot_free};
    workers.reserve(threads);
    for (size_t t = 0; t < threads; ++t) workers.emplace_back(work);

    for (size_t index = 0; index < count; ++index) {
      Slot& slot = slots[index % window];
      {
        std::unique_lock lock(mutex);
        piece_ready.wait(lock, [&] { return slot.ready || stop; });
        if (stop) break;
      }
      status = consume(index, slot.piece);
      {
        std::lock_guard lock(mutex);
        slot.ready = false;
        ++consumed;
      }
      slot_free.notify_all();
      if (!status) break;
    }
  }
  failure.Rethrow();
  return status;
}

}  // namespace kavenor::parallel
