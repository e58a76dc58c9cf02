// Records of the Agent Client Protocol (version 1) as they cross the wire.
// Field names follow the protocol's JSON keys; optional protocol fields are
// std::optional, open-ended values (annotations, tool content, "_meta") stay
// JSON. Unions of the protocol (content blocks, session updates, MCP server
// descriptions, permission outcomes) are records with one optional member per
// variant, of which at most one is set. Encoding and decoding: codec.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavenor::acp {

using Json = nlohmann::json;

inline constexpr int kProtocolVersion = 1;

// Methods the client calls on the agent.
inline constexpr std::string_view kMethodInitialize = "initialize";
inline constexpr std::string_view kMethodAuthenticate = "authenticate";
inline constexpr std::string_view kMethodSessionNew = "session/new";
inline constexpr std::string_view kMethodSessionLoad = "session/load";
inline constexpr std::string_view kMethodSessionResume = "session/resume";
inline constexpr std::string_view kMethodSessionSetModel = "session/set_model";
inline constexpr std::string_view kMethodSessionSetMode = "session/set_mode";
inline constexpr std::string_view kMethodSessionSetConfigOption = "session/set_config_option";
inline constexpr std::string_view kMethodSessionPrompt = "session/prompt";
inline constexpr std::string_view kMethodSessionCancel = "session/cancel";
// Methods the agent calls on the client.
inline constexpr std::string_view kMethodSessionUpdate = "session/update";
inline constexpr std::string_view kMethodRequestPermission = "session/request_permission";
inline constexpr std::string_view kMethodReadTextFile = "fs/read_text_file";
inline constexpr std::string_view kMethodWriteTextFile = "fs/write_text_file";
inline constexpr std::string_view kMethodTerminalCreate = "terminal/create";
inline constexpr std::string_view kMethodTerminalOutput = "terminal/output";
inline constexpr std::string_view kMethodTerminalRelease = "terminal/release";
inline constexpr std::string_view kMethodTerminalWaitForExit = "terminal/wait_for_exit";
inline constexpr std::string_view kMethodTerminalKill = "terminal/kill";
// Sent by either side when it gives up waiting for a request.
inline constexpr std::string_view kMethodCancelRequest = "$/cancel_request";

// --- initialize ---

struct Implementation {
  std::string Name{};
  std::string Version{};
};

struct FileSystemCapability {
  bool ReadTextFile = false;
  bool WriteTextFile = false;
};

struct ClientCapabilities {
  FileSystemCapability Fs{};
  bool Terminal = false;
};

struct InitializeRequest {
  int ProtocolVersion = kProtocolVersion;
  acp::ClientCapabilities ClientCapabilities{};
  std::optional<Implementation> ClientInfo{};
  Json Meta{};  // "_meta"; sent only when an object
};

struct PromptCapabilities {
  bool Image = false;
  bool Audio = false;
  bool EmbeddedContext = false;
};

struct McpCapabilities {
  bool Http = false;
  bool Sse = false;
};

// Each optional capability is present (as its JSON object) when declared.
struct SessionCapabilities {
  std::optional<Json> Resume{};
  std::optional<Json> List{};
  std::optional<Json> Close{};
};

struct AgentCapabilities {
  bool LoadSession = false;
  acp::McpCapabilities McpCapabilities{};
  acp::PromptCapabilities PromptCapabilities{};
  acp::SessionCapabilities SessionCapabilities{};
  Json Meta{};
};

struct InitializeResponse {
  int ProtocolVersion = 0;
  acp::AgentCapabilities AgentCapabilities{};
  std::optional<Implementation> AgentInfo{};
  Json AuthMethods = Json::array();
  Json Meta{};
};

struct AuthenticateRequest {
  std::string MethodId{};
};

// --- sessions ---

struct EnvVariable {
  std::string Name{};
  std::string Value{};
};

struct HttpHeader {
  std::string Name{};
  std::string Value{};
};

struct McpServerStdio {
  std::string Name{};
  std::string Command{};
  std::vector<std::string> Args{};
  std::vector<EnvVariable> Env{};
};

// Used for both the "http" and the "sse" transport.
struct McpServerHttp {
  std::string Name{};
  std::string Url{};
  std::vector<HttpHeader> Headers{};
};

struct McpServer {
  std::optional<McpServerStdio> Stdio{};
  std::optional<McpServerHttp> Http{};
  std::optional<McpServerHttp> Sse{};
};

struct NewSessionRequest {
  std::string Cwd{};
  std::vector<McpServer> McpServers{};  // always sent, possibly empty
  Json Meta{};
};

// "mcpServers" is left out when empty.
struct ResumeSessionRequest {
  std::string SessionId{};
  std::string Cwd{};
  std::vector<McpServer> McpServers{};
  Json Meta{};
};

struct LoadSessionRequest {
  std::string SessionId{};
  std::string Cwd{};
  std::vector<McpServer> McpServers{};  // always sent, possibly empty
  Json Meta{};
};

struct ModelInfo {
  std::string ModelId{};
  std::string Name{};
  std::optional<std::string> Description{};
};

struct SessionModelState {
  std::string CurrentModelId{};
  std::vector<ModelInfo> AvailableModels{};
};

struct SessionMode {
  std::string Id{};
  std::string Name{};
  std::optional<std::string> Description{};
};

struct SessionModeState {
  std::string CurrentModeId{};
  std::vector<SessionMode> AvailableModes{};
};

// One value a select option offers.
struct SessionConfigSelectOption {
  std::string Value{};
  std::string Name{};
  std::optional<std::string> Description{};
  Json Meta{};
};

// Values a select option offers under one header.
struct SessionConfigSelectGroup {
  std::string Group{};
  std::string Name{};
  std::vector<SessionConfigSelectOption> Options{};
  Json Meta{};
};

// One configuration option of a session: a select ("select"), whose values
// are listed flat or in groups, or an on/off toggle ("boolean"). Options of
// other types keep their id, name and type. Values and groups that do not
// decode are skipped, as are options without an id or a name.
struct SessionConfigOption {
  std::string Id{};
  std::string Name{};
  std::optional<std::string> Description{};
  std::optional<std::string> Category{};  // "mode", "model", "thought_level", ...
  std::string Type{};
  std::optional<std::string> CurrentValue{};  // the value id of a select
  std::optional<bool> CurrentBoolean{};       // the state of a toggle
  std::vector<SessionConfigSelectOption> Options{};
  std::vector<SessionConfigSelectGroup> Groups{};
  Json Meta{};
};

struct NewSessionResponse {
  std::string SessionId{};
  std::optional<SessionModelState> Models{};
  std::optional<SessionModeState> Modes{};
  std::optional<std::vector<SessionConfigOption>> ConfigOptions{};
  Json Meta{};
};

// The answer to "session/resume" and "session/load".
struct ResumeSessionResponse {
  std::optional<SessionModelState> Models{};
  std::optional<SessionModeState> Modes{};
  std::optional<std::vector<SessionConfigOption>> ConfigOptions{};
  Json Meta{};
};
using LoadSessionResponse = ResumeSessionResponse;

struct SetSessionModelRequest {
  std::string SessionId{};
  std::string ModelId{};
};

struct SetSessionModeRequest {
  std::string SessionId{};
  std::string ModeId{};
};

// Sets a select option to one of its value ids.
struct SetSessionConfigOptionRequest {
  std::string SessionId{};
  std::string ConfigId{};
  std::string Value{};
};

// Agents answer with the full set of options; some answer with nothing.
struct SetSessionConfigOptionResponse {
  std::optional<std::vector<SessionConfigOption>> ConfigOptions{};
  Json Meta{};
};

// --- content ---

struct TextContent {
  std::string Text{};
  Json Annotations{};
  Json Meta{};
};

struct ImageContent {
  std::string Data{};  // Base64
  std::string MimeType{};
  std::optional<std::string> Uri{};
  Json Annotations{};
  Json Meta{};
};

struct AudioContent {
  std::string Data{};  // Base64
  std::string MimeType{};
  Json Annotations{};
  Json Meta{};
};

struct ResourceLink {
  std::string Uri{};
  std::string Name{};
  std::optional<std::string> MimeType{};
  std::optional<std::string> Title{};
  std::optional<std::string> Description{};
  std::optional<int64_t> Size{};
  Json Annotations{};
  Json Meta{};
};

struct TextResourceContents {
  std::string Uri{};
  std::optional<std::string> MimeType{};
  std::string Text{};
};

struct BlobResourceContents {
  std::string Uri{};
  std::optional<std::string> MimeType{};
  std::string Blob{};  // Base64
};

struct EmbeddedResourceResource {
  std::optional<TextResourceContents> TextResource{};
  std::optional<BlobResourceContents> BlobResource{};
};

struct EmbeddedResource {
  EmbeddedResourceResource Resource{};
  Json Annotations{};
  Json Meta{};
};

// One content block; no member set means a block of an unknown type.
struct ContentBlock {
  std::optional<TextContent> Text{};
  std::optional<ImageContent> Image{};
  std::optional<AudioContent> Audio{};
  std::optional<acp::ResourceLink> ResourceLink{};
  std::optional<EmbeddedResource> Resource{};

  static ContentBlock FromText(std::string text);
};

// --- session updates ---

struct ContentChunk {
  ContentBlock Content{};
  std::optional<std::string> MessageId{};
  Json Meta{};
};

struct ToolCall {
  std::string ToolCallId{};
  std::string Title{};
  std::string Kind{};
  std::string Status{};
  Json Content{};    // list of tool call contents, as received
  Json Locations{};  // list of locations, as received
  Json RawInput{};   // null when absent
  Json RawOutput{};
  Json Meta{};
};

struct ToolCallUpdate {
  std::string ToolCallId{};
  std::optional<std::string> Title{};
  std::optional<std::string> Kind{};
  std::optional<std::string> Status{};
  Json Content{};
  Json Locations{};
  Json RawInput{};
  Json RawOutput{};
  Json Meta{};
};

struct PlanEntry {
  std::string Content{};
  std::string Priority{};
  std::string Status{};
  Json Meta{};
};

struct Plan {
  std::vector<PlanEntry> Entries{};
  Json Meta{};
};

struct AvailableCommandsUpdate {
  Json AvailableCommands = Json::array();
  Json Meta{};
};

struct CurrentModeUpdate {
  std::string CurrentModeId{};
  Json Meta{};
};

struct ConfigOptionUpdate {
  std::vector<SessionConfigOption> ConfigOptions{};
  Json Meta{};
};

struct SessionInfoUpdate {
  std::optional<std::string> Title{};
  std::optional<std::string> UpdatedAt{};
  Json Meta{};
};

struct UsageUpdate {
  uint64_t Used = 0;
  uint64_t Size = 0;
  Json Cost{};
  Json Meta{};
};

// One session update. No member set: a kind this library does not know, or
// one whose fields did not decode (the notification's raw params keep it).
struct SessionUpdate {
  std::optional<ContentChunk> UserMessageChunk{};
  std::optional<ContentChunk> AgentMessageChunk{};
  std::optional<ContentChunk> AgentThoughtChunk{};
  std::optional<acp::ToolCall> ToolCall{};
  std::optional<acp::ToolCallUpdate> ToolCallUpdate{};
  std::optional<acp::Plan> Plan{};
  std::optional<acp::AvailableCommandsUpdate> AvailableCommandsUpdate{};
  std::optional<acp::CurrentModeUpdate> CurrentModeUpdate{};
  std::optional<acp::ConfigOptionUpdate> ConfigOptionUpdate{};
  std::optional<acp::SessionInfoUpdate> SessionInfoUpdate{};
  std::optional<acp::UsageUpdate> UsageUpdate{};
};

struct SessionNotification {
  std::string SessionId{};
  SessionUpdate Update{};
  Json Meta{};
};

// --- prompts ---

struct PromptRequest {
  std::string SessionId{};
  std::vector<ContentBlock> Prompt{};
  std::optional<std::string> MessageId{};
  Json Meta{};
};

struct Usage {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
  std::optional<int64_t> CachedReadTokens{};
  std::optional<int64_t> CachedWriteTokens{};
  std::optional<int64_t> ThoughtTokens{};
};

struct PromptResponse {
  std::string StopReason{};
  std::optional<acp::Usage> Usage{};
  Json Meta{};
};

// --- permissions ---

struct PermissionOption {
  std::string OptionId{};
  std::string Name{};
  std::string Kind{};  // "allow_once", "allow_always", "reject_once", "reject_always"
  Json Meta{};
};

struct RequestPermissionRequest {
  std::string SessionId{};
  acp::ToolCallUpdate ToolCall{};
  std::vector<PermissionOption> Options{};
  Json Meta{};
};

struct SelectedPermissionOutcome {
  std::string OptionId{};
};

struct CancelledPermissionOutcome {};

struct RequestPermissionOutcome {
  std::optional<SelectedPermissionOutcome> Selected{};
  std::optional<CancelledPermissionOutcome> Cancelled{};
};

struct RequestPermissionResponse {
  RequestPermissionOutcome Outcome{};
  Json Meta{};
};

}  // namespace kavenor::acp
