/*
 * Turns one session notification from an agent into at most one framework event.
 * mapACPUpdateToEvent tests the typed members of the update in a fixed order and hands the first
 * one set to its mapper; when none is set, it reads the raw params again for the older usage form.
 * The three chunk mappers meet in chunkEvent, which turns the content block into a part and wraps
 * it in a partial event. A null event means there is nothing to show, so callers have to expect
 * one. The functions share no state, and a dropped update leaves at most a debug line.
 */
#include "pkg/runtime/acpagent/updates.hpp"

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"

namespace kavenor::acpagent {
namespace {

// Used when the agent leaves the MIME type empty, so that the inline and file parts built below
// have one to carry.
constexpr std::string_view kDefaultImageMIMEType = "image/jpeg";
constexpr std::string_view kDefaultAudioMIMEType = "audio/wav";
constexpr std::string_view kDefaultLinkMIMEType = "application/octet-stream";

agentfw::EventPtr partialContentEvent(std::string_view invocation_id, std::string_view role, genai::Part part) {
  agentfw::EventPtr event = agentfw::NewEvent(invocation_id);
  event->Content = genai::Content{.Role = std::string(role), .Parts = {std::move(part)}};
  event->Partial = true;
  return event;
}

// An absent value becomes JSON null rather than "", so a reader can tell a field the update did
// not mention from one it set to empty text.
nlohmann::json optionalText(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

void logIgnoredACPUpdate(const agentfw::Logger& logger, std::string_view kind) {
  logger.Debug("ignoring non-user-visible acp session update", {{"acp_update_type", std::string(kind)}});
}

void logUnsupportedACPUpdate(const agentfw::Logger& logger, const ExtendedSessionNotification& notification) {
  // Tested before the fields are built, because extendedSessionUpdateType may have to parse the
  // raw params once more.
  if (!logger.Enabled(agentfw::Level::kDebug)) return;
  logger.Debug("ignoring unsupported acp session update",
               {{"acp_update_type", extendedSessionUpdateType(notification)},
                {"acp_update_method", notification.Method},
                {"acp_update_payload_len", notification.Raw.size()}});
}

void logIgnoredACPContentBlock(const agentfw::Logger& logger, const acp::ContentBlock& block) {
  if (!logger.Enabled(agentfw::Level::kDebug)) return;
  // "unknown" means that no known member is set. A "resource" block, and an image, audio or link
  // block that could not be mapped, get the "non-text" message instead.
  const std::string_view type = acpContentBlockType(block);
  // The block's texts, names and URIs come from the agent and stay out of the log.
  logger.Debug(type == "unknown" ? "ignoring unsupported acp content block" : "ignoring non-text acp content block",
               {{"acp_content_block_type", std::string(type)}});
}

// Null when the block yields no part. The role goes on the content and the thought flag on the
// part, so these two arguments are all that separates the three kinds of chunk at this point.
agentfw::EventPtr chunkEvent(std::string_view invocation_id, const acp::ContentChunk& chunk, std::string_view role,
                             bool thought, const agentfw::Logger& logger) {
  std::optional<genai::Part> part = mapACPContentBlockToPart(chunk.Content, logger);
  if (!part) return nullptr;
  part->Thought = thought;
  return partialContentEvent(invocation_id, role, std::move(*part));
}

}  // namespace

// The match is case-sensitive: "Pending", "completed" and an empty status all count as not
// running, and the tool ID then stays out of LongRunningToolIDs.
bool isACPToolStatusLongRunning(std::string_view status) { return status == "pending" || status == "in_progress"; }

std::optional<genai::Part> mapACPImageToPart(const acp::ImageContent& image) {
  const std::string mime = image.MimeType.empty() ? std::string(kDefaultImageMIMEType) : image.MimeType;
  // Inline data takes precedence over the URI. Data that does not decode gives none even if a URI
  // is set, since the URI is read only when Data is empty.
  if (!image.Data.empty()) {
    auto bytes = decodeBase64(image.Data);
    if (!bytes) return std::nullopt;
    return genai::Part{.InlineData = genai::Blob{.Data = std::move(*bytes), .MIMEType = mime}};
  }
  if (image.Uri && !image.Uri->empty()) {
    return genai::Part{.FileData = genai::FileData{.FileURI = *image.Uri, .MIMEType = mime}};
  }
  return std::nullopt;
}

std::optional<genai::Part> mapACPAudioToPart(const acp::AudioContent& audio) {
  if (audio.Data.empty()) return std::nullopt;
  auto bytes = decodeBase64(audio.Data);
  if (!bytes) return std::nullopt;
  const std::string mime = audio.MimeType.empty() ? std::string(kDefaultAudioMIMEType) : audio.MimeType;
  return genai::Part{.InlineData = genai::Blob{.Data = std::move(*bytes), .MIMEType = mime}};
}

// The target is not fetched; the part holds just the URI and a MIME type. An absent MIME type and
// an empty one both fall back to the default.
std::optional<genai::Part> mapACPResourceLinkToPart(const acp::ResourceLink& link) {
  if (link.Uri.empty()) return std::nullopt;
  const std::string mime =
      link.MimeType && !link.MimeType->empty() ? *link.MimeType : std::string(kDefaultLinkMIMEType);
  return genai::Part{.FileData = genai::FileData{.FileURI = link.Uri, .MIMEType = mime}};
}

std::optional<genai::Part> mapACPContentBlockToPart(const acp::ContentBlock& block, const agentfw::Logger& logger) {
  if (block.Text) {
    // An empty text block ends here without the debug line that the other dropped blocks get.
    if (block.Text->Text.empty()) return std::nullopt;
    return genai::Part::FromText(block.Text->Text);
  }
  // Each later kind is tried only while there is no part yet. If a block has both an image that
  // does not decode and a resource link, the link is used. A Resource member has no mapper and
  // ends in the log.
  std::optional<genai::Part> part;
  if (block.Image) part = mapACPImageToPart(*block.Image);
  if (!part && block.Audio) part = mapACPAudioToPart(*block.Audio);
  if (!part && block.ResourceLink) part = mapACPResourceLinkToPart(*block.ResourceLink);
  if (!part) logIgnoredACPContentBlock(logger, block);
  return part;
}

agentfw::EventPtr mapACPUserMessageChunk(std::string_view invocation_id, const acp::ContentChunk& chunk,
                                         const agentfw::Logger& logger) {
  return chunkEvent(invocation_id, chunk, genai::kRoleUser, false, logger);
}

agentfw::EventPtr mapACPAgentThoughtChunk(std::string_view invocation_id, const acp::ContentChunk& chunk,
                                          const agentfw::Logger& logger) {
  // Thoughts have the same role as agent messages, so the Thought flag on the part is what tells
  // them apart. No message ID is copied for them.
  return chunkEvent(invocation_id, chunk, genai::kRoleModel, true, logger);
}

agentfw::EventPtr mapACPAgentMessageChunk(std::string_view invocation_id, const acp::ContentChunk& chunk,
                                          const agentfw::Logger& logger) {
  agentfw::EventPtr event = chunkEvent(invocation_id, chunk, genai::kRoleModel, false, logger);
  if (!event) return nullptr;
  if (chunk.Meta.is_object()) {
    if (auto id = chunk.Meta.find("messageId"); id != chunk.Meta.end()) {
      // Taken over without a check of its type, unlike the typed MessageId below.
      event->CustomMetadata[std::string(kMessageIDMetadataKey)] = *id;
    }
  }
  // Runs after the lookup in Meta so that the typed ID wins: with "a" in Meta and "b" here the
  // event carries "b". An empty MessageId leaves the value from Meta in place.
  if (chunk.MessageId && !chunk.MessageId->empty()) {
    event->CustomMetadata[std::string(kMessageIDMetadataKey)] = *chunk.MessageId;
  }
  return event;
}

// Name is the same constant for each tool call, so the agent's own kind and title travel in Args.
// The ID is what links this event to the later ones from mapACPToolCallUpdate, which put the same
// ToolCallId in their response.
agentfw::EventPtr mapACPToolCall(std::string_view invocation_id, const acp::ToolCall& call) {
  agentfw::EventPtr event = agentfw::NewEvent(invocation_id);
  genai::Part part{.FunctionCall = genai::FunctionCall{
                       .ID = call.ToolCallId,
                       .Name = std::string(kToolCallFunctionName),
                       .Args = {{"kind", call.Kind},
                                {"status", call.Status},
                                {"title", call.Title},
                                {"locations", call.Locations},
                                {"rawInput", call.RawInput},
                                {"rawOutput", call.RawOutput}},
                   }};
  event->Content = genai::Content{.Role = std::string(genai::kRoleModel), .Parts = {std::move(part)}};
  if (isACPToolStatusLongRunning(call.Status)) event->LongRunningToolIDs = {call.ToolCallId};
  return event;
}

// Each update becomes a function response, even one whose status is still "in_progress", so one
// call ID can receive several responses. Fields the agent left out of the status, title and kind
// appear as null.
agentfw::EventPtr mapACPToolCallUpdate(std::string_view invocation_id, const acp::ToolCallUpdate& update) {
  agentfw::EventPtr event = agentfw::NewEvent(invocation_id);
  genai::Part part{.FunctionResponse = genai::FunctionResponse{
                       .ID = update.ToolCallId,
                       .Name = std::string(kToolCallUpdateFunctionName),
                       .Response = {{"status", optionalText(update.Status)},
                                    {"title", optionalText(update.Title)},
                                    {"kind", optionalText(update.Kind)},
                                    {"locations", update.Locations},
                                    {"rawInput", update.RawInput},
                                    {"rawOutput", update.RawOutput}},
                   }};
  event->Content = genai::Content{.Role = std::string(genai::kRoleModel), .Parts = {std::move(part)}};
  // Judged from this update alone, as no earlier status is kept: an update without a status does
  // not list the call, even if the event before it did.
  if (update.Status && isACPToolStatusLongRunning(*update.Status)) event->LongRunningToolIDs = {update.ToolCallId};
  return event;
}

agentfw::EventPtr mapACPPlanUpdate(std::string_view invocation_id, const acp::Plan& plan) {
  // An empty plan yields no event, so nothing is written under the plan key.
  if (plan.Entries.empty()) return nullptr;
  nlohmann::json entries = nlohmann::json::array();
  for (const acp::PlanEntry& entry : plan.Entries) {
    entries.push_back({{"content", entry.Content}, {"status", entry.Status}, {"priority", entry.Priority}});
  }
  agentfw::EventPtr event = agentfw::NewEvent(invocation_id);
  event->Partial = true;
  // The event has no content; the plan travels as a state change. The delta holds the entries of
  // this update as a whole, not their difference from an earlier plan.
  event->Actions.StateDelta[std::string(kStateKeyACPPlan)] = {{"entries", std::move(entries)}};
  return event;
}

agentfw::EventPtr mapACPLegacyUsageUpdate(std::string_view invocation_id, const nlohmann::json& update,
                                          const agentfw::Logger& logger) {
  std::optional<genai::UsageMetadata> usage = mapACPLegacyUsageToUsageMetadata(&update);
  // Without a single numeric count there is no usage to report, and an event with an empty record
  // is avoided.
  if (!usage) {
    logger.Debug("ignoring usage_update with no token counts");
    return nullptr;
  }
  agentfw::EventPtr event = agentfw::NewEvent(invocation_id);
  event->Partial = true;
  event->UsageMetadata = *usage;
  return event;
}

agentfw::EventPtr mapACPUpdateToEvent(std::string_view invocation_id, const agentfw::Logger& logger,
                                      const ExtendedSessionNotification& notification) {
  // The first member set decides the mapper, and the result of that mapper is final: a null from
  // it does not lead on to the later tests.
  const acp::SessionUpdate& update = notification.SessionNotification.Update;
  if (update.UserMessageChunk) return mapACPUserMessageChunk(invocation_id, *update.UserMessageChunk, logger);
  if (update.AgentMessageChunk) return mapACPAgentMessageChunk(invocation_id, *update.AgentMessageChunk, logger);
  if (update.AgentThoughtChunk) return mapACPAgentThoughtChunk(invocation_id, *update.AgentThoughtChunk, logger);
  if (update.ToolCall) return mapACPToolCall(invocation_id, *update.ToolCall);
  if (update.ToolCallUpdate) return mapACPToolCallUpdate(invocation_id, *update.ToolCallUpdate);
  if (update.Plan) return mapACPPlanUpdate(invocation_id, *update.Plan);
  // Known kinds that give no event. A usage update that was decoded into the typed UsageUpdate
  // also stops here, so the older form below is looked for only when that member is not set.
  if (update.AvailableCommandsUpdate || update.CurrentModeUpdate || update.ConfigOptionUpdate ||
      update.SessionInfoUpdate || update.UsageUpdate) {
    logIgnoredACPUpdate(logger, sessionUpdateKind(update));
    return nullptr;
  }
  // Agents that report token counts in an older "usage_update" shape.
  if (auto params = jsontext::Parse(notification.Raw); params && params->is_object()) {
    auto raw_update = params->find("update");
    if (raw_update != params->end() && raw_update->is_object()) {
      auto kind = raw_update->find("sessionUpdate");
      // The type test must come before get_ref, which throws when the JSON value is not a string.
      if (kind != raw_update->end() && kind->is_string() && kind->get_ref<const std::string&>() == "usage_update") {
        return mapACPLegacyUsageUpdate(invocation_id, *raw_update, logger);
      }
    }
  }
  // Reached by unknown kinds, by raw text that does not parse to an object and by params without a
  // usable "update" member.
  logUnsupportedACPUpdate(logger, notification);
  return nullptr;
}

std::optional<terminalPromptError> terminalPromptErrorFromNotification(
    const ExtendedSessionNotification& notification) {
  // Looks at the method and raw params only, because these errors arrive under other methods than
  // the typed session update.
  return terminalPromptErrorFromMessage(notification.Method, notification.Raw);
}

std::string extendedSessionUpdateType(const ExtendedSessionNotification& notification) {
  const std::string_view known = sessionUpdateKind(notification.SessionNotification.Update);
  // A kind known from the typed update saves parsing the raw text. Otherwise
  // {"update":{"sessionUpdate":"foo"}} gives "foo", in the agent's own spelling.
  if (known != "unknown") return std::string(known);
  auto params = jsontext::Parse(notification.Raw);
  if (params && params->is_object()) {
    auto update = params->find("update");
    if (update != params->end() && update->is_object()) {
      auto kind = update->find("sessionUpdate");
      if (kind != update->end() && kind->is_string()) return kind->get<std::string>();
    }
  }
  return "unknown";
}

// The first member set wins, with text first as in mapACPContentBlockToPart. The views refer to
// string literals and so stay valid after the block is gone.
std::string_view acpContentBlockType(const acp::ContentBlock& block) {
  if (block.Text) return "text";
  if (block.Image) return "image";
  if (block.Audio) return "audio";
  if (block.ResourceLink) return "resource_link";
  if (block.Resource) return "resource";
  return "unknown";
}

}  // namespace kavenor::acpagent
