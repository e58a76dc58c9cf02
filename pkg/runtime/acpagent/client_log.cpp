// Names and log values of session updates and content blocks.
#include <fmt/format.h>

#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {

// The first member set, in this order, names the update. dispatchSessionUpdate compares the result
// with "unknown" to decide whether to add the raw update to its trace record, so that string must
// stay the same in both places.
std::string_view sessionUpdateKind(const acp::SessionUpdate& update) {
  if (update.AgentMessageChunk) return "agent_message_chunk";
  if (update.UserMessageChunk) return "user_message_chunk";
  if (update.AgentThoughtChunk) return "agent_thought_chunk";
  if (update.ToolCall) return "tool_call";
  if (update.ToolCallUpdate) return "tool_call_update";
  if (update.Plan) return "plan";
  if (update.AvailableCommandsUpdate) return "available_commands_update";
  if (update.CurrentModeUpdate) return "current_mode_update";
  if (update.ConfigOptionUpdate) return "config_option_update";
  if (update.SessionInfoUpdate) return "session_info_update";
  if (update.UsageUpdate) return "usage_update";
  return "unknown";
}

// Yields nothing for updates other than the three chunk kinds. dispatchSessionUpdate stores the
// result even then, so a tool call after a message chunk clears lastChunk, and
// logLastChunkInSeries then writes no record.
std::optional<loggedACPChunk> loggedACPChunkFromUpdate(const acp::SessionUpdate& update) {
  auto chunk = [](std::string kind, const acp::ContentChunk& c, bool thought) {
    // The log value is built here, so the record does not depend on the notification, which is
    // afterwards pushed to the prompt's queue.
    return loggedACPChunk{std::move(kind), acpContentBlockLogValue(c.Content), true, thought};
  };
  if (update.AgentMessageChunk) return chunk("agent_message_chunk", *update.AgentMessageChunk, false);
  if (update.AgentThoughtChunk) return chunk("agent_thought_chunk", *update.AgentThoughtChunk, true);
  if (update.UserMessageChunk) return chunk("user_message_chunk", *update.UserMessageChunk, false);
  return std::nullopt;
}

std::string acpContentBlockLogText(const acp::ContentBlock& block) {
  // Text of whitespace only becomes an empty string, which renderACPContentBlocks leaves out.
  if (block.Text) return text::TrimSpace(block.Text->Text);
  if (block.Image) return "image";
  if (block.Audio) return "audio";
  if (block.ResourceLink) {
    return fmt::format("resource_link name={} uri={}", text::Quote(block.ResourceLink->Name),
                       text::Quote(block.ResourceLink->Uri));
  }
  if (block.Resource) return "resource";
  return "unknown";
}

namespace {

void putText(nlohmann::json& map, const char* key, const std::string& value) {
  if (!value.empty()) map[key] = value;
}

// An absent value and an empty one both leave the key out, so a log record does not tell them
// apart.
void putText(nlohmann::json& map, const char* key, const std::optional<std::string>& value) {
  if (value && !value->empty()) map[key] = *value;
}

void putLength(nlohmann::json& map, const char* key, size_t length) {
  if (length > 0) map[key] = length;
}

}  // namespace

nlohmann::json logACPResourceLinkBlockValue(const acp::ResourceLink& link) {
  nlohmann::json value{{"type", "resource_link"}};
  putText(value, "name", link.Name);
  putText(value, "uri", link.Uri);
  putText(value, "description", link.Description);
  putText(value, "mime_type", link.MimeType);
  // Unlike the lengths written by putLength, a size of 0 is logged: what counts is whether the
  // field is present.
  if (link.Size) value["size"] = *link.Size;
  putText(value, "title", link.Title);
  return value;
}

nlohmann::json acpEmbeddedResourceLogValue(const acp::EmbeddedResourceResource& resource) {
  // Text is tried before blob. In both cases the record holds the length and not the content,
  // which keeps large resources out of the log.
  if (const auto& text = resource.TextResource) {
    nlohmann::json value{{"kind", "text"}};
    putText(value, "uri", text->Uri);
    putText(value, "mime_type", text->MimeType);
    putLength(value, "text_len", text->Text.size());
    return value;
  }
  if (const auto& blob = resource.BlobResource) {
    nlohmann::json value{{"kind", "blob"}};
    putText(value, "uri", blob->Uri);
    putText(value, "mime_type", blob->MimeType);
    putLength(value, "blob_len", blob->Blob.size());
    return value;
  }
  return nlohmann::json{{"kind", "unknown"}};
}

nlohmann::json acpContentBlockLogValue(const acp::ContentBlock& block) {
  // Text is logged in full and untrimmed, and the key stays even when the text is empty, unlike
  // the other fields here.
  if (block.Text) return nlohmann::json{{"type", "text"}, {"text", block.Text->Text}};
  if (block.Image) {
    nlohmann::json value{{"type", "image"}};
    putText(value, "mime_type", block.Image->MimeType);
    putText(value, "uri", block.Image->Uri);
    // Only the length of the image data is logged, and an image without data has no data_len at
    // all.
    putLength(value, "data_len", block.Image->Data.size());
    return value;
  }
  if (block.Audio) {
    nlohmann::json value{{"type", "audio"}};
    putText(value, "mime_type", block.Audio->MimeType);
    putLength(value, "data_len", block.Audio->Data.size());
    return value;
  }
  if (block.ResourceLink) return logACPResourceLinkBlockValue(*block.ResourceLink);
  if (block.Resource) {
    return nlohmann::json{{"type", "resource"}, {"resource", acpEmbeddedResourceLogValue(block.Resource->Resource)}};
  }
  return nlohmann::json{{"type", "unknown"}};
}

// Blocks "  hi ", an image and "   " give "hi", a blank line and "image": the third trims to
// nothing and is skipped.
std::string renderACPContentBlocks(const std::vector<acp::ContentBlock>& blocks) {
  std::string rendered;
  for (const acp::ContentBlock& block : blocks) {
    std::string piece = text::TrimSpace(acpContentBlockLogText(block));
    if (piece.empty() || piece == "unknown") continue;
    // Tests the output and not the block's position, so skipped blocks at the start leave no
    // leading blank line.
    if (!rendered.empty()) rendered += "\n\n";
    rendered += piece;
  }
  return rendered;
}

void logACPUpdateChunkFields(const acp::SessionUpdate& update, std::vector<agentfw::Field>& fields) {
  // Points into update, so nothing is copied before the log value is built.
  const acp::ContentChunk* chunk = nullptr;
  bool thought = false;
  if (update.AgentMessageChunk) {
    chunk = &*update.AgentMessageChunk;
  } else if (update.UserMessageChunk) {
    chunk = &*update.UserMessageChunk;
  } else if (update.AgentThoughtChunk) {
    chunk = &*update.AgentThoughtChunk;
    thought = true;
  }
  // Other kinds of update add no fields, so the caller can pass any update without checking its
  // kind first.
  if (chunk == nullptr) return;
  fields.push_back({"acp_content_block", acpContentBlockLogValue(chunk->Content)});
  fields.push_back({"partial", true});
  fields.push_back({"thought", thought});
}

}  // namespace kavenor::acpagent
