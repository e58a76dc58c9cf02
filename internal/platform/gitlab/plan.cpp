/*
 * Turns findings into a plan of merge request discussions and into a pass, warn or fail decision.
 * Both rest on isBlocking, so a plan and a decision made with the same levels agree on what
 * blocks. PlanToJSON writes a plan as a record and LoadExistingState reads the state back from
 * one, which lets PlanDiscussions choose each action's type in the light of an earlier run. The
 * key names in the writer and the decoders must therefore change together.
 */
#include <fmt/format.h>

#include "internal/markdown/markdown.hpp"
#include "internal/platform/gitlab/gitlab.hpp"
#include "internal/platform/platformapi/comment_state.hpp"
#include "internal/policy/policy.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::gitlab {
namespace {

// Only PlanDiscussions asks this. SummarizeDecision counts findings without it, so a blocking
// finding with no path gets no discussion but still makes the decision "fail".
bool eligible(const findings::Finding& finding) {
  return !finding.Path.empty() && finding.StartLine > 0 && !finding.RuleID.empty();
}

// Either ground is enough: a finding flagged as blocking blocks whatever its severity.
bool isBlocking(const findings::Finding& finding, const std::vector<std::string>& levels) {
  return finding.Blocking || isLevelOrAbove(finding.Severity, levels);
}

// The keys are capitalised as PlanToJSON writes them for actions, unlike the lower-case keys of
// state entries. The first field that cannot be read ends the decoding.
errors::Status decodeAction(const jsontext::ObjectReader& reader, DiscussionAction& action) {
  for (auto [key, field] : {std::pair{"Type", &action.Type},
                            {"FindingID", &action.FindingID},
                            {"Body", &action.Body},
                            {"Path", &action.Path},
                            {"ThreadHash", &action.ThreadHash}}) {
    if (errors::Status read = reader.String(key, *field); !read) return read;
  }
  if (errors::Status read = reader.Int64("Line", action.Line); !read) return read;
  return reader.Bool("Blocking", action.Blocking);
}

errors::Status decodeState(const jsontext::ObjectReader& reader, DiscussionState& entry) {
  if (errors::Status read = reader.String("thread_hash", entry.ThreadHash); !read) return read;
  return reader.String("finding_id", entry.FindingID);
}

// Keys a plan does not have are ignored, as are their values.
errors::Result<DiscussionPlan> decodePlan(const nlohmann::json& document) {
  DiscussionPlan plan;
  if (errors::Status object = jsontext::ExpectObject(document, "DiscussionPlan"); !object)
    return errors::Fail(object.error());
  // ExpectObject lets a JSON null through, and null stands for an empty plan.
  if (document.is_null()) return plan;
  const jsontext::ObjectReader reader(document);
  // Each step runs only if the one before it succeeded, so the first error is the one reported.
  // Since actions are decoded too, a malformed action makes LoadExistingState fail although it
  // uses only the state.
  errors::Status status = jsontext::DecodeRecords(reader, "actions", "DiscussionAction", plan.Actions, decodeAction);
  if (status) status = jsontext::DecodeRecords(reader, "state", "DiscussionState", plan.State, decodeState);
  if (status) status = reader.String("advisory_summary", plan.AdvisorySummary);
  if (!status) return errors::Fail(status.error());
  return plan;
}

}  // namespace

// Zero and negative values read "unset". The test comes before rounding, so 0.5 gives "0.50" and
// 0.004 gives "0.00", not "unset".
std::string formatConfidence(double confidence) {
  return confidence > 0 ? fmt::format("{:.2f}", confidence) : std::string("unset");
}

// Case is ignored, and reaching one level is enough, so the lowest-ranked level in the list
// decides. With an empty list the answer is false, which leaves only a finding's own Blocking flag
// to make it block.
bool isLevelOrAbove(std::string_view severity, const std::vector<std::string>& levels) {
  const int rank = policy::Rank(text::ToLower(severity)).value_or(0);
  for (const std::string& level : levels) {
    if (rank >= policy::Rank(text::ToLower(level)).value_or(0)) return true;
  }
  return false;
}

// FetchExistingState recognises earlier posts by their exact text, so a change to this layout,
// even in spacing, makes discussions already posted look new. Evidence and suggestion get a
// section only when they are not empty.
std::string discussionBody(const findings::Finding& finding) {
  std::string body =
      fmt::format("**[{}][{}]**\n\n{}\n\n**Confidence**: {}\n**Provider**: {}", text::ToUpper(finding.Category),
                  finding.RuleID, finding.Message, formatConfidence(finding.Confidence), finding.Provider);
  if (!finding.Evidence.empty()) body += "\n\n**Evidence:**\n```\n" + finding.Evidence + "\n```";
  if (!finding.Suggestion.empty()) body += "\n\n**Suggestion:**\n```\n" + finding.Suggestion + "\n```";
  return body;
}

errors::Result<std::optional<ExistingState>> LoadExistingState(std::string_view path) {
  return platformapi::LoadPlanState(
      path, [](const nlohmann::json& document) -> errors::Result<std::vector<std::pair<std::string, std::string>>> {
        errors::Result<DiscussionPlan> plan = decodePlan(document);
        if (!plan) return errors::Fail(plan.error());
        std::vector<std::pair<std::string, std::string>> entries;
        // The plan is local to this callback, so its strings can be moved out into (finding key,
        // finding id) pairs.
        for (DiscussionState& entry : plan->State)
          entries.emplace_back(std::move(entry.ThreadHash), std::move(entry.FindingID));
        return entries;
      });
}

DiscussionPlan PlanDiscussions(const std::optional<ExistingState>& state, const std::vector<findings::Finding>& all,
                               const std::vector<std::string>& levels) {
  DiscussionPlan plan;
  findings::FindingsBundle advisory;
  for (const findings::Finding& finding : all) {
    // An ineligible finding is left out altogether: it gets neither an action nor a place in the
    // advisory summary.
    if (!eligible(finding)) continue;
    if (!isBlocking(finding, levels)) {
      advisory.Findings.push_back(finding);
      continue;
    }
    std::string key = platformapi::FindingKey(finding);
    // State is recorded whatever the action type turns out to be, so a skipped finding remains
    // known to a run that loads this plan.
    plan.State.push_back({key, finding.ID});
    // Initialisers in braces run in the order written, so Type is worked out from key before
    // ThreadHash moves it away. Blocking is true even when the finding's own flag is not, because
    // its severity may have brought it here.
    plan.Actions.push_back({.Type = platformapi::PlanActionType(state, key, finding.ID),
                            .FindingID = finding.ID,
                            .Body = discussionBody(finding),
                            .Path = finding.Path,
                            .Line = finding.StartLine,
                            .Blocking = true,
                            .ThreadHash = std::move(key)});
  }
  if (!advisory.Findings.empty()) plan.AdvisorySummary = markdown::RenderSummary(advisory);
  return plan;
}

// Each finding goes into exactly one of the two lists, so the two counts add up to the size of the
// bundle.
DecisionSummary SummarizeDecision(const std::vector<std::string>& levels, const findings::FindingsBundle& bundle) {
  DecisionSummary summary;
  for (const findings::Finding& finding : bundle.Findings) {
    (isBlocking(finding, levels) ? summary.Blocking : summary.Advisory).push_back(finding);
  }
  summary.BlockingCount = static_cast<int64_t>(summary.Blocking.size());
  summary.AdvisoryCount = static_cast<int64_t>(summary.Advisory.size());
  // One blocking finding outweighs any number of advisory ones: 1 and 5 give "fail", 0 and 2 give
  // "warn", and an empty bundle gives "pass".
  summary.Decision = summary.BlockingCount > 0   ? kDecisionFail
                     : summary.AdvisoryCount > 0 ? kDecisionWarn
                                                 : kDecisionPass;
  return summary;
}

jsontext::Json PlanToJSON(const DiscussionPlan& plan) {
  jsontext::Json actions = jsontext::Json::array();
  for (const DiscussionAction& action : plan.Actions) {
    actions.push_back({{"Type", action.Type},
                       {"FindingID", action.FindingID},
                       {"Body", action.Body},
                       {"Path", action.Path},
                       {"Line", action.Line},
                       {"Blocking", action.Blocking},
                       {"ThreadHash", action.ThreadHash}});
  }
  jsontext::Json state = jsontext::Json::array();
  for (const DiscussionState& entry : plan.State) {
    state.push_back({{"thread_hash", entry.ThreadHash}, {"finding_id", entry.FindingID}});
  }
  jsontext::Json json = {{"actions", std::move(actions)}, {"state", std::move(state)}};
  // The key is left out, not written as an empty string, when there is no advisory finding to
  // report.
  if (!plan.AdvisorySummary.empty()) json["advisory_summary"] = plan.AdvisorySummary;
  return json;
}

}  // namespace kavenor::gitlab
