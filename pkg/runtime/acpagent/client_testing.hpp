// Test helpers for the client: the scripted fake agent program, a logger
// that records, and readers of the prompt streams.
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::acpagent {

// Lets tests wait until the client has seen its program end on its own.
struct clientAccess {
  static bool WaitEnded(const Client& client, std::chrono::milliseconds timeout) {
    return client.closed_.WaitFor(timeout);
  }
};

}  // namespace kavenor::acpagent

namespace kavenor::acpagent::testing {

// Records every record of every level.
class RecordingHandler final : public agentfw::Handler {
 public:
  bool Enabled(agentfw::Level) const override { return true; }
  void Handle(const agentfw::Record& record) override {
    std::lock_guard lock(mu_);
    records_.push_back(record);
  }
  std::vector<agentfw::Record> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  size_t Count(std::string_view message) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& record : records_) n += record.Message == message ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<agentfw::Record> records_;
};

// A sink that several tasks may write to.
class LockedStringWriter final : public stream::Writer {
 public:
  errors::Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// One fake agent program with its scenario and transcript in a temporary
// folder.
class FakeAgent {
 public:
  explicit FakeAgent(nlohmann::json scenario) {
    scenario["transcript"] = dir_ / "transcript.jsonl";
    scenario_path_ = dir_.Write("scenario.json", scenario.dump());
  }

  std::vector<std::string> Command() const { return {KAVENOR_FAKE_ACP_AGENT, scenario_path_}; }
  const testutil::TempDir& dir() const { return dir_; }

  // Every message the fake received, in order.
  std::vector<nlohmann::json> Received() const {
    std::ifstream file(dir_ / "transcript.jsonl");
    std::vector<nlohmann::json> messages;
    std::string line;
    while (std::getline(file, line)) messages.push_back(nlohmann::json::parse(line, nullptr, false));
    return messages;
  }
  // The received messages of one method.
  std::vector<nlohmann::json> Received(std::string_view method) const {
    std::vector<nlohmann::json> found;
    for (auto& message : Received()) {
      if (message.value("method", "") == method) found.push_back(message);
    }
    return found;
  }
  // The client's answer to the fake's request with this id.
  nlohmann::json AnswerTo(std::string_view id) const {
    for (auto& message : Received()) {
      if (message.value("id", nlohmann::json()) == id && !message.contains("method")) return message;
    }
    return nullptr;
  }

  std::unique_ptr<Client> Start(const callctx::Context& ctx = callctx::Context::Background(),
                                stream::Writer* sink = nullptr, agentfw::Logger logger = {},
                                PermissionHandler handler = nullptr) const {
    auto client = Client::NewClient(ctx, Command(), dir_.path(), "", "", sink, std::move(handler), std::move(logger));
    EXPECT_TRUE(client) << client.error().Text();
    return client ? std::move(*client) : nullptr;
  }

 private:
  testutil::TempDir dir_;
  std::string scenario_path_;
};

// Reads both streams of a prompt to their end.
struct PromptOutcome {
  std::vector<ExtendedSessionNotification> updates;
  std::vector<PromptResult> results;
  callctx::TimePoint last_update_at{};
  callctx::TimePoint result_at{};
};

inline PromptOutcome Drain(const PromptStreams& streams) {
  PromptOutcome outcome;
  bool updates_open = true;
  bool result_open = true;
  while (updates_open || result_open) {
    std::optional<ExtendedSessionNotification> update;
    std::optional<PromptResult> result;
    if (updates_open && result_open) {
      size_t chosen = chans::Select({chans::Recv(*streams.Updates, update), chans::Recv(*streams.Result, result)});
      if (chosen == 0) {
        updates_open = update.has_value();
      } else {
        result_open = result.has_value();
      }
    } else if (updates_open) {
      update = streams.Updates->Pop();
      updates_open = update.has_value();
    } else {
      result = streams.Result->Pop();
      result_open = result.has_value();
    }
    if (update) {
      outcome.updates.push_back(std::move(*update));
      outcome.last_update_at = callctx::Clock::now();
    }
    if (result) {
      outcome.results.push_back(std::move(*result));
      outcome.result_at = callctx::Clock::now();
    }
  }
  return outcome;
}

// The text of an agent message chunk update, or "".
inline std::string ChunkText(const ExtendedSessionNotification& n) {
  const auto& chunk = n.SessionNotification.Update.AgentMessageChunk;
  return chunk && chunk->Content.Text ? chunk->Content.Text->Text : "";
}

}  // namespace kavenor::acpagent::testing
