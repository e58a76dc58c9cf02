/*
 * Carries a logger inside a call context and turns log calls into records for its handler. Fields
 * gathered through With travel with the logger and are joined to those of each call.
 */
#include "pkg/agentfw/logging.hpp"

namespace kavenor::agentfw {
namespace {

// Its address is the context key; the value is never read.
const char kLoggerKey = 0;

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kTrace:
      return "TRACE";
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

Logger Logger::With(std::vector<Field> fields) const {
  // Works on a copy, so the logger it was called on keeps its own fields.
  Logger copy = *this;
  for (Field& field : fields) copy.fields_.push_back(std::move(field));
  return copy;
}

void Logger::Log(Level level, std::string_view message, std::vector<Field> fields) const {
  // Must come first: a disabled logger builds no record and its handler is not touched.
  if (!Enabled(level)) return;
  Record record;
  record.Time = std::chrono::system_clock::now();
  record.Level = level;
  record.Message = std::string(message);
  // The logger's own fields precede those of the call; repeated keys are not merged.
  record.Fields = fields_;
  for (Field& field : fields) record.Fields.push_back(std::move(field));
  handler_->Handle(record);
}

callctx::Context WithLogger(const callctx::Context& parent, Logger logger) {
  return callctx::WithValue(parent, &kLoggerKey, std::make_shared<const Logger>(std::move(logger)));
}

Logger LoggerFromContext(const callctx::Context& ctx) {
  auto logger = ctx.ValueAs<Logger>(&kLoggerKey);
  return logger ? *logger : Logger();
}

}  // namespace kavenor::agentfw
