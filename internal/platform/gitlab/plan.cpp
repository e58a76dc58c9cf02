#include <fmt/format.h>

#include "internal/markdown/markdown.hpp"
#include "internal/platform/gitlab/gitlab.hpp"
#include "internal/policy/policy.hpp"
#include "pkg/files/files.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::gitlab {
namespace {

bool eligible(const findings::Finding& finding) {
  return !finding.Path.empty() && finding.StartLine > 0 && !finding.RuleID.empty();
}

bool isBlocking(const findings::Finding& finding, const std::vector<std::string>& levels) {
  return finding.Blocking || isLevelOrAbove(finding.Severity, levels);
}

std::string actionType(const std::optional<ExistingState>& state, const std::string& key,
                       const std::string& finding_id) {
  if (!state) return std::string(kActionCreate);
  auto it = state->find(key);
  if (it == state->end()) return std::string(kActionCreate);
  return std::string(it->second == finding_id ? kActionSkip : kActionUpdate);
}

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
  if (document.is_null()) return plan;
  const jsontext::ObjectReader reader(document);
  errors::Status status = jsontext::DecodeRecords(reader, "actions", "DiscussionAction", plan.Actions, decodeAction);
  if (status) status = jsontext::DecodeRecords(reader, "state", "DiscussionState", plan.State, decodeState);
  if (status) status = reader.String("advisory_summary", plan.AdvisorySummary);
  if (!status) return errors::Fail(status.error());
  return plan;
}

}  // namespace

std::string discussionKey(const findings::Finding& finding) {
  return fmt::format("{}:{}:{}", finding.Path, finding.StartLine, finding.RuleID);
}

std::string formatConfidence(double confidence) {
  return confidence > 0 ? fmt::format("{:.2f}", confidence) : std::string("unset");
}

bool isLevelOrAbove(std::string_view severity, const std::vector<std::string>& levels) {
  const int rank = policy::Rank(text::ToLower(severity)).value_or(0);
  for (const std::string& level : levels) {
    if (rank >= policy::Rank(text::ToLower(level)).value_or(0)) return true;
  }
  return false;
}

std::string discussionBody(const findings::Finding& finding) {
  std::string body =
      fmt::format("**[{}][{}]**\n\n{}\n\n**Confidence**: {}\n**Provider**: {}", text::ToUpper(finding.Category),
                  finding.RuleID, finding.Message, formatConfidence(finding.Confidence), finding.Provider);
  if (!finding.Evidence.empty()) body += "\n\n**Evidence:**\n```\n" + finding.Evidence + "\n```";
  if (!finding.Suggestion.empty()) body += "\n\n**Suggestion:**\n```\n" + finding.Suggestion + "\n```";
  return body;
}

errors::Result<std::optional<ExistingState>> LoadExistingState(std::string_view path) {
  errors::Result<std::string> raw = files::ReadFile(path);
  if (!raw) {
    if (files::IsNotExist(raw.error())) return std::optional<ExistingState>();
    return errors::Fail(raw.error());
  }
  errors::Result<nlohmann::json> document = jsontext::Parse(*raw);
  if (!document) return errors::Fail(document.error());
  errors::Result<DiscussionPlan> plan = decodePlan(*document);
  if (!plan) return errors::Fail(plan.error());
  if (plan->State.empty()) return std::optional<ExistingState>();
  ExistingState state;
  for (DiscussionState& entry : plan->State) state[entry.ThreadHash] = std::move(entry.FindingID);
  return std::optional<ExistingState>(std::move(state));
}

DiscussionPlan PlanDiscussions(const std::optional<ExistingState>& state, const std::vector<findings::Finding>& all,
                               const std::vector<std::string>& levels) {
  DiscussionPlan plan;
  findings::FindingsBundle advisory;
  for (const findings::Finding& finding : all) {
    if (!eligible(finding)) continue;
    if (!isBlocking(finding, levels)) {
      advisory.Findings.push_back(finding);
      continue;
    }
    std::string key = discussionKey(finding);
    plan.State.push_back({key, finding.ID});
    plan.Actions.push_back({.Type = actionType(state, key, finding.ID),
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

DecisionSummary SummarizeDecision(const std::vector<std::string>& levels, const findings::FindingsBundle& bundle) {
  DecisionSummary summary;
  for (const findings::Finding& finding : bundle.Findings) {
    (isBlocking(finding, levels) ? summary.Blocking : summary.Advisory).push_back(finding);
  }
  summary.BlockingCount = static_cast<int64_t>(summary.Blocking.size());
  summary.AdvisoryCount = static_cast<int64_t>(summary.Advisory.size());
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
  if (!plan.AdvisorySummary.empty()) json["advisory_summary"] = plan.AdvisorySummary;
  return json;
}

}  // namespace kavenor::gitlab
