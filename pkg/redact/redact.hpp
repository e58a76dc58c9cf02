// Keeps the credentials a run holds out of everything it writes: one set of
// secret values, learned as the run finds them, and the writers and helpers
// that replace every occurrence of each with "xxxxx" before text from a
// peer (an agent, a model, a code host) reaches an output, a file or an
// error.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::redact {

inline constexpr std::string_view kMask = "xxxxx";
// Shorter values are neither masked nor withheld: no host or model issues
// credentials that short, and masking a letter or two would garble every
// message (withholding "true" would drop CI=true).
inline constexpr size_t kMinSecretBytes = 6;

// The credential values of one run. Values only ever join (those shorter
// than kMinSecretBytes are ignored, the others are kept trimmed); safe to
// use from several threads.
class Secrets {
 public:
  // Values to hide from every output.
  void Hide(const std::vector<std::string>& values);
  // Values to hide that are also kept from the environment of every agent
  // program and MCP server (the code-host tokens).
  void Withhold(const std::vector<std::string>& values);

  // text with every occurrence of every value replaced by kMask; overlapping
  // occurrences become one mask.
  std::string Redact(std::string_view text) const;
  // Masks and removes from the front of pending what no later text can
  // change: the end that may be the start of a value completed by later
  // text stays in pending (a streaming writer holds it back).
  std::string TakeSettled(std::string& pending) const;
  std::vector<std::string> Withheld() const;
  bool Empty() const;

 private:
  struct Values {
    std::vector<std::string> hidden;    // everything to mask, longest first
    std::vector<std::string> withheld;  // the subset kept from agents
  };
  std::shared_ptr<const Values> snapshot() const;
  void add(const std::vector<std::string>& values, bool withhold);

  mutable std::mutex mu_;
  std::shared_ptr<const Values> values_ = std::make_shared<const Values>();
};

// The values in text as Secrets::Redact would mask them, for a caller that
// has no Secrets of its own at hand (the credentials of one request).
std::string RedactValues(std::string_view text, const std::vector<std::string>& values);

// Writes through to out with every secret masked. Text that may be the
// start of a secret split over two writes is held back until the next
// write or Flush, so a stream cut anywhere never shows part of one.
// Thread-safe; flushes when destroyed.
class Writer final : public stream::Writer {
 public:
  Writer(stream::Writer& out, std::shared_ptr<const Secrets> secrets)
      : out_(out), secrets_(std::move(secrets)) {}
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  errors::Status Write(std::string_view data) override;
  errors::Status Flush();

 private:
  std::mutex mu_;
  stream::Writer& out_;
  std::shared_ptr<const Secrets> secrets_;
  std::string held_;
};

// A Writer onto out that keeps out alive as long as it is used itself.
std::shared_ptr<stream::Writer> MaskedWriter(std::shared_ptr<stream::Writer> out,
                                             std::shared_ptr<const Secrets> secrets);

// What a command run hands down through its call context: the secrets it
// holds and its masked standard error, which agent programs write to.
struct Scope {
  std::shared_ptr<Secrets> secrets;
  std::shared_ptr<stream::Writer> stderr_writer;
};

callctx::Context WithScope(const callctx::Context& parent, Scope scope);
// The scope of ctx, or null outside a run that set one.
std::shared_ptr<const Scope> ScopeOf(const callctx::Context& ctx);
// The secrets of ctx's scope or, outside one, those the environment holds
// now (LearnFromEnvironment): code reached without a scope still masks and
// withholds what it can know rather than nothing.
std::shared_ptr<const Secrets> SecretsIn(const callctx::Context& ctx);
// Redact with SecretsIn(ctx).
std::string RedactIn(const callctx::Context& ctx, std::string_view text);
// The values SecretsIn(ctx) withholds from agents.
std::vector<std::string> WithheldIn(const callctx::Context& ctx);

// The variables the code hosts' tokens are read from, and those the hosted
// models' keys are read from.
inline constexpr std::string_view kTokenVariables[] = {"GITHUB_TOKEN", "GITLAB_TOKEN", "CI_JOB_TOKEN",
                                                       "SYSTEM_ACCESSTOKEN", "AZURE_DEVOPS_EXT_PAT"};
inline constexpr std::string_view kAPIKeyVariables[] = {"OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"};
// Withholds the values of kTokenVariables and hides those of
// kAPIKeyVariables, as this process's environment holds them now.
void LearnFromEnvironment(Secrets& secrets);

}  // namespace kavenor::redact
