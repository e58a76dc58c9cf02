// Prompt turns and the permission requests an agent makes during them.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using namespace detail;  // the shared field readers and writers

namespace {

// The prompt is a required list and is decoded strictly: one text block without "text" fails the
// whole request. A block of unknown type is no failure; it decodes to an empty block and is
// written as null, so it keeps its place in the list.
constexpr auto kPromptRequest =
    Describe("session/prompt request", Field{"sessionId", &PromptRequest::SessionId, kRequired},
             Field{"prompt", &PromptRequest::Prompt, kRequired}, Field{"messageId", &PromptRequest::MessageId},
             Field{kMetaKey, &PromptRequest::Meta});

// The three required counts are taken as sent; the total is not checked against the other two. The
// remaining counts are written only when they were set.
constexpr auto kUsage = Describe("usage", Field{"inputTokens", &Usage::InputTokens, kRequired},
                                 Field{"outputTokens", &Usage::OutputTokens, kRequired},
                                 Field{"totalTokens", &Usage::TotalTokens, kRequired},
                                 Field{"cachedReadTokens", &Usage::CachedReadTokens},
                                 Field{"cachedWriteTokens", &Usage::CachedWriteTokens},
                                 Field{"thoughtTokens", &Usage::ThoughtTokens});

constexpr auto kPromptResponse =
    Describe("session/prompt response", Field{"stopReason", &PromptResponse::StopReason, kRequired},
             Field{"usage", &PromptResponse::Usage}, Field{kMetaKey, &PromptResponse::Meta});

constexpr auto kPermissionOption =
    Describe("permission option", Field{"optionId", &PermissionOption::OptionId, kRequired},
             Field{"name", &PermissionOption::Name}, Field{"kind", &PermissionOption::Kind},
             Field{kMetaKey, &PermissionOption::Meta});

// A request must name the tool call it asks about; the options may be absent.
constexpr auto kRequestPermissionRequest =
    Describe("permission request", Field{"sessionId", &RequestPermissionRequest::SessionId, kRequired},
             Field{"toolCall", &RequestPermissionRequest::ToolCall, kRequired},
             Field{"options", &RequestPermissionRequest::Options}, Field{kMetaKey, &RequestPermissionRequest::Meta});

// Serves decoding only. The encoder below writes "optionId" by hand, next to the "outcome" tag
// that this table does not hold.
constexpr auto kSelectedPermissionOutcome =
    Describe("permission outcome", Field{"optionId", &SelectedPermissionOutcome::OptionId, kRequired});

}  // namespace

Json ToJson(const PromptRequest& v) { return WriteRecord(kPromptRequest, v); }
errors::Status FromJson(const Json& j, PromptRequest& out) { return ReadRecord(kPromptRequest, j, out); }

Json ToJson(const Usage& v) { return WriteRecord(kUsage, v); }
errors::Status FromJson(const Json& j, Usage& out) { return ReadRecord(kUsage, j, out); }

Json ToJson(const PromptResponse& v) { return WriteRecord(kPromptResponse, v); }
errors::Status FromJson(const Json& j, PromptResponse& out) { return ReadRecord(kPromptResponse, j, out); }

Json ToJson(const PermissionOption& v) { return WriteRecord(kPermissionOption, v); }
errors::Status FromJson(const Json& j, PermissionOption& out) { return ReadRecord(kPermissionOption, j, out); }

Json ToJson(const RequestPermissionRequest& v) { return WriteRecord(kRequestPermissionRequest, v); }
errors::Status FromJson(const Json& j, RequestPermissionRequest& out) {
  return ReadRecord(kRequestPermissionRequest, j, out);
}

Json ToJson(const RequestPermissionResponse& v) {
  // Cancelled is the starting value, so a response in which neither outcome was set goes out as a
  // cancellation.
  Json outcome{{"outcome", "cancelled"}};
  // Selected wins if both members are set. An OptionId of "opt" ends up as
  // {"outcome":{"outcome":"selected","optionId":"opt"}} after the wrapping below.
  if (v.Outcome.Selected) outcome = Json{{"outcome", "selected"}, {"optionId", v.Outcome.Selected->OptionId}};
  return WithMeta(Json{{"outcome", outcome}}, v.Meta);
}

errors::Status FromJson(const Json& j, RequestPermissionResponse& out) {
  FieldReader r(j, "permission response");
  const Json* outcome = r.Find("outcome");
  if (outcome == nullptr) r.Fail("outcome");
  // This has to return before the next statement, which dereferences the pointer that is null when
  // the key is missing.
  if (auto status = r.Done(); !status) return status;
  FieldReader o(*outcome, "permission outcome");
  std::string kind;
  o.RequiredString("outcome", kind);
  if (kind == "selected") {
    SelectedPermissionOutcome selected;
    // Reads the same inner object again through the table, into a local, so a missing "optionId"
    // returns its error with Selected still untouched.
    if (auto status = ReadRecord(kSelectedPermissionOutcome, *outcome, selected); !status) return status;
    out.Outcome.Selected = std::move(selected);
  } else if (kind == "cancelled") {
    // Neither branch clears the other member, so out should be a fresh record.
    out.Outcome.Cancelled = CancelledPermissionOutcome{};
  } else {
    // A kind such as "maybe" is an error, not a cancellation, and is reported against the inner
    // record.
    o.Fail("outcome");
  }
  // The metadata sits beside the outer "outcome" key, hence the outer reader.
  r.Meta(out.Meta);
  return o.Done();
}

}  // namespace kavenor::acp
