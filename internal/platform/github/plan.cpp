/*
 * Turns findings into a plan of inline comments and a check run payload, and encodes both as JSON
 * text. Planning drops findings that are not eligible, then compares the key of each remaining one
 * with the state of an earlier run to choose its action. The plan carries a new state list, and
 * that list is the part of an encoded plan that LoadExistingState reads back, so the encoder and
 * the decoders must agree on key names. The check run side takes the findings unfiltered and
 * derives levels, batches and the conclusion from them. No request is sent from here.
 */
#include <fmt/format.h>

#include "internal/platform/github/github.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::github {
namespace {

// GitHub accepts at most 50 annotations in one check run request.
constexpr size_t kAnnotationsPerBatch = 50;

std::string annotationMessage(const findings::Finding& finding) {
  return finding.Message.empty() ? finding.Title : finding.Message;
}

// Blanks and case do not matter: " High " becomes "high" and gives "failure". Whatever is not
// listed, such as "medium", "info" or an empty severity, ends as "warning". BuildCheckRunPayload
// fails the check on "failure", so a change here also changes conclusions.
std::string AnnotationLevel(std::string_view severity) {
  const std::string s = text::ToLower(text::TrimSpaceView(severity));
  if (s == "critical" || s == "high") return "failure";
  if (s == "low") return "notice";
  return "warning";
}

// Splits in order without gaps: 120 annotations start batches at 0, 50 and 100, with sizes 50, 50
// and 20. An empty input gives no batch at all, not one empty batch.
std::vector<AnnotationBatch> chunkAnnotations(const std::vector<Annotation>& annotations) {
  std::vector<AnnotationBatch> batches;
  for (size_t start = 0; start < annotations.size(); start += kAnnotationsPerBatch) {
    const size_t end = std::min(start + kAnnotationsPerBatch, annotations.size());
    batches.push_back(AnnotationBatch{static_cast<int64_t>(batches.size()),
                                      std::vector<Annotation>(annotations.begin() + start, annotations.begin() + end)});
  }
  return batches;
}

jsontext::Json AnnotationJSON(const Annotation& a) {
  jsontext::Json out = jsontext::Json::object();
  out["path"] = a.Path;
  out["start_line"] = a.StartLine;
  out["end_line"] = a.EndLine;
  out["message"] = a.Message;
  out["annotation_level"] = a.AnnotationLevel;
  return out;
}

jsontext::Json AnnotationsJSON(const std::vector<Annotation>& annotations) {
  jsontext::Json out = jsontext::Json::array();
  for (const Annotation& a : annotations) out.push_back(AnnotationJSON(a));
  return out;
}

errors::Status DecodeState(const nlohmann::json& entry, CommentState& state) {
  if (auto ok = jsontext::ExpectObject(entry, "CommentState"); !ok) return ok;
  // A null entry that gets this far leaves both fields as they were and counts as success.
  if (entry.is_null()) return {};
  jsontext::ObjectReader reader(entry);
  if (auto ok = reader.String("key", state.Key); !ok) return ok;
  return reader.String("finding_id", state.FindingID);
}

errors::Status DecodeAction(const nlohmann::json& entry) {
  if (auto ok = jsontext::ExpectObject(entry, "CommentAction"); !ok) return ok;
  if (entry.is_null()) return {};
  jsontext::ObjectReader reader(entry);
  std::string text;
  int64_t line = 0;
  // These are the capitalised names EncodeCommentPlan writes; the values land in one scratch
  // string because just their type matters.
  for (const char* key : {"Type", "FindingID", "Body", "Path"}) {
    if (auto ok = reader.String(key, text); !ok) return ok;
  }
  return reader.Int64("Line", line);
}

// Decodes the plan's state list; the actions are only checked for their
// types, as nothing reads them back.
errors::Result<std::vector<std::pair<std::string, std::string>>> DecodePlanState(const nlohmann::json& doc) {
  if (auto ok = jsontext::ExpectObject(doc, "CommentPlan"); !ok) return errors::Fail(ok.error());
  std::vector<std::pair<std::string, std::string>> states;
  if (doc.is_null()) return states;
  jsontext::ObjectReader reader(doc);
  // A missing or null list counts as empty. Actions are checked before the state, so one malformed
  // action fails the load even if the state list is good.
  if (const nlohmann::json* actions = reader.Find("actions"); actions != nullptr && !actions->is_null()) {
    if (!actions->is_array()) return errors::Fail(jsontext::CannotDecode(*actions, "actions", "[]CommentAction"));
    for (const nlohmann::json& entry : *actions) {
      if (auto ok = DecodeAction(entry); !ok) return errors::Fail(ok.error());
    }
  }
  if (const nlohmann::json* list = reader.Find("state"); list != nullptr && !list->is_null()) {
    if (!list->is_array()) return errors::Fail(jsontext::CannotDecode(*list, "state", "[]CommentState"));
    for (const nlohmann::json& entry : *list) {
      CommentState state;
      if (auto ok = DecodeState(entry, state); !ok) return errors::Fail(ok.error());
      // File order and duplicate keys are kept, because the later entry of a key is expected to
      // win when the state is built.
      states.emplace_back(std::move(state.Key), std::move(state.FindingID));
    }
  }
  return states;
}

}  // namespace

namespace detail {

// The threshold is inclusive, so a confidence of exactly 0.8 passes at 0.8. FetchExistingState
// applies the same check, which keeps the fetched state and the plan about the same findings.
bool IsEligibleForComment(const findings::Finding& finding, double min_confidence) {
  return !finding.RuleID.empty() && !finding.Path.empty() && finding.StartLine > 0 &&
         finding.Confidence >= min_confidence;
}

}  // namespace detail

std::string FormatBody(const findings::Finding& finding) {
  return fmt::format("**[{}][{}]**\n\n{}", finding.Severity, finding.RuleID, finding.Message);
}

errors::Result<std::optional<ExistingState>> LoadExistingState(std::string_view path) {
  return platformapi::LoadPlanState(path, DecodePlanState);
}

// The comparison is exact: "Inline" or an empty profile gets 0.8, so a finding at 0.7 is planned
// under "inline" alone.
double InlineConfidenceThreshold(std::string_view feedback_profile) {
  return feedback_profile == "inline" ? 0.65 : 0.8;
}

// State and Actions grow together, so index i in both belongs to the same finding, in input order.
// Skipped findings are recorded too; otherwise the next run would find no state for them and
// create their comments again.
CommentPlan PlanInlineComments(const std::optional<ExistingState>& existing,
                               const std::vector<findings::Finding>& findings, double min_confidence) {
  CommentPlan plan;
  for (const findings::Finding& finding : findings) {
    if (!detail::IsEligibleForComment(finding, min_confidence)) continue;
    const std::string key = platformapi::FindingKey(finding);
    plan.State.push_back(CommentState{key, finding.ID});
    // With the key "a.go:10:security.sql" and finding id f1, a state holding f1 under that key
    // gives "skip", one holding another id gives "update", and no entry gives "create".
    plan.Actions.push_back(CommentAction{platformapi::PlanActionType(existing, key, finding.ID), finding.ID,
                                         FormatBody(finding), finding.Path, finding.StartLine});
  }
  return plan;
}

CommentPlan PlanInlineCommentsWithProfile(const std::optional<ExistingState>& existing,
                                          const std::vector<findings::Finding>& findings,
                                          std::string_view feedback_profile) {
  return PlanInlineComments(existing, findings, InlineConfidenceThreshold(feedback_profile));
}

CheckRunPayload BuildCheckRunPayload(std::string_view summary, const Context& context,
                                     const findings::FindingsBundle& bundle) {
  std::vector<Annotation> annotations;
  bool failure = false;
  for (const findings::Finding& finding : bundle.Findings) {
    Annotation a{finding.Path, finding.StartLine, finding.EndLine, annotationMessage(finding),
                 AnnotationLevel(finding.Severity)};
    // Blocking counts apart from the level: a blocking "low" finding stays a "notice" and still
    // fails the check.
    failure = failure || finding.Blocking || a.AnnotationLevel == "failure";
    annotations.push_back(std::move(a));
  }
  CheckRunPayload payload;
  payload.Name = "kavenor-checks";
  payload.Status = "completed";
  payload.Conclusion = failure ? "failure" : "success";
  payload.HeadSHA = context.HeadSHA;
  payload.Summary = std::string(summary);
  // Counts the whole bundle, while Annotations below holds just the first batch: 120 findings give
  // a count of 120 and 50 annotations.
  payload.Count = static_cast<int64_t>(bundle.Findings.size());
  payload.AnnotationBatches = chunkAnnotations(annotations);
  // Without findings there is no first batch, and calling front() on an empty vector is undefined.
  if (!payload.AnnotationBatches.empty()) payload.Annotations = payload.AnnotationBatches.front().Annotations;
  return payload;
}

errors::Result<std::string> EncodeCheckRunPayload(const CheckRunPayload& payload) {
  jsontext::Json out = jsontext::Json::object();
  out["name"] = payload.Name;
  out["status"] = payload.Status;
  out["conclusion"] = payload.Conclusion;
  out["head_sha"] = payload.HeadSHA;
  out["summary"] = payload.Summary;
  out["count"] = payload.Count;
  out["annotations"] = AnnotationsJSON(payload.Annotations);
  // With no findings this key is left out, whereas "annotations" is still written as an empty
  // array.
  if (!payload.AnnotationBatches.empty()) {
    jsontext::Json batches = jsontext::Json::array();
    for (const AnnotationBatch& batch : payload.AnnotationBatches) {
      jsontext::Json b = jsontext::Json::object();
      b["index"] = batch.Index;
      b["annotations"] = AnnotationsJSON(batch.Annotations);
      batches.push_back(std::move(b));
    }
    out["annotation_batches"] = std::move(batches);
  }
  return jsontext::Encode(out, true);
}

errors::Result<std::string> EncodeCommentPlan(const CommentPlan& plan) {
  // Starting from an explicit array makes an empty plan encode as [] instead of null.
  jsontext::Json actions = jsontext::Json::array();
  for (const CommentAction& action : plan.Actions) {
    jsontext::Json a = jsontext::Json::object();
    a["Type"] = action.Type;
    a["FindingID"] = action.FindingID;
    a["Body"] = action.Body;
    a["Path"] = action.Path;
    a["Line"] = action.Line;
    actions.push_back(std::move(a));
  }
  jsontext::Json state = jsontext::Json::array();
  for (const CommentState& entry : plan.State) {
    jsontext::Json s = jsontext::Json::object();
    s["key"] = entry.Key;
    s["finding_id"] = entry.FindingID;
    state.push_back(std::move(s));
  }
  jsontext::Json out = jsontext::Json::object();
  out["actions"] = std::move(actions);
  out["state"] = std::move(state);
  return jsontext::Encode(out, true);
}

}  // namespace kavenor::github
