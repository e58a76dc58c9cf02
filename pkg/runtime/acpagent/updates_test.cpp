/*
 * Drives the mapping of one session notification to at most one agent event, and the naming of
 * update kinds, from literal JSON. Notification turns a method and its params into the struct the
 * mapper takes, and Describe flattens the resulting event into a JSON value, so one equality check
 * covers content, metadata, state and usage together. The first test walks a table of such pairs,
 * in which a null expectation means that no event may come out. The second test looks at the kind
 * name alone, which exists even for updates that map to no event.
 */
#include "pkg/runtime/acpagent/updates.hpp"

#include <gtest/gtest.h>

#include "pkg/acp/codec.hpp"

namespace kavenor::acpagent {
namespace {

using nlohmann::json;

// A notification as the client passes it on: params decoded for
// "session/update", kept raw for every method.
ExtendedSessionNotification Notification(std::string_view method, std::string_view params) {
  ExtendedSessionNotification notification{.Raw = std::string(params), .Method = std::string(method)};
  // Params of another method need not have the shape of a session update, so they stay undecoded
  // and SessionNotification keeps its default value. The parse throws on malformed JSON, so a typo
  // in a row's literal ends the test at that row instead of passing as "no event".
  if (method == "session/update") {
    auto decoded = acp::Decode<acp::SessionNotification>(json::parse(params));
    // A fatal assertion cannot be used in a function that returns a value, so a failed decode is
    // recorded here and the notification goes on with its raw text alone.
    EXPECT_TRUE(decoded.has_value()) << params;
    if (decoded) notification.SessionNotification = std::move(*decoded);
  }
  return notification;
}

// Joins plain text without escaping or checking, so update must itself be one complete JSON value:
// {"x":1} becomes {"sessionId":"s1","update":{"x":1}}.
std::string UpdateLine(std::string_view update) {
  return std::string(R"({"sessionId":"s1","update":)") + std::string(update) + "}";
}

// The fields of an event that the mapping decides, as one JSON value.
json Describe(const agentfw::EventPtr& event) {
  // JSON null stands for "no event" and equals none of the objects built below, so an event with
  // nothing in it still differs from a missing one.
  if (!event) return nullptr;
  // These three keys are present for each event, while those below appear when the event carries
  // something. A field set by mistake therefore shows up as an extra key and fails the comparison.
  json out = {{"partial", event->Partial}, {"author", event->Author}, {"invocation", event->InvocationID}};
  if (event->Content) {
    json parts = json::array();
    for (const genai::Part& part : event->Content->Parts) {
      json p = json::object();
      // Empty text leaves no trace, so a part holding nothing else becomes an empty object. It
      // still counts as an entry in the parts array.
      if (!part.Text.empty()) p["text"] = part.Text;
      if (part.Thought) p["thought"] = true;
      // Two plain strings in braces make a JSON array, not an object, so the expectations list the
      // data first and the MIME type second. The order matters in the file, call and response
      // entries too.
      if (part.InlineData) p["inline"] = {part.InlineData->Data, part.InlineData->MIMEType};
      if (part.FileData) p["file"] = {part.FileData->FileURI, part.FileData->MIMEType};
      if (part.FunctionCall) p["call"] = {part.FunctionCall->ID, part.FunctionCall->Name, part.FunctionCall->Args};
      if (part.FunctionResponse) {
        p["response"] = {part.FunctionResponse->ID, part.FunctionResponse->Name, part.FunctionResponse->Response};
      }
      parts.push_back(std::move(p));
    }
    out["content"] = {{"role", event->Content->Role}, {"parts", std::move(parts)}};
  }
  if (!event->LongRunningToolIDs.empty()) out["long_running"] = event->LongRunningToolIDs;
  if (!event->CustomMetadata.empty()) out["custom"] = event->CustomMetadata;
  if (!event->Actions.StateDelta.empty()) out["delta"] = event->Actions.StateDelta;
  if (event->UsageMetadata) {
    // The positions are prompt, candidates, total and cached. A row expecting {12, 0, 0, 0} thus
    // says that the prompt count alone was filled.
    out["usage"] = {event->UsageMetadata->PromptTokenCount, event->UsageMetadata->CandidatesTokenCount,
                    event->UsageMetadata->TotalTokenCount, event->UsageMetadata->CachedContentTokenCount};
  }
  return out;
}

// Builds the expected content with exactly one part. The explicit json::array keeps the
// one-element list an array instead of leaving that to the brace rules, and the role changes to
// "user" for text that the user wrote.
json ModelText(json part, std::string_view role = "model") {
  return {{"role", role}, {"parts", json::array({std::move(part)})}};
}

// Pins the mapping down kind by kind. For agent text, the chunk's own messageId beats the one in
// _meta, and the latter keeps its JSON type, so 7 stays a number. The user and thought rows carry
// message ids as well but expect no custom metadata. Empty text, an empty plan, an embedded
// resource and an unknown kind all expect no event.
TEST(UpdatesTest, MapsEveryUpdateKind) {
  struct Case {
    std::string_view name;
    std::string method;
    // Owning strings are needed here: UpdateLine returns a temporary, and a view of it would
    // dangle once the table is built. The name can be a view because it points at a literal.
    std::string params;
    json want;  // null: no event
  };
  // Base for message chunks, plans and legacy usage. The invocation is the first argument given to
  // the mapper, and the author is expected to stay empty.
  const json partial = {{"partial", true}, {"author", ""}, {"invocation", "inv"}};
  // Base for tool calls and their updates. Their id is also expected under long_running while the
  // status is "pending" or "in_progress". The match is exact, so "Pending" does not count, nor
  // does an update without a status. Fields absent from an update appear as null in the response,
  // whereas a tool call without a kind gets an empty string.
  const json complete = {{"partial", false}, {"author", ""}, {"invocation", "inv"}};
  // Takes base by value, so the shared partial and complete objects stay unchanged from row to
  // row. A key in extra replaces the one in base as a whole; nested objects are not merged.
  const auto with = [](json base, json extra) {
    base.update(extra);
    return base;
  };
  // The Base64 rows can be checked by hand. "aGk=" is "hi", while "aGk" lacks its padding and
  // "a!k=" holds a character outside the alphabet, so both yield no event, even where a URI is
  // given. The URI counts when the data is empty. "AAE=" is the bytes 0 and 1, and the expected
  // string needs its explicit length because a C string would end at the first byte. Blank MIME
  // types fall back to image/jpeg, audio/wav or application/octet-stream, depending on the block.
  const Case cases[] = {
      {"agent text", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}})"),
       with(partial, {{"content", ModelText({{"text", "hi"}})}})},
      {"agent empty text", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":""}})"), nullptr},
      {"user text", "session/update",
       UpdateLine(R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"q"},"messageId":"m"})"),
       with(partial, {{"content", ModelText({{"text", "q"}}, "user")}})},
      {"thought", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hm"},"_meta":{"messageId":1}})"),
       with(partial, {{"content", ModelText({{"text", "hm"}, {"thought", true}})}})},
      {"message id from _meta, any type", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"a"},"_meta":{"messageId":7}})"),
       with(partial, {{"content", ModelText({{"text", "a"}})}, {"custom", {{"acp_message_id", 7}}}})},
      {"the chunk's message id wins", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"a"},"messageId":"m2","_meta":{"messageId":7}})"),
       with(partial, {{"content", ModelText({{"text", "a"}})}, {"custom", {{"acp_message_id", "m2"}}}})},
      {"image without MIME type", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"aGk=","mimeType":""}})"),
       with(partial, {{"content", ModelText({{"inline", {"hi", "image/jpeg"}}})}})},
      {"image with bad Base64 and a URI", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"a!k=","mimeType":"image/png","uri":"file:///x.png"}})"),
       nullptr},
      {"image without padding", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"aGk","mimeType":"image/png"}})"),
       nullptr},
      {"image by URI", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"","mimeType":"image/png","uri":"file:///x.png"}})"),
       with(partial, {{"content", ModelText({{"file", {"file:///x.png", "image/png"}}})}})},
      {"audio without data", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"audio","data":"","mimeType":"audio/mp3"}})"),
       nullptr},
      {"audio without MIME type", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"audio","data":"AAE=","mimeType":""}})"),
       with(partial, {{"content", ModelText({{"inline", {std::string("\0\1", 2), "audio/wav"}}})}})},
      {"resource link without MIME type", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"resource_link","uri":"file:///a.go","name":"a.go","mimeType":""}})"),
       with(partial, {{"content", ModelText({{"file", {"file:///a.go", "application/octet-stream"}}})}})},
      {"embedded resource", "session/update",
       UpdateLine(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"resource","resource":{"uri":"file:///a","text":"x"}}})"),
       nullptr},
      {"tool call, pending", "session/update",
       UpdateLine(R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Read","kind":"read","status":"pending","locations":[{"path":"/a"}],"rawInput":{"p":1},"content":[{"type":"content"}]})"),
       with(complete, {{"content", ModelText({{"call",
                                                {"t1", "acp_tool_call",
                                                 {{"kind", "read"},
                                                  {"status", "pending"},
                                                  {"title", "Read"},
                                                  {"locations", {{{"path", "/a"}}}},
                                                  {"rawInput", {{"p", 1}}},
                                                  {"rawOutput", nullptr}}}}})},
                       {"long_running", {"t1"}}})},
      {"tool call, capitalised status is not long-running", "session/update",
       UpdateLine(R"({"sessionUpdate":"tool_call","toolCallId":"t2","title":"Edit","status":"Pending"})"),
       with(complete, {{"content", ModelText({{"call",
                                                {"t2", "acp_tool_call",
                                                 {{"kind", ""},
                                                  {"status", "Pending"},
                                                  {"title", "Edit"},
                                                  {"locations", nullptr},
                                                  {"rawInput", nullptr},
                                                  {"rawOutput", nullptr}}}}})}})},
      {"tool call update in progress", "session/update",
       UpdateLine(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"in_progress","rawOutput":"ok"})"),
       with(complete, {{"content", ModelText({{"response",
                                                {"t1", "acp_tool_call_update",
                                                 {{"status", "in_progress"},
                                                  {"title", nullptr},
                                                  {"kind", nullptr},
                                                  {"locations", nullptr},
                                                  {"rawInput", nullptr},
                                                  {"rawOutput", "ok"}}}}})},
                       {"long_running", {"t1"}}})},
      {"tool call update without status", "session/update",
       UpdateLine(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","title":"Done"})"),
       with(complete, {{"content", ModelText({{"response",
                                                {"t1", "acp_tool_call_update",
                                                 {{"status", nullptr},
                                                  {"title", "Done"},
                                                  {"kind", nullptr},
                                                  {"locations", nullptr},
                                                  {"rawInput", nullptr},
                                                  {"rawOutput", nullptr}}}}})}})},
      {"plan", "session/update",
       UpdateLine(R"({"sessionUpdate":"plan","entries":[{"content":"read","status":"pending","priority":"high"},{"content":"write","status":"completed","priority":"low"}]})"),
       with(partial, {{"delta",
                       {{"acp_plan",
                         {{"entries",
                           {{{"content", "read"}, {"status", "pending"}, {"priority", "high"}},
                            {{"content", "write"}, {"status", "completed"}, {"priority", "low"}}}}}}}}})},
      {"empty plan", "session/update", UpdateLine(R"({"sessionUpdate":"plan","entries":[]})"), nullptr},
      {"available commands", "session/update",
       UpdateLine(R"({"sessionUpdate":"available_commands_update","availableCommands":[]})"), nullptr},
      {"current mode", "session/update", UpdateLine(R"({"sessionUpdate":"current_mode_update","currentModeId":"ask"})"),
       nullptr},
      {"session info", "session/update", UpdateLine(R"({"sessionUpdate":"session_info_update","title":"T"})"), nullptr},
      {"usage", "session/update", UpdateLine(R"({"sessionUpdate":"usage_update","used":10,"size":100})"), nullptr},
      {"legacy usage", "session/update", UpdateLine(R"({"sessionUpdate":"usage_update","inputTokens":12.9})"),
       with(partial, {{"usage", {12, 0, 0, 0}}})},
      {"legacy usage of texts only", "session/update",
       UpdateLine(R"({"sessionUpdate":"usage_update","inputTokens":"1","outputTokens":"2"})"), nullptr},
      {"unknown kind", "session/update", UpdateLine(R"({"sessionUpdate":"future_kind","x":1})"), nullptr},
      {"another method", "turn/completed", R"({"threadId":"t1"})", nullptr},
  };
  for (const Case& c : cases) {
    const agentfw::EventPtr event = mapACPUpdateToEvent("inv", agentfw::Logger(), Notification(c.method, c.params));
    // A non-fatal check lets the remaining rows run after a mismatch, and the row's name tells
    // which one failed.
    EXPECT_EQ(Describe(event), c.want) << c.name;
  }
}

// An update of an unfamiliar kind reports the name it came with. The word "unknown" is expected
// for a notification of another method, which has no decoded update to name.
TEST(UpdatesTest, UpdateKindNames) {
  EXPECT_EQ(extendedSessionUpdateType(Notification(
                "session/update", UpdateLine(R"({"sessionUpdate":"plan","entries":[]})"))),
            "plan");
  EXPECT_EQ(extendedSessionUpdateType(Notification("session/update", UpdateLine(R"({"sessionUpdate":"future_kind"})"))),
            "future_kind");
  EXPECT_EQ(extendedSessionUpdateType(Notification("turn/completed", R"({"threadId":"t"})")), "unknown");
}

}  // namespace
}  // namespace kavenor::acpagent
