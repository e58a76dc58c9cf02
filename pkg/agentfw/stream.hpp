// A synchronous, pull-driven stream of (item, error) pairs. The producer runs
// on the consumer's thread and hands pairs over one at a time; a consumer
// that returns false stops the producer, so streams can end early without
// threads, queues or clean-up protocols.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "pkg/errors/errors.hpp"

namespace kavenor::agentfw {

template <class T>
class Stream {
 public:
  // Receives one pair; returns whether the consumer wants more.
  using Yield = std::function<bool(const T& item, const errors::Error& err)>;
  // Calls yield for each pair and returns once yield returns false or the
  // producer has nothing more.
  using Producer = std::function<void(const Yield& yield)>;

  // A stream without pairs.
  Stream() = default;
  explicit Stream(Producer producer) : producer_(std::move(producer)) {}

  // Runs the producer, handing every pair to consume. Once consume has
  // returned false, pairs a careless producer still offers are dropped.
  void ForEach(const Yield& consume) const {
    if (!producer_) return;
    bool stopped = false;
    producer_([&](const T& item, const errors::Error& err) {
      if (stopped) return false;
      if (!consume(item, err)) stopped = true;
      return !stopped;
    });
  }

 private:
  Producer producer_;
};

}  // namespace kavenor::agentfw
