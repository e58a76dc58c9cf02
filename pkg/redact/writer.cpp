#include "pkg/redact/redact.hpp"

namespace kavenor::redact {

Writer::~Writer() { [[maybe_unused]] auto flushed = Flush(); }

errors::Status Writer::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (held_.empty() && secrets_->Empty()) return out_.Write(data);
  held_.append(data);
  const std::string settled = secrets_->TakeSettled(held_);
  if (settled.empty()) return {};
  return out_.Write(settled);
}

errors::Status Writer::Flush() {
  std::lock_guard lock(mu_);
  if (held_.empty()) return {};
  const std::string rest = secrets_->Redact(held_);
  held_.clear();
  return out_.Write(rest);
}

}  // namespace kavenor::redact
