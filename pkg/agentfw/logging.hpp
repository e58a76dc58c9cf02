// A structured, levelled logger that travels in the call context. A logger
// without a handler is disabled and drops every record, which is what code
// gets when nobody put a logger into its context.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/callctx/callctx.hpp"

namespace kavenor::agentfw {

enum class Level { kTrace = -8, kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view LevelName(Level level);

struct Field {
  std::string Key{};
  // Any JSON value; objects stay structured instead of becoming quoted text.
  nlohmann::json Value{};
};

struct Record {
  std::chrono::system_clock::time_point Time{};
  agentfw::Level Level = agentfw::Level::kInfo;
  std::string Message{};
  std::vector<Field> Fields{};
};

// Where records go. Must be thread-safe: one logger may be shared by tasks.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  virtual void Handle(const Record& record) = 0;
};

class Logger {
 public:
  // Disabled.
  Logger() = default;
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  // Whether records can go anywhere at all.
  bool Enabled() const { return handler_ != nullptr; }
  bool Enabled(Level level) const { return handler_ && handler_->Enabled(level); }

  // A logger that adds fields to every record, after those it already adds.
  Logger With(std::vector<Field> fields) const;

  void Log(Level level, std::string_view message, std::vector<Field> fields = {}) const;
  void Trace(std::string_view message, std::vector<Field> fields = {}) const {
    Log(Level::kTrace, message, std::move(fields));
  }
  void Debug(std::string_view message, std::vector<Field> fields = {}) const {
    Log(Level::kDebug, message, std::move(fields));
  }
  void Info(std::string_view message, std::vector<Field> fields = {}) const {
    Log(Level::kInfo, message, std::move(fields));
  }
  void Warn(std::string_view message, std::vector<Field> fields = {}) const {
    Log(Level::kWarn, message, std::move(fields));
  }
  void Error(std::string_view message, std::vector<Field> fields = {}) const {
    Log(Level::kError, message, std::move(fields));
  }

 private:
  std::shared_ptr<Handler> handler_;
  std::vector<Field> fields_;
};

// The field components name themselves with.
inline Field Subcomponent(std::string_view name) { return Field{"subcomponent", std::string(name)}; }

callctx::Context WithLogger(const callctx::Context& parent, Logger logger);
// The logger carried by ctx, or a disabled one.
Logger LoggerFromContext(const callctx::Context& ctx);

}  // namespace kavenor::agentfw
