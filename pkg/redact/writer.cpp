/*
 * Masks a stream on its way to another writer. Once the set has values, a write joins the held
 * text, and what TakeSettled releases goes on to out_ under the lock, so the output keeps the
 * order of the calls.
 */
#include "pkg/redact/redact.hpp"

namespace kavenor::redact {
namespace {

class owningWriter final : public stream::Writer {
 public:
  owningWriter(std::shared_ptr<stream::Writer> out, std::shared_ptr<const Secrets> secrets)
      : out_(std::move(out)), masked_(*out_, std::move(secrets)) {}
  errors::Status Write(std::string_view data) override { return masked_.Write(data); }

 private:
  std::shared_ptr<stream::Writer> out_;  // declared first: masked_ flushes into it when destroyed
  redact::Writer masked_;
};

}  // namespace

std::shared_ptr<stream::Writer> MaskedWriter(std::shared_ptr<stream::Writer> out,
                                             std::shared_ptr<const Secrets> secrets) {
  return std::make_shared<owningWriter>(std::move(out), std::move(secrets));
}

// The result is dropped here; a caller that must know of a failure calls Flush first.
Writer::~Writer() { [[maybe_unused]] auto flushed = Flush(); }

errors::Status Writer::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  // Held text must go out first, so the direct path is open only when there is none.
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
  // Cleared before the write, so text whose write failed is not sent again.
  held_.clear();
  return out_.Write(rest);
}

}  // namespace kavenor::redact
