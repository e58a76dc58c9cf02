// Prompt turns and the permission requests an agent makes during them.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using detail::FieldReader;
using detail::ListJson;
using detail::PutOptional;
using detail::PutRecord;
using detail::WithMeta;

static errors::Status FromJson(const Json& j, SelectedPermissionOutcome& out) {
  FieldReader r(j, "permission outcome");
  r.RequiredString("optionId", out.OptionId);
  return r.Done();
}

Json ToJson(const PromptRequest& v) {
  Json j{{"sessionId", v.SessionId}, {"prompt", ListJson(v.Prompt)}};
  PutOptional(j, "messageId", v.MessageId);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, PromptRequest& out) {
  FieldReader r(j, "session/prompt request");
  r.RequiredString("sessionId", out.SessionId);
  r.List("prompt", out.Prompt, true);
  r.String("messageId", out.MessageId);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const Usage& v) {
  Json j{{"inputTokens", v.InputTokens}, {"outputTokens", v.OutputTokens}, {"totalTokens", v.TotalTokens}};
  PutOptional(j, "cachedReadTokens", v.CachedReadTokens);
  PutOptional(j, "cachedWriteTokens", v.CachedWriteTokens);
  PutOptional(j, "thoughtTokens", v.ThoughtTokens);
  return j;
}

errors::Status FromJson(const Json& j, Usage& out) {
  FieldReader r(j, "usage");
  r.RequiredInt("inputTokens", out.InputTokens);
  r.RequiredInt("outputTokens", out.OutputTokens);
  r.RequiredInt("totalTokens", out.TotalTokens);
  r.Int("cachedReadTokens", out.CachedReadTokens);
  r.Int("cachedWriteTokens", out.CachedWriteTokens);
  r.Int("thoughtTokens", out.ThoughtTokens);
  return r.Done();
}

Json ToJson(const PromptResponse& v) {
  Json j{{"stopReason", v.StopReason}};
  PutRecord(j, "usage", v.Usage);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, PromptResponse& out) {
  FieldReader r(j, "session/prompt response");
  r.RequiredString("stopReason", out.StopReason);
  r.OptionalRecord("usage", out.Usage);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const PermissionOption& v) {
  return WithMeta(Json{{"optionId", v.OptionId}, {"name", v.Name}, {"kind", v.Kind}}, v.Meta);
}

errors::Status FromJson(const Json& j, PermissionOption& out) {
  FieldReader r(j, "permission option");
  r.RequiredString("optionId", out.OptionId);
  r.String("name", out.Name);
  r.String("kind", out.Kind);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const RequestPermissionRequest& v) {
  return WithMeta(
      Json{{"sessionId", v.SessionId}, {"toolCall", ToJson(v.ToolCall)}, {"options", ListJson(v.Options)}}, v.Meta);
}

errors::Status FromJson(const Json& j, RequestPermissionRequest& out) {
  FieldReader r(j, "permission request");
  r.RequiredString("sessionId", out.SessionId);
  r.Record("toolCall", out.ToolCall, true);
  r.List("options", out.Options, false);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const RequestPermissionResponse& v) {
  Json outcome{{"outcome", "cancelled"}};
  if (v.Outcome.Selected) outcome = Json{{"outcome", "selected"}, {"optionId", v.Outcome.Selected->OptionId}};
  return WithMeta(Json{{"outcome", outcome}}, v.Meta);
}

errors::Status FromJson(const Json& j, RequestPermissionResponse& out) {
  FieldReader r(j, "permission response");
  const Json* outcome = r.Find("outcome");
  if (outcome == nullptr) r.Fail("outcome");
  if (auto status = r.Done(); !status) return status;
  FieldReader o(*outcome, "permission outcome");
  std::string kind;
  o.RequiredString("outcome", kind);
  if (kind == "selected") {
    SelectedPermissionOutcome selected;
    if (auto status = FromJson(*outcome, selected); !status) return status;
    out.Outcome.Selected = std::move(selected);
  } else if (kind == "cancelled") {
    out.Outcome.Cancelled = CancelledPermissionOutcome{};
  } else {
    o.Fail("outcome");
  }
  r.Meta(out.Meta);
  return o.Done();
}

}  // namespace kavenor::acp
