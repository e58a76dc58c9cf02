/*
 * Builds error chains: nodes sit behind shared handles and hand out their causes, so that Walk can
 * search them. Wrapping or joining nothing but empty errors gives an empty error again, which lets
 * callers wrap without checking first.
 */
#include "pkg/errors/errors.hpp"

namespace kavenor::errors {
namespace {

class LeafNode final : public Node {
 public:
  explicit LeafNode(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class WrapNode final : public Node {
 public:
  WrapNode(std::string message, Error cause) : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Causes() const override { return {cause_}; }

 private:
  std::string message_;
  Error cause_;
};

class JoinNode final : public Node {
 public:
  explicit JoinNode(std::vector<Error> members) : members_(std::move(members)) {}
  std::string Message() const override {
    std::string text;
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) text += '\n';
      text += members_[i].Text();
    }
    return text;
  }
  std::vector<Error> Causes() const override { return members_; }

 private:
  std::vector<Error> members_;
};

}  // namespace

std::vector<Error> Node::Causes() const { return {}; }

Error New(std::string message) { return MakeError<LeafNode>(std::move(message)); }

Error Wrap(Error cause, std::string_view prefix) {
  if (!cause) return Error();
  std::string text(prefix);
  text += ": ";
  // The text must be read before cause is moved into the node below.
  text += cause.Text();
  return MakeError<WrapNode>(std::move(text), std::move(cause));
}

Error WrapWithText(Error cause, std::string text) {
  if (!cause) return Error();
  return MakeError<WrapNode>(std::move(text), std::move(cause));
}

Error Join(std::vector<Error> members) {
  // Dropping empty members first keeps stray line breaks out of the joined text.
  std::erase_if(members, [](const Error& e) { return !e; });
  if (members.empty()) return Error();
  return MakeError<JoinNode>(std::move(members));
}

bool Is(const Error& err, const Error& target) {
  // Walk never visits an empty error, so an empty target needs its own answer: it matches only an
  // empty err.
  if (!target) return !err;
  // Node addresses are compared, so equal texts from two New calls do not match.
  return Walk(err, [&](const Error& link) { return link.node() == target.node(); });
}

}  // namespace kavenor::errors
