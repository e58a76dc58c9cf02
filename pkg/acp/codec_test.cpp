/*
 * Checks the codec from outside, through Decode, ToJson and Compact, by feeding it JSON text and
 * comparing what comes back. One table checks which kind of session update a notification yields,
 * a few hand-built records are inspected member by member, and a large table decodes and
 * re-encodes a record per row. Together they fix which faults reject a message and which are
 * dropped without an error. A last case covers text that is not valid UTF-8.
 */
#include "pkg/acp/codec.hpp"

#include <gtest/gtest.h>

namespace kavenor::acp {
namespace {

// Names the first member that is set, using the wire name of the update. It covers only the kinds
// that the table below expects, so "none" means that none of these six is set, not that the update
// is empty: a mode update would also give "none".
std::string kindOf(const SessionUpdate& u) {
  if (u.AgentMessageChunk) return "agent_message_chunk";
  if (u.ToolCall) return "tool_call";
  if (u.ToolCallUpdate) return "tool_call_update";
  if (u.Plan) return "plan";
  if (u.UsageUpdate) return "usage_update";
  if (u.SessionInfoUpdate) return "session_info_update";
  return "none";
}

TEST(CodecTest, SessionNotificationsDecodeLeniently) {
  // Each row is one notification and the kind it should yield. The payloads are kept to the few
  // keys that matter to the case.
  struct Row {
    const char* name;
    const char* params;
    std::string want_kind;  // "error" when decoding fails
  };
  // The rows mark the line between strict and lenient. A missing session id, a missing update or a
  // non-object fails the whole notification. An unknown kind, or usage sent as "inputTokens"
  // without "used" and "size", still decodes but sets no update, so a newer or older agent does
  // not break the stream. A status of the wrong type does not cost the tool call update that
  // carries it.
  const std::vector<Row> rows = {
      {"message chunk", R"({"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}})",
       "agent_message_chunk"},
      {"tool call without optional fields", R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t","title":"x"}})",
       "tool_call"},
      {"tool call update with a wrong-typed status", R"({"sessionId":"s","update":{"sessionUpdate":"tool_call_update","toolCallId":"t","status":5}})",
       "tool_call_update"},
      {"current usage", R"({"sessionId":"s","update":{"sessionUpdate":"usage_update","used":5,"size":100}})", "usage_update"},
      {"legacy usage counts", R"({"sessionId":"s","update":{"sessionUpdate":"usage_update","inputTokens":5}})", "none"},
      {"kind unknown to us", R"({"sessionId":"s","update":{"sessionUpdate":"notice","text":"x"}})", "none"},
      {"session info", R"({"sessionId":"s","update":{"sessionUpdate":"session_info_update","title":"t"}})",
       "session_info_update"},
      {"no session id", R"({"update":{"sessionUpdate":"plan","entries":[]}})", "error"},
      {"no update", R"({"sessionId":"s"})", "error"},
      {"not an object", R"([1])", "error"},
  };
  for (const Row& row : rows) {
    // Adds the row name to any failure inside this iteration; without it the shared assertions
    // below would not tell which payload failed.
    SCOPED_TRACE(row.name);
    // The text has to be well-formed JSON, even in the error rows: what is tested is the decoding
    // of a parsed value, not the parser.
    auto decoded = Decode<SessionNotification>(Json::parse(row.params));
    // Handled first because a failed decode has no value, and the comparison below would
    // dereference it.
    if (row.want_kind == "error") {
      EXPECT_FALSE(decoded);
      continue;
    }
    // An ASSERT and not an EXPECT, since the next statement needs the value. It also ends the
    // whole test, so the rows after a failing one are not run.
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(kindOf(decoded->Update), row.want_kind);
  }
}

TEST(CodecTest, RecordsRoundTrip) {
  RequestPermissionResponse selected;
  // Only Selected is set; the encoder derives the inner "outcome" tag from that.
  selected.Outcome.Selected = SelectedPermissionOutcome{"opt"};
  // Compares parsed values, not text, so the order of the keys and the spacing do not matter.
  EXPECT_EQ(ToJson(selected), Json::parse(R"({"outcome":{"outcome":"selected","optionId":"opt"}})"));
  auto back = Decode<RequestPermissionResponse>(ToJson(selected));
  // Guards the dereference below, which needs a decoded response.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Outcome.Selected->OptionId, "opt");
  auto cancelled = Decode<RequestPermissionResponse>(Json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
  ASSERT_TRUE(cancelled);
  // Checks both members, because a decoder that set the two together would make the encoder send
  // "selected".
  EXPECT_TRUE(cancelled->Outcome.Cancelled && !cancelled->Outcome.Selected);

  // Sets one of the three optional counts, so that the text compared below shows both a count that
  // is written and two that are left out.
  auto prompt = Decode<PromptResponse>(Json::parse(
      R"({"stopReason":"end_turn","usage":{"inputTokens":3,"outputTokens":4,"totalTokens":7,"cachedReadTokens":1}})"));
  ASSERT_TRUE(prompt);
  // This one compares text. Compact output has its keys in alphabetical order and no spaces, which
  // is why "cachedReadTokens" comes before "inputTokens" although the input had it last.
  EXPECT_EQ(Compact(ToJson(*prompt)),
            R"({"stopReason":"end_turn","usage":{"cachedReadTokens":1,"inputTokens":3,"outputTokens":4,"totalTokens":7}})");
  // An empty object has no "stopReason", which the response requires.
  EXPECT_FALSE(Decode<PromptResponse>(Json::object()));

  McpServer http;
  // Brace initialization follows the declaration order of the members: name, url, then headers as
  // a list of name and value pairs.
  http.Http = McpServerHttp{"h", "https://x", {{"Authorization", "b"}}};
  // The "type" key has no member of its own in the record; it appears because the Http member is
  // the one that is set.
  EXPECT_EQ(ToJson(http), Json::parse(R"({"type":"http","name":"h","url":"https://x","headers":[{"name":"Authorization","value":"b"}]})"));

  // An unknown block type is accepted, and the block is left with none of its five members set. A
  // caller has to expect such a block and cannot assume that a decoded one has content.
  auto unknown = Decode<ContentBlock>(Json::parse(R"({"type":"hologram"})"));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->Text || unknown->Image || unknown->Audio || unknown->ResourceLink || unknown->Resource);
}

// Decodes text as a T and encodes the record again; a decoding error comes
// back as "error: " and its text.
template <class T>
std::string Reencode(const char* text) {
  // Malformed JSON throws here and does not come back as an "error: " string, so the rows must
  // hold well-formed text.
  auto decoded = Decode<T>(Json::parse(text));
  // Cannot be mistaken for a result, as no JSON text begins with the letter e. One string
  // comparison therefore serves good and bad rows alike.
  if (!decoded) return "error: " + decoded.error().Text();
  return Compact(ToJson(*decoded));
}

// A field missing from a codec table would vanish between decoding and encoding, and comparing the
// full text of the result catches that. To cover a new field, add it to the row of its record.
TEST(CodecTest, RecordsKeepEveryFieldOnTheWire) {
  struct Row {
    const char* name;
    // Each Reencode<T> has this same signature whatever T is, so records of unrelated types can
    // share one table and one loop.
    std::string (*reencode)(const char*);
    // May be written with its keys in any order and with line breaks, as it is parsed before it is
    // used.
    const char* json;
    // When given, this is compared as text, so it must be spelled as Compact writes it: keys in
    // alphabetical order, no spaces.
    const char* want;  // nullptr: json itself, compacted
  };
  // Rows with nullptr must survive unchanged. The others show what changes on the way: defaults
  // filled in, as when an initialize response gains "loadSession":false; malformed parts dropped,
  // as when a server without a name leaves "mcpServers":[]; or the exact error text, which names
  // the record and the key. Where records nest, the error names the inner one: a prompt with a
  // broken text block reports "content block", not the prompt request. An update that cannot be
  // understood is written as null.
  const std::vector<Row> rows = {
      {"initialize request", Reencode<InitializeRequest>,
       R"({"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":false},"terminal":true},"clientInfo":{"name":"kavenor","version":"1.2"},"_meta":{"k":1}})",
       nullptr},
      {"initialize request without version", Reencode<InitializeRequest>, R"({"clientCapabilities":{}})",
       R"(error: acp: decode initialize request: missing or invalid "protocolVersion")"},
      {"initialize response", Reencode<InitializeResponse>,
       R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true,"sse":false},"promptCapabilities":{"image":true,"audio":false,"embeddedContext":true},"sessionCapabilities":{"resume":{},"close":{"x":1}},"_meta":{"a":1}},"authMethods":[{"id":"x"}],"agentInfo":{"name":"a","version":"2"}})",
       nullptr},
      {"initialize response with defaults", Reencode<InitializeResponse>,
       R"({"protocolVersion":2,"agentCapabilities":{"sessionCapabilities":{"list":true}},"authMethods":{},"_meta":[1]})",
       R"({"agentCapabilities":{"loadSession":false,"mcpCapabilities":{"http":false,"sse":false},"promptCapabilities":{"audio":false,"embeddedContext":false,"image":false},"sessionCapabilities":{}},"authMethods":[],"protocolVersion":2})"},
      {"authenticate", Reencode<AuthenticateRequest>, R"({"methodId":"m"})", nullptr},
      {"new session", Reencode<NewSessionRequest>,
       R"({"cwd":"/w","mcpServers":[{"name":"s","command":"c","args":["a"],"env":[{"name":"N","value":"V"}]},{"type":"sse","name":"e","url":"u","headers":[{"name":"H","value":"v"}]}],"_meta":{"m":true}})",
       nullptr},
      {"new session with an unnamed stdio server", Reencode<NewSessionRequest>,
       R"({"cwd":"/w","mcpServers":[{"command":"c"}]})", R"({"cwd":"/w","mcpServers":[]})"},
      {"http server without url", Reencode<McpServer>, R"({"type":"http","name":"h"})",
       R"(error: acp: decode mcp server: missing or invalid "url")"},
      {"resume session", Reencode<ResumeSessionRequest>, R"({"sessionId":"s","cwd":"/w","mcpServers":[]})",
       R"({"cwd":"/w","sessionId":"s"})"},
      {"load session", Reencode<LoadSessionRequest>, R"({"sessionId":"s","cwd":"/w","mcpServers":[]})", nullptr},
      {"new session response", Reencode<NewSessionResponse>,
       R"({"sessionId":"s","models":{"currentModelId":"m","availableModels":[{"modelId":"m","name":"M","description":"d"}]},"modes":{"currentModeId":"x","availableModes":[{"id":"x","name":"X"}]},"configOptions":[{"id":"o","name":"O","type":"boolean","currentValue":true}],"_meta":{"z":0}})",
       nullptr},
      {"session response", Reencode<ResumeSessionResponse>, R"({"configOptions":{},"models":{"availableModels":[]}})", "{}"},
      {"set model", Reencode<SetSessionModelRequest>, R"({"sessionId":"s","modelId":"m"})", nullptr},
      {"set mode", Reencode<SetSessionModeRequest>, R"({"sessionId":"s","modeId":"m"})", nullptr},
      {"text block", Reencode<ContentBlock>, R"({"type":"text","text":"t","annotations":{"priority":1},"_meta":{"a":1}})",
       nullptr},
      {"text block without text", Reencode<ContentBlock>, R"({"type":"text"})",
       R"(error: acp: decode content block: missing or invalid "text")"},
      {"block that is no object", Reencode<ContentBlock>, "[]", "error: acp: decode content block: not an object"},
      {"image block", Reencode<ContentBlock>, R"({"type":"image","data":"AA==","mimeType":"image/png","uri":"file:///i"})",
       nullptr},
      {"audio block", Reencode<ContentBlock>, R"({"type":"audio","data":"AA==","mimeType":"audio/wav","uri":"x"})",
       R"({"data":"AA==","mimeType":"audio/wav","type":"audio"})"},
      {"resource link", Reencode<ContentBlock>,
       R"({"type":"resource_link","uri":"u","name":"n","mimeType":"m","title":"t","description":"d","size":7,"_meta":{"b":2}})",
       nullptr},
      {"text resource", Reencode<ContentBlock>, R"({"type":"resource","resource":{"uri":"u","text":"t","mimeType":"m"}})",
       nullptr},
      {"blob resource", Reencode<ContentBlock>, R"({"type":"resource","resource":{"uri":"u","blob":"AA=="}})", nullptr},
      {"resource of neither kind", Reencode<ContentBlock>, R"({"type":"resource","resource":{"uri":"u"}})",
       R"({"resource":{},"type":"resource"})"},
      {"unknown block", Reencode<ContentBlock>, R"({"type":"hologram"})", "null"},
      {"message chunk", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hm"},"messageId":"m1"},"_meta":{"q":1}})",
       nullptr},
      {"tool call", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t","title":"Read","kind":"read","status":"pending","content":[{"type":"content"}],"locations":[{"path":"/a"}],"rawInput":{"p":1},"rawOutput":"o"}})",
       nullptr},
      {"tool call without kind or status", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t"}})",
       R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","title":"","toolCallId":"t"}})"},
      {"tool call update", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"tool_call_update","toolCallId":"t","title":"","status":"completed","rawOutput":[1]}})",
       nullptr},
      {"plan", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"plan","entries":[{"content":"c","priority":"high","status":"pending","_meta":{"x":1}}]}})",
       nullptr},
      {"commands", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"available_commands_update","availableCommands":[{"name":"n"}],"_meta":{"c":1}}})",
       nullptr},
      {"commands that are no list", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"available_commands_update","availableCommands":{}}})",
       R"({"sessionId":"s","update":null})"},
      {"mode", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"current_mode_update","currentModeId":"m"}})", nullptr},
      {"config options", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"config_option_update","configOptions":[]}})", nullptr},
      {"config options: a flat select, a grouped one, a toggle, an unknown kind", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"config_option_update","configOptions":[
           {"id":"reasoning_effort","name":"Effort","category":"thought_level","type":"select","currentValue":"low",
            "options":[{"value":"low","name":"Low","description":"d"},{"value":"high","name":"High","_meta":{"m":1}}]},
           {"id":"model","name":"Model","type":"select","currentValue":"a",
            "options":[{"group":"g","name":"G","options":[{"value":"a","name":"A"}]}]},
           {"id":"fast","name":"Fast","type":"boolean","currentValue":false,"_meta":{"k":2}},
           {"id":"x","name":"X","type":"slider","description":"later"}]}})",
       nullptr},
      {"config options that do not decode are skipped", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"config_option_update","configOptions":[
           {"id":"no-name"},7,
           {"id":"e","name":"E","type":"select","currentValue":"a","options":[{"name":"no value"},{"value":"a","name":"A"},
            {"group":"g","options":[]}]}]}})",
       R"({"sessionId":"s","update":{"configOptions":[{"currentValue":"a","id":"e","name":"E",)"
       R"("options":[{"name":"A","value":"a"}],"type":"select"}],"sessionUpdate":"config_option_update"}})"},
      {"config options that are no list", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"config_option_update","configOptions":{}}})",
       R"({"sessionId":"s","update":null})"},
      {"set a config option", Reencode<SetSessionConfigOptionRequest>,
       R"({"sessionId":"s","configId":"reasoning_effort","value":"low"})", nullptr},
      {"config option set, with the full set", Reencode<SetSessionConfigOptionResponse>,
       R"({"configOptions":[{"id":"o","name":"O","type":"select","currentValue":"v","options":[]}]})", nullptr},
      {"config option set, answered with nothing", Reencode<SetSessionConfigOptionResponse>, "null", "{}"},
      {"session info", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"session_info_update","title":"t","updatedAt":"2026-01-01T00:00:00Z"}})",
       nullptr},
      {"usage", Reencode<SessionNotification>,
       R"({"sessionId":"s","update":{"sessionUpdate":"usage_update","used":5,"size":100,"cost":{"amount":0.5,"currency":"USD"}}})",
       nullptr},
      {"negative usage", Reencode<UsageUpdate>, R"({"used":-5,"size":100})",
       R"(error: acp: decode usage update: missing or invalid "used")"},
      {"prompt", Reencode<PromptRequest>,
       R"({"sessionId":"s","prompt":[{"type":"text","text":"a"},{"type":"x"}],"messageId":"m","_meta":{"p":0}})",
       R"({"_meta":{"p":0},"messageId":"m","prompt":[{"text":"a","type":"text"},null],"sessionId":"s"})"},
      {"prompt with a broken block", Reencode<PromptRequest>, R"({"sessionId":"s","prompt":[{"type":"text"}]})",
       R"(error: acp: decode content block: missing or invalid "text")"},
      {"prompt response", Reencode<PromptResponse>,
       R"({"stopReason":"end_turn","usage":{"inputTokens":1,"outputTokens":2,"totalTokens":3,"cachedWriteTokens":4,"thoughtTokens":5}})",
       nullptr},
      {"usage without totals", Reencode<Usage>, R"({"inputTokens":1,"outputTokens":2})",
       R"(error: acp: decode usage: missing or invalid "totalTokens")"},
      {"permission request", Reencode<RequestPermissionRequest>,
       R"({"sessionId":"s","toolCall":{"toolCallId":"t","title":"Edit"},"options":[{"optionId":"o","name":"Allow","kind":"allow_once","_meta":{"y":1}}]})",
       nullptr},
      {"permission request without tool call", Reencode<RequestPermissionRequest>, R"({"sessionId":"s","options":[]})",
       R"(error: acp: decode permission request: missing or invalid "toolCall")"},
      {"permission outcome of unknown kind", Reencode<RequestPermissionResponse>, R"({"outcome":{"outcome":"maybe"}})",
       R"(error: acp: decode permission outcome: missing or invalid "outcome")"},
      {"selected outcome without option", Reencode<RequestPermissionResponse>, R"({"outcome":{"outcome":"selected"}})",
       R"(error: acp: decode permission outcome: missing or invalid "optionId")"},
      {"cancelled outcome", Reencode<RequestPermissionResponse>, R"({"outcome":{"outcome":"cancelled"},"_meta":{"r":1}})",
       nullptr},
  };
  for (const Row& row : rows) {
    // The rows share one assertion, so the name is what identifies a failing record type.
    SCOPED_TRACE(row.name);
    // Running the input through parse and Compact puts it in the same key order and spacing as the
    // result. Without that, a row would fail merely because its keys were written in a readable
    // order.
    const std::string want = row.want != nullptr ? row.want : Compact(Json::parse(row.json));
    // An EXPECT lets the remaining rows run after a mismatch, so one run shows all the records
    // that a codec change affects.
    EXPECT_EQ(row.reencode(row.json), want);
  }
}

// The byte FF cannot occur in valid UTF-8. It is replaced by U+FFFD, whose encoding is EF BF BD,
// so the two input bytes become six: a quote, the letter a, those three bytes and a quote.
// Encoding therefore still yields valid text when a string holds stray bytes.
TEST(CodecTest, CompactReplacesInvalidUtf8) { EXPECT_EQ(Compact(Json("a\xff")), "\"a\xEF\xBF\xBD\""); }

}  // namespace
}  // namespace kavenor::acp
