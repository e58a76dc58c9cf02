/*
 * Turns findings into a thread plan and a pull-request status, and converts plans to and from
 * their JSON form. Planning filters the findings, gives each one left a key and compares that key
 * with the state of an earlier run to choose create, update or skip. The new plan records the keys
 * as its own state, which LoadExistingState can read back from a file on a later run. The reading
 * and writing code must therefore agree on the key names.
 */
#include <fmt/format.h>

#include "internal/platform/azure/azure.hpp"
#include "internal/platform/platformapi/comment_state.hpp"

namespace kavenor::azure {
namespace {

// Action keys are capitalised while state and comparison keys are in snake case; PlanToJSON writes
// the same spellings. The first field that fails to decode ends the reading.
errors::Status decodeAction(const jsontext::ObjectReader& reader, ThreadAction& action) {
  for (auto [key, field] : {std::pair{"Type", &action.Type},
                            {"FindingID", &action.FindingID},
                            {"Path", &action.Path},
                            {"Body", &action.Body},
                            {"ThreadID", &action.ThreadID}}) {
    if (errors::Status read = reader.String(key, *field); !read) return read;
  }
  return reader.Int64("Line", action.Line);
}

errors::Status decodeState(const jsontext::ObjectReader& reader, ThreadState& entry) {
  if (errors::Status read = reader.String("thread_id", entry.ThreadID); !read) return read;
  return reader.String("finding_id", entry.FindingID);
}

// A missing or null comparison leaves the fields empty and is no error; any other value that is
// not an object fails.
errors::Status decodeComparison(const nlohmann::json* value, Comparison& comparison) {
  if (!value) return {};
  if (errors::Status object = jsontext::ExpectObject(*value, "Comparison"); !object) return object;
  if (value->is_null()) return {};
  const jsontext::ObjectReader reader(*value);
  errors::Status status = reader.String("pull_request_id", comparison.PullRequestID);
  if (status) status = reader.String("base_sha", comparison.BaseSHA);
  if (status) status = reader.String("head_sha", comparison.HeadSHA);
  return status;
}

// Keys a plan does not have are ignored, as are their values.
errors::Result<ThreadPlan> decodePlan(const nlohmann::json& document) {
  ThreadPlan plan;
  if (errors::Status object = jsontext::ExpectObject(document, "ThreadPlan"); !object)
    return errors::Fail(object.error());
  if (document.is_null()) return plan;
  const jsontext::ObjectReader reader(document);
  // Each step runs only if the one before succeeded, so the first error is the one returned.
  errors::Status status = jsontext::DecodeRecords(reader, "actions", "ThreadAction", plan.Actions, decodeAction);
  if (status) status = jsontext::DecodeRecords(reader, "state", "ThreadState", plan.State, decodeState);
  if (status) status = decodeComparison(reader.Find("comparison"), plan.Comparison);
  if (!status) return errors::Fail(status.error());
  return plan;
}

}  // namespace

// Zero, negative and NaN values all fail the comparison and give "0.00"; 0.856 gives "0.86".
std::string formatConfidence(double confidence) {
  return confidence > 0 ? fmt::format("{:.2f}", confidence) : std::string("0.00");
}

// FetchExistingState recognises posted threads by exactly this text, so a change to the wording or
// spacing makes threads already on a pull request look new, and they are posted again.
std::string threadBody(const findings::Finding& finding) {
  return fmt::format("### {}\n\nCategory: **{}**\n\nSeverity: **{}**\n\n{}\n\nEvidence: {}\n\nConfidence: {}",
                     finding.RuleID, finding.Category, finding.Severity, finding.Message, finding.Evidence,
                     formatConfidence(finding.Confidence));
}

// Only the state list is used, but the whole plan is decoded, so a malformed action or comparison
// also makes the load fail.
errors::Result<std::optional<ExistingState>> LoadExistingState(std::string_view path) {
  return platformapi::LoadPlanState(
      path, [](const nlohmann::json& document) -> errors::Result<std::vector<std::pair<std::string, std::string>>> {
        errors::Result<ThreadPlan> plan = decodePlan(document);
        if (!plan) return errors::Fail(plan.error());
        std::vector<std::pair<std::string, std::string>> entries;
        for (ThreadState& entry : plan->State)
          entries.emplace_back(std::move(entry.ThreadID), std::move(entry.FindingID));
        return entries;
      });
}

double threadConfidenceThreshold(std::string_view profile) { return profile == "inline" ? 0.65 : 0.8; }

ThreadPlan planThreads(const std::optional<ExistingState>& state, const std::vector<findings::Finding>& all,
                       double min_confidence, const Context& context) {
  ThreadPlan plan;
  for (const findings::Finding& finding : all) {
    // A thread needs a path, a positive line and a rule. The threshold itself is included: at 0.8,
    // a finding with 0.8 stays and one with 0.79 is dropped, from the state as well as from the
    // actions.
    if (finding.Path.empty() || finding.StartLine <= 0 || finding.RuleID.empty() ||
        finding.Confidence < min_confidence) {
      continue;
    }
    std::string key = platformapi::FindingKey(finding);
    // The key is copied here because the action below moves it away. Skipped findings are recorded
    // too, so the next run still knows them.
    plan.State.push_back({key, finding.ID});
    // Braced initialisers run left to right, so Type reads the key before ThreadID, the last
    // member, takes it.
    plan.Actions.push_back({.Type = platformapi::PlanActionType(state, key, finding.ID),
                            .FindingID = finding.ID,
                            .Path = finding.Path,
                            .Line = finding.StartLine,
                            .Body = threadBody(finding),
                            .ThreadID = std::move(key)});
  }
  plan.Comparison = {context.PullRequestID, context.BaseSHA, context.HeadSHA};
  return plan;
}

ThreadPlan PlanThreadsWithProfile(const std::optional<ExistingState>& state, const std::vector<findings::Finding>& all,
                                  std::string_view profile, const Context& context) {
  return planThreads(state, all, threadConfidenceThreshold(profile), context);
}

// Blocking findings decide first: 5 in total with 2 blocking fails with "2 blocking findings", 5
// with 0 succeeds as advisory, and 0 with 0 succeeds with no findings. The total does not matter
// once something blocks.
StatusPayload EvaluateStatus(int64_t total, int64_t blocking) {
  StatusPayload status{.Name = "Kavenor Review", .Context = "kavenor/review"};
  if (blocking > 0) {
    status.State = kStateFailed;
    status.Description = fmt::format("{} blocking findings", blocking);
  } else if (total > 0) {
    status.State = kStateSucceeded;
    status.Description = "Advisory findings present without merge blockers";
  } else {
    status.State = kStateSucceeded;
    status.Description = "Kavenor completed with no findings";
  }
  return status;
}

StatusPayload PolicyStatus(int64_t total, int64_t blocking) { return EvaluateStatus(total, blocking); }

jsontext::Json PlanToJSON(const ThreadPlan& plan) {
  // Starting from an explicit array makes an empty plan write [] instead of null.
  jsontext::Json actions = jsontext::Json::array();
  for (const ThreadAction& action : plan.Actions) {
    actions.push_back({{"Type", action.Type},
                       {"FindingID", action.FindingID},
                       {"Path", action.Path},
                       {"Line", action.Line},
                       {"Body", action.Body},
                       {"ThreadID", action.ThreadID}});
  }
  jsontext::Json state = jsontext::Json::array();
  for (const ThreadState& entry : plan.State) {
    state.push_back({{"thread_id", entry.ThreadID}, {"finding_id", entry.FindingID}});
  }
  // Empty fields are left out, so a comparison without any values is written as {}.
  jsontext::Json comparison = jsontext::Json::object();
  if (!plan.Comparison.PullRequestID.empty()) comparison["pull_request_id"] = plan.Comparison.PullRequestID;
  if (!plan.Comparison.BaseSHA.empty()) comparison["base_sha"] = plan.Comparison.BaseSHA;
  if (!plan.Comparison.HeadSHA.empty()) comparison["head_sha"] = plan.Comparison.HeadSHA;
  return {{"actions", std::move(actions)}, {"state", std::move(state)}, {"comparison", std::move(comparison)}};
}

jsontext::Json StatusToJSON(const StatusPayload& status) {
  return {
      {"name", status.Name}, {"state", status.State}, {"description", status.Description}, {"context", status.Context}};
}

}  // namespace kavenor::azure
