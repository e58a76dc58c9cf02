/*
 * Sends a model request to an OpenAI-style chat completions endpoint and turns the answer into the
 * agent framework's response. Each GenerateContent call copies the model's settings and HTTP
 * client into an Exchange, whose Generate builds the chat request, marshals it to JSON, posts it,
 * checks the status and parses the body, in that order. The first step that fails ends the run,
 * and its error goes out through the stream. A refusal, a filtered answer or an empty list of
 * choices is instead a normal response with its error fields set.
 */
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/process/process.hpp"
#include "pkg/runtime/hostedagent/hostedagent.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::hostedagent {
namespace {

constexpr std::chrono::seconds kOpenAITimeout{30};

struct OpenAIMessage {
  std::string Role;
  std::string Content;
};

// Zero numbers and an empty Stop stand for "not set": MarshalChatRequest leaves those members out
// of the JSON.
struct OpenAIChatRequest {
  std::string Model;
  std::vector<OpenAIMessage> Messages;
  double Temperature = 0;
  double TopP = 0;
  int32_t MaxTokens = 0;
  std::vector<std::string> Stop;
};

// Trims and lowercases before comparing, so " Model " becomes "assistant". An unknown or empty
// role falls back to "user" and is not an error.
std::string OpenAIRole(std::string_view role) {
  std::string normalized = text::ToLower(text::TrimSpace(role));
  if (normalized == "system") return "system";
  if (normalized == "assistant" || normalized == "model") return "assistant";
  return "user";
}

// Joins the parts with nothing between them: "Hel" and "lo" give "Hello".
std::string ConcatenatedText(const genai::Content& content) {
  std::string out;
  for (const genai::Part& part : content.Parts) out += part.Text;
  return out;
}

bool IsBlank(std::string_view s) { return text::TrimSpaceView(s).empty(); }

// The system instruction comes first, then the contents in their given order. Blank texts are
// dropped, but a text that is kept goes out untrimmed, so the result can be empty even when the
// request has contents.
std::vector<OpenAIMessage> OpenAIMessagesFromRequest(const agentfw::LLMRequest& req) {
  std::vector<OpenAIMessage> messages;
  if (req.Config && req.Config->SystemInstruction) {
    std::string system_text = ConcatenatedText(*req.Config->SystemInstruction);
    if (!IsBlank(system_text)) messages.push_back({"system", std::move(system_text)});
  }
  for (const genai::Content& content : req.Contents) {
    std::string message_text = ConcatenatedText(content);
    if (IsBlank(message_text)) continue;
    messages.push_back({OpenAIRole(content.Role), std::move(message_text)});
  }
  return messages;
}

errors::Result<OpenAIChatRequest> BuildChatRequest(const std::string& model_name, const agentfw::LLMRequest& req) {
  OpenAIChatRequest chat;
  chat.Messages = OpenAIMessagesFromRequest(req);
  // Checked after the blank texts are gone, so a request holding only whitespace fails here,
  // before anything is sent.
  if (chat.Messages.empty()) return errors::Fail(errors::New("openai request missing content"));
  chat.Model = model_name;
  if (req.Config) {
    if (req.Config->Temperature) chat.Temperature = static_cast<double>(*req.Config->Temperature);
    if (req.Config->TopP) chat.TopP = static_cast<double>(*req.Config->TopP);
    // A limit of zero or less leaves MaxTokens at 0, which keeps the member out of the JSON.
    if (req.Config->MaxOutputTokens > 0) chat.MaxTokens = req.Config->MaxOutputTokens;
    chat.Stop = req.Config->StopSequences;
  }
  return chat;
}

errors::Result<std::string> MarshalChatRequest(const OpenAIChatRequest& chat) {
  // JSON has no notation for NaN or infinity. The tests against 0 further down would not hold them
  // back, since NaN != 0 is true, so both values are checked before writing starts.
  for (double value : {chat.Temperature, chat.TopP}) {
    if (auto finite = jsontext::CheckFinite(value); !finite) return errors::Fail(finite.error());
  }
  jsontext::Writer w(false);
  w.BeginObject();
  w.StringField("model", chat.Model);
  w.Key("messages");
  w.BeginArray();
  for (const OpenAIMessage& message : chat.Messages) {
    w.BeginObject();
    w.StringField("role", message.Role);
    w.StringField("content", message.Content);
    w.EndObject();
  }
  w.EndArray();
  if (chat.Temperature != 0) w.FloatField("temperature", chat.Temperature);
  if (chat.TopP != 0) w.FloatField("top_p", chat.TopP);
  if (chat.MaxTokens != 0) w.IntField("max_tokens", chat.MaxTokens);
  if (!chat.Stop.empty()) {
    w.Key("stop");
    w.Strings(chat.Stop);
  }
  w.EndObject();
  return w.Take();
}

// A member that only explains the answer: read when it is text, and never
// a reason to refuse an answer that is otherwise whole.
std::string OptionalText(const jsontext::ObjectReader& fields, std::string_view key) {
  const nlohmann::json* value = fields.Find(key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Only the first choice matters: its message content, or why there is
// none (a refusal, the content filter); the rest of the document is not
// looked at. A refusal or filtered answer, and an answer without any
// choice, come back as the provider's error on the response.
errors::Result<agentfw::LLMResponse> ParseChatResponse(std::string_view body) {
  // Gives errors about the document's structure a common context. The missing content error at the
  // end is returned without it.
  auto fail = [](const errors::Error& err) { return errors::Fail(errors::Wrap(err, "parse openai response")); };
  auto doc = jsontext::Parse(body);
  if (!doc) return fail(doc.error());
  if (auto ok = jsontext::ExpectObject(*doc, "openai response"); !ok) return fail(ok.error());
  auto choices_array = jsontext::ObjectReader(*doc).Array("choices", "[]openai.Choice");
  if (!choices_array) return fail(choices_array.error());
  const nlohmann::json* choices = *choices_array;

  agentfw::LLMResponse response;
  response.TurnComplete = true;
  // The null test has to come before empty(), which dereferences the pointer. Only ErrorMessage is
  // set in this case; ErrorCode stays empty.
  if (choices == nullptr || choices->empty()) {
    response.ErrorMessage = "openai response has no choices";
    return response;
  }
  const nlohmann::json& first = choices->front();
  if (auto ok = jsontext::ExpectObject(first, "field choices"); !ok) return fail(ok.error());
  const jsontext::ObjectReader choice(first);
  response.FinishReason = OptionalText(choice, "finish_reason");
  std::string content;
  std::string refusal;
  // Without a message both strings stay empty, and the finish reason decides the outcome:
  // "content_filter" still gives a response, any other reason ends in the missing content error.
  if (const nlohmann::json* message = choice.Find("message"); message != nullptr) {
    if (auto ok = jsontext::ExpectObject(*message, "field message"); !ok) return fail(ok.error());
    const jsontext::ObjectReader fields(*message);
    if (auto read = fields.String("content", content); !read) return fail(read.error());
    refusal = OptionalText(fields, "refusal");
  }
  // A refusal text wins over the finish reason: with both a refusal and "content_filter",
  // ErrorCode is "refusal".
  if (!IsBlank(refusal)) {
    response.ErrorCode = "refusal";
    response.ErrorMessage = std::move(refusal);
  } else if (response.FinishReason == "content_filter") {
    response.ErrorCode = "content_filter";
  }
  // Text is kept even when an error code is set, so an answer cut off by the filter carries both.
  // Blank content fails only when no code explains it: "stop" with "  " is an error,
  // "content_filter" with "" is a response.
  if (!IsBlank(content)) {
    response.Content = genai::NewContentFromText(std::move(content), genai::kRoleModel);
  } else if (response.ErrorCode.empty()) {
    return errors::Fail(errors::New("openai response missing content"));
  }
  return response;
}

// Read once for each NewOpenAIModel call, so a later change of the variable does not reach
// existing models. Trailing slashes are cut because GenerateContent appends
// "/v1/chat/completions", and for the same reason the base must not end in "/v1" itself.
std::string OpenAIBaseURL() {
  std::string base = text::TrimSpace(process::Getenv(kOpenAIBaseURLVariable));
  if (base.empty()) base = std::string(kDefaultOpenAIBaseURL);
  return httpclient::TrimTrailingSlashes(base);
}

// Holds its own copies of what a request needs, so the stream's function does not refer back to
// the OpenAIModel. It is filled by position, and the first three fields are all strings: changing
// their order would compile and mix up key and URL.
struct Exchange {
  std::string name;
  std::string api_key;
  std::string url;
  httpclient::Client client;

  errors::Result<agentfw::LLMResponse> Generate(const callctx::Context& ctx, const agentfw::LLMRequest& req) const {
    auto chat = BuildChatRequest(name, req);
    if (!chat) return errors::Fail(chat.error());
    auto body = MarshalChatRequest(*chat);
    if (!body) return errors::Fail(errors::Wrap(body.error(), "marshal openai request"));
    auto http_req = httpclient::NewRequest("POST", url, std::move(*body));
    if (!http_req) return errors::Fail(errors::Wrap(http_req.error(), "create openai request"));
    http_req->SetHeader("Authorization", "Bearer " + api_key);
    http_req->SetHeader("Content-Type", "application/json");

    auto res = client.Do(ctx, *http_req);
    if (!res) {
      // The one Do call covers both sending and reading. Only a TransportError that reports
      // DuringBody is named a read failure; every other error counts as a send failure.
      const auto* transport = errors::As<httpclient::TransportError>(res.error());
      const bool reading = transport != nullptr && transport->DuringBody();
      return errors::Fail(errors::Wrap(res.error(), reading ? "read openai response" : "send openai request"));
    }
    // Both ends are included: 299 goes on to the parser, 300 becomes a StatusError.
    if (res->StatusCode < 200 || res->StatusCode > 299) {
      // The status code stays out of the text, which reads as the
      // provider's answer alone; it travels in the error for callers that
      // must tell a rejected request from a passing failure.
      return errors::Fail(errors::MakeError<httpclient::StatusError>(
          res->StatusCode,
          fmt::format("openai request failed: {}", httpclient::QuotedAnswer(ctx, *http_req, res->Body)),
          httpclient::RetryAfter(*res)));
    }
    return ParseChatResponse(res->Body);
  }
};

}  // namespace

OpenAIModel::OpenAIModel(std::string name, std::string api_key, std::string base_url)
    : name_(std::move(name)),
      api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      client_(httpclient::Options{.Timeout = kOpenAITimeout}) {}

// Answers arrive whole, whatever the stream flag says. The function given to the stream captures
// ctx and req by value, as the caller's references may end before it runs. Each run of it posts
// the request again.
agentfw::ResponseStream OpenAIModel::GenerateContent(const callctx::Context& ctx, const agentfw::LLMRequest& req,
                                                     bool /*stream*/) {
  Exchange exchange{name_, api_key_, base_url_ + "/v1/chat/completions", client_};
  return agentfw::ResponseStream(
      [exchange = std::move(exchange), ctx, req](const agentfw::ResponseStream::Yield& yield) {
        auto response = exchange.Generate(ctx, req);
        if (!response) {
          yield(nullptr, response.error());
          return;
        }
        // A run yields once, with either a response and an empty error or a null response and the
        // error.
        yield(std::make_shared<const agentfw::LLMResponse>(std::move(*response)), errors::Error());
      });
}

// Refuses an empty or whitespace-only key or model before the base URL is looked up.
errors::Result<std::shared_ptr<OpenAIModel>> NewOpenAIModel(std::string api_key, std::string model) {
  if (IsBlank(api_key)) return errors::Fail(errors::New("api_key is required for openai provider"));
  if (IsBlank(model)) return errors::Fail(errors::New("model is required for openai provider"));
  // A key read from a file often ends in a line feed, which no header may
  // carry.
  return std::shared_ptr<OpenAIModel>(new OpenAIModel(std::move(model), text::TrimSpace(api_key), OpenAIBaseURL()));
}

}  // namespace kavenor::hostedagent
