/*
 * Builds the description of a GitHub Actions run from arguments, environment variables and the
 * event file. ReadContextInputs gathers the variables and the event once, and ResolveContextFrom,
 * which touches neither, merges them with the arguments, so it can be repeated on the same inputs.
 * Validation comes last and returns its error beside the filled context.
 */
#include <cmath>
#include <cstdlib>

#include "internal/platform/github/github.hpp"
#include "internal/platform/platformapi/event_file.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"
#include "pkg/process/process.hpp"

namespace kavenor::github {
namespace {

// Reading, parsing and the check for a JSON object each end with their own error, so a returned
// event is always an object.
errors::Result<nlohmann::json> ReadEvent(const std::string& path) {
  auto data = platformapi::ReadEventFile(path);
  if (!data) return errors::Fail(data.error());
  auto event = jsontext::Parse(*data);
  if (!event) return errors::Fail(event.error());
  if (auto ok = jsontext::ExpectObject(*event, "the event object"); !ok) return errors::Fail(ok.error());
  return event;
}

// Matters when there is no event, since the event branch has already filled the base repository.
// IsFork is left alone.
void finalizeForkSafety(Context& context) {
  if (context.BaseRepository.empty()) context.BaseRepository = context.Repository;
}

// The first failing check decides the error. Number 0 passes because a run need not belong to a
// pull request.
errors::Error validateProvided(const Context& context) {
  if (context.BaseSHA.empty()) return errors::New("missing base sha");
  if (context.HeadSHA.empty()) return errors::New("missing head sha");
  if (context.Repository.empty()) return errors::New("missing repository");
  if (context.PullRequestNumber < 0) return errors::New("invalid pull request number");
  return {};
}

}  // namespace

namespace detail {

// Numbers come back as whole-number text, so 12 gives "12" and -3.7 gives "-3"; a missing path,
// null, boolean or list gives an empty string.
std::string DigString(const nlohmann::json& object, const std::vector<std::string_view>& path) {
  return jsontext::ScalarText(jsontext::Dig(object, path));
}

// Truncates toward zero, so 3.9 gives 3 and -3.7 gives -3. Numeric text such as "4" is not a
// number here and gives 0, the same as a missing value.
double DigFloat(const nlohmann::json& object, const std::vector<std::string_view>& path) {
  const nlohmann::json* value = jsontext::Dig(object, path);
  if (value == nullptr || !value->is_number()) return 0;
  return std::trunc(value->get<double>());
}

}  // namespace detail

ContextInputs ReadContextInputs() {
  ContextInputs inputs{.EventName = process::Getenv("GITHUB_EVENT_NAME"),
                       .Repository = process::Getenv("GITHUB_REPOSITORY"),
                       .BaseSHA = process::Getenv("GITHUB_BASE_SHA"),
                       .HeadSHA = process::Getenv("GITHUB_HEAD_SHA")};
  if (const std::string event_path = process::Getenv("GITHUB_EVENT_PATH"); !event_path.empty()) {
    auto event = ReadEvent(event_path);
    if (event) {
      inputs.Event = std::move(*event);
    } else {
      // The error is kept, not returned, so that each resolution from these inputs fails with it.
      inputs.EventError = event.error();
    }
  }
  return inputs;
}

ResolvedContext ResolveContext(std::string_view base, std::string_view head) {
  return ResolveContextFrom(ReadContextInputs(), base, head);
}

ResolvedContext ResolveContextFrom(const ContextInputs& inputs, std::string_view base, std::string_view head) {
  // An unusable event file fails even when both revisions were given as arguments, because fork
  // status could not be determined.
  if (inputs.EventError) return ResolvedContext{Context{}, inputs.EventError};
  Context context;
  context.EventName = inputs.EventName;
  context.Repository = inputs.Repository;
  context.BaseSHA = std::string(base);
  context.HeadSHA = std::string(head);
  // Variables fill each side separately, unlike the event below, which may replace both.
  if (context.BaseSHA.empty()) context.BaseSHA = inputs.BaseSHA;
  if (context.HeadSHA.empty()) context.HeadSHA = inputs.HeadSHA;
  if (const std::optional<nlohmann::json>& event = inputs.Event) {
    using detail::DigFloat;
    using detail::DigString;
    // With base "arg-base" and no head, the event's "event-base" and "event-head" are both used; a
    // side the event does not name keeps its value.
    if (context.BaseSHA.empty() || context.HeadSHA.empty()) {
      // Both sides are consulted: the event's revisions describe the pull
      // request as a whole.
      if (std::string sha = DigString(*event, {"pull_request", "base", "sha"}); !sha.empty()) context.BaseSHA = sha;
      if (std::string sha = DigString(*event, {"pull_request", "head", "sha"}); !sha.empty()) context.HeadSHA = sha;
    }
    context.BaseRepository = DigString(*event, {"pull_request", "base", "repo", "full_name"});
    context.HeadRepository = DigString(*event, {"pull_request", "head", "repo", "full_name"});
    if (context.Repository.empty()) context.Repository = DigString(*event, {"repository", "full_name"});
    if (context.Repository.empty()) context.Repository = context.BaseRepository;
    // Must come before the fork test, which treats an empty base repository as a fork.
    if (context.BaseRepository.empty()) context.BaseRepository = context.Repository;
    // A "number" that is absent, 0 or text such as "5" reads as 0 and makes way for
    // pull_request.number.
    double number = DigFloat(*event, {"number"});
    if (number == 0) number = DigFloat(*event, {"pull_request", "number"});
    // Out-of-range numbers cannot name a pull request; they read as invalid.
    context.PullRequestNumber = std::fabs(number) < 9.2e18 ? static_cast<int64_t>(number) : -1;
    // A pull request whose head repository is not named (a deleted fork, or
    // an event without it) cannot be told apart from a fork, so it counts as
    // one.
    const nlohmann::json* pull_request = jsontext::Dig(*event, {"pull_request"});
    // A "pull_request" of null, as in events for other triggers, does not make the run a fork.
    const bool is_pull_request = pull_request != nullptr && pull_request->is_object();
    context.IsFork = is_pull_request && (context.HeadRepository.empty() || context.BaseRepository.empty() ||
                                         context.BaseRepository != context.HeadRepository);
  }
  finalizeForkSafety(context);
  return ResolvedContext{context, validateProvided(context)};
}

}  // namespace kavenor::github
