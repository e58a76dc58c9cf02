/*
 * Turns a generateContent call into one HTTP POST and its JSON answer into typed values.
 * Client::New settles the key and base URL once; GenerateContent then builds the URL, encodes the
 * body, sends it, and either decodes a 2xx answer or turns another status into an error. Encoding
 * goes through a writer, so the order of its calls is the order of fields on the wire. Decoding
 * walks the parsed document and stops at the first field that does not fit, so a caller gets a
 * whole response or an error, not a partial one.
 */
#include "pkg/genai/client.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "pkg/digest/digest.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/process/process.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::genai {
namespace {

// The model name becomes one path segment; anything that could change the
// path or start a query is percent-encoded.
std::string ModelPathSegment(std::string_view model) {
  // The URL already ends in "models/" where this segment is added, so "models/gemini-pro" and
  // "gemini-pro" give the same path. One leading prefix is removed, not repeated ones.
  if (model.starts_with("models/")) model.remove_prefix(std::string_view("models/").size());
  std::string out;
  // Bytes are taken as unsigned, so each one outside the unreserved set gives two hex digits: a
  // slash becomes %2F, and a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : model) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Function calls and their responses share one shape on the wire.
void WriteFunctionObject(jsontext::Writer& w, std::string_view key, const std::string& id, const std::string& name,
                         std::string_view payload_key, const nlohmann::json& payload) {
  w.Key(key);
  w.BeginObject();
  // An empty id is left out, while the name and payload are written even when empty.
  if (!id.empty()) w.StringField("id", id);
  w.StringField("name", name);
  w.Key(payload_key);
  w.Value(jsontext::Json(payload));
  w.EndObject();
}

// Writes one message, for the contents list and the system instruction alike. Each part carries
// the fields that are set, and nothing here limits it to one kind: text together with inline data
// gives one object with both, and a part with nothing set gives {}. The parts array is written
// even when it is empty.
void WriteContent(jsontext::Writer& w, const Content& content) {
  w.BeginObject();
  if (!content.Role.empty()) w.StringField("role", content.Role);
  w.Key("parts");
  w.BeginArray();
  for (const Part& part : content.Parts) {
    w.BeginObject();
    if (!part.Text.empty()) w.StringField("text", part.Text);
    if (part.Thought) w.BoolField("thought", true);
    if (part.InlineData) {
      w.Key("inlineData");
      w.BeginObject();
      w.StringField("mimeType", part.InlineData->MIMEType);
      // JSON strings cannot hold arbitrary bytes, so the data travels as base64; DecodePart
      // reverses this.
      w.StringField("data", digest::Base64Encode(part.InlineData->Data));
      w.EndObject();
    }
    if (part.FileData) {
      w.Key("fileData");
      w.BeginObject();
      w.StringField("mimeType", part.FileData->MIMEType);
      w.StringField("fileUri", part.FileData->FileURI);
      w.EndObject();
    }
    if (part.FunctionCall) {
      WriteFunctionObject(w, "functionCall", part.FunctionCall->ID, part.FunctionCall->Name, "args",
                          part.FunctionCall->Args);
    }
    if (part.FunctionResponse) {
      WriteFunctionObject(w, "functionResponse", part.FunctionResponse->ID, part.FunctionResponse->Name, "response",
                          part.FunctionResponse->Response);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// Has to name each setting that EncodeGenerateContentRequest writes under generationConfig, since
// one missing here would be dropped whenever it is the only one set. Temperature and TopP are
// tested for presence, so an explicit 0 counts as set, whereas 0 for MaxOutputTokens means unset.
bool HasGenerationSettings(const GenerateContentConfig& config) {
  return config.Temperature || config.TopP || config.MaxOutputTokens != 0 || !config.StopSequences.empty();
}

// Reads into 64 bits first, so that 2147483648 is reported as out of range instead of being
// narrowed to a negative count. On failure out keeps its old value.
errors::Status ReadInt32(const jsontext::ObjectReader& reader, std::string_view key, int32_t& out) {
  int64_t value = 0;
  if (auto read = reader.Int64(key, value); !read) return read;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return errors::Fail(errors::Errorf("json: number out of range for field {} of type int32", key));
  }
  out = static_cast<int32_t>(value);
  return {};
}

// Reads an optional nested object; absent or null leaves out unset.
errors::Result<const nlohmann::json*> NestedObject(const jsontext::ObjectReader& reader, std::string_view key) {
  const nlohmann::json* value = reader.Find(key);
  // Callers test twice: the result for a failure, then the pointer for presence. The pointer is
  // borrowed, so it is good only while the parsed document lives.
  if (value == nullptr || value->is_null()) return nullptr;
  if (auto ok = jsontext::ExpectObject(*value, fmt::format("field {}", key)); !ok) return errors::Fail(ok.error());
  return value;
}

// Reads what WriteContent writes for one part. The fields are read independently, so a part that
// holds several kinds keeps them all, and one field of the wrong type fails the part and with it
// the whole response.
errors::Result<Part> DecodePart(const nlohmann::json& value) {
  if (auto ok = jsontext::ExpectObject(value, "field parts"); !ok) return errors::Fail(ok.error());
  Part part;
  jsontext::ObjectReader reader(value);
  if (auto r = reader.String("text", part.Text); !r) return errors::Fail(r.error());
  if (auto r = reader.Bool("thought", part.Thought); !r) return errors::Fail(r.error());
  auto inline_data = NestedObject(reader, "inlineData");
  if (!inline_data) return errors::Fail(inline_data.error());
  if (*inline_data) {
    jsontext::ObjectReader blob(**inline_data);
    std::string encoded;
    Blob data;
    if (auto r = blob.String("mimeType", data.MIMEType); !r) return errors::Fail(r.error());
    if (auto r = blob.String("data", encoded); !r) return errors::Fail(r.error());
    auto decoded = digest::Base64Decode(encoded);
    if (!decoded) return errors::Fail(errors::Wrap(decoded.error(), "decode inlineData"));
    data.Data = std::move(*decoded);
    part.InlineData = std::move(data);
  }
  auto file_data = NestedObject(reader, "fileData");
  if (!file_data) return errors::Fail(file_data.error());
  if (*file_data) {
    jsontext::ObjectReader file(**file_data);
    FileData data;
    if (auto r = file.String("mimeType", data.MIMEType); !r) return errors::Fail(r.error());
    if (auto r = file.String("fileUri", data.FileURI); !r) return errors::Fail(r.error());
    part.FileData = std::move(data);
  }
  // Both keys have the same shape apart from the payload's name, so one loop reads them; the key
  // chooses the payload field and the member to fill.
  for (const char* key : {"functionCall", "functionResponse"}) {
    auto call = NestedObject(reader, key);
    if (!call) return errors::Fail(call.error());
    if (!*call) continue;
    jsontext::ObjectReader fields(**call);
    std::string id, name;
    if (auto r = fields.String("id", id); !r) return errors::Fail(r.error());
    if (auto r = fields.String("name", name); !r) return errors::Fail(r.error());
    const bool is_call = std::string_view(key) == "functionCall";
    const nlohmann::json* payload = fields.Find(is_call ? "args" : "response");
    // A missing or null payload becomes an empty object, so a call without arguments is encoded
    // again as "args":{} rather than null.
    nlohmann::json object = payload != nullptr && !payload->is_null() ? *payload : nlohmann::json::object();
    if (is_call) {
      part.FunctionCall = FunctionCall{std::move(id), std::move(name), std::move(object)};
    } else {
      part.FunctionResponse = FunctionResponse{std::move(id), std::move(name), std::move(object)};
    }
  }
  return part;
}

// Expects an object; its caller gets the value through NestedObject, which has checked that.
errors::Result<Content> DecodeContent(const nlohmann::json& value) {
  Content content;
  jsontext::ObjectReader reader(value);
  if (auto r = reader.String("role", content.Role); !r) return errors::Fail(r.error());
  auto parts = reader.Array("parts", "[]genai.Part");
  if (!parts) return errors::Fail(parts.error());
  // A null pointer inside a successful result means there is no array to read, and the content
  // simply has no parts.
  if (*parts != nullptr) {
    for (const nlohmann::json& item : **parts) {
      auto part = DecodePart(item);
      if (!part) return errors::Fail(part.error());
      content.Parts.push_back(std::move(*part));
    }
  }
  return content;
}

// "Error 429, Message: ..., Status: RESOURCE_EXHAUSTED", from the API's
// error document when there is one, else from the raw body; body has its
// credentials masked already, and the message is cut as every quoted
// answer is.
errors::Error StatusError(int status, std::string_view body, std::chrono::milliseconds retry_after) {
  // The raw body is the default message. It is replaced only when the document has an error object
  // with a non-empty message, so a plain-text answer from a proxy is still quoted.
  std::string message(body);
  std::string status_text;
  if (auto doc = jsontext::Parse(body); doc && doc->is_object()) {
    auto it = doc->find("error");
    if (it != doc->end() && it->is_object()) {
      jsontext::ObjectReader reader(*it);
      std::string api_message;
      if (reader.String("message", api_message) && reader.String("status", status_text)) {
        if (!api_message.empty()) message = std::move(api_message);
      } else {
        // Both fields must be readable for either to count. If the status has the wrong type, the
        // raw body stays as the message and no status is appended.
        status_text.clear();
      }
    }
  }
  // The status text comes from the server just as the message does, so both are cut to an excerpt.
  std::string out = fmt::format("Error {}, Message: {}", status, httpclient::Excerpt(message));
  if (!status_text.empty()) out += ", Status: " + httpclient::Excerpt(status_text);
  // The status and the requested pause are passed as values beside the text, so a caller need not
  // parse the message to decide on a retry.
  return errors::MakeError<httpclient::StatusError>(status, std::move(out), retry_after);
}

}  // namespace

// The contents array is written even when empty, giving {"contents":[]}; the system instruction
// and generation settings appear only when set.
std::string EncodeGenerateContentRequest(const std::vector<Content>& contents,
                                         const std::optional<GenerateContentConfig>& config) {
  jsontext::Writer w(false);
  w.BeginObject();
  w.Key("contents");
  w.BeginArray();
  for (const Content& content : contents) WriteContent(w, content);
  w.EndArray();
  if (config && config->SystemInstruction) {
    w.Key("systemInstruction");
    WriteContent(w, *config->SystemInstruction);
  }
  if (config && HasGenerationSettings(*config)) {
    w.Key("generationConfig");
    w.BeginObject();
    if (config->Temperature) w.FloatField("temperature", static_cast<double>(*config->Temperature));
    if (config->TopP) w.FloatField("topP", static_cast<double>(*config->TopP));
    if (config->MaxOutputTokens != 0) w.IntField("maxOutputTokens", config->MaxOutputTokens);
    if (!config->StopSequences.empty()) {
      w.Key("stopSequences");
      w.Strings(config->StopSequences);
    }
    w.EndObject();
  }
  w.EndObject();
  return w.Take();
}

// Each section is optional, so "{}" decodes to a response with no candidates, feedback or usage.
// The top level must still be an object: "[1]" fails before any field is read.
errors::Result<GenerateContentResponse> DecodeGenerateContentResponse(std::string_view body) {
  auto doc = jsontext::Parse(body);
  if (!doc) return errors::Fail(doc.error());
  if (auto ok = jsontext::ExpectObject(*doc, "generateContent response"); !ok) return errors::Fail(ok.error());
  GenerateContentResponse response;
  jsontext::ObjectReader reader(*doc);

  auto candidates = reader.Array("candidates", "[]genai.Candidate");
  if (!candidates) return errors::Fail(candidates.error());
  if (*candidates != nullptr) {
    for (const nlohmann::json& item : **candidates) {
      if (auto ok = jsontext::ExpectObject(item, "field candidates"); !ok) return errors::Fail(ok.error());
      jsontext::ObjectReader fields(item);
      Candidate candidate;
      if (auto r = fields.String("finishReason", candidate.FinishReason); !r) return errors::Fail(r.error());
      if (auto r = fields.String("finishMessage", candidate.FinishMessage); !r) return errors::Fail(r.error());
      auto content = NestedObject(fields, "content");
      if (!content) return errors::Fail(content.error());
      // Without a content object the candidate keeps Content unset, which callers can tell apart
      // from content that has no parts. The finish reason is kept either way.
      if (*content) {
        auto decoded = DecodeContent(**content);
        if (!decoded) return errors::Fail(decoded.error());
        candidate.Content = std::move(*decoded);
      }
      response.Candidates.push_back(std::move(candidate));
    }
  }

  auto feedback = NestedObject(reader, "promptFeedback");
  if (!feedback) return errors::Fail(feedback.error());
  if (*feedback) {
    jsontext::ObjectReader fields(**feedback);
    PromptFeedback out;
    if (auto r = fields.String("blockReason", out.BlockReason); !r) return errors::Fail(r.error());
    if (auto r = fields.String("blockReasonMessage", out.BlockReasonMessage); !r) return errors::Fail(r.error());
    response.PromptFeedback = std::move(out);
  }

  auto usage = NestedObject(reader, "usageMetadata");
  if (!usage) return errors::Fail(usage.error());
  if (*usage) {
    jsontext::ObjectReader fields(**usage);
    UsageMetadata out;
    // Each key is paired with a pointer to the counter it fills. The braced list needs one common
    // pair type, so a counter added here must have the same integer type as the others.
    for (auto [key, field] : {std::pair{"promptTokenCount", &out.PromptTokenCount},
                              std::pair{"candidatesTokenCount", &out.CandidatesTokenCount},
                              std::pair{"totalTokenCount", &out.TotalTokenCount},
                              std::pair{"cachedContentTokenCount", &out.CachedContentTokenCount}}) {
      if (auto r = ReadInt32(fields, key, *field); !r) return errors::Fail(r.error());
    }
    response.UsageMetadata = out;
  }
  return response;
}

// The context is not used. An empty key counts as not given, at each step from configuration to
// GOOGLE_API_KEY to GEMINI_API_KEY. The environment is read here only, so later changes to it do
// not reach an existing client.
errors::Result<Client> Client::New(const callctx::Context& /*ctx*/, std::optional<ClientConfig> cfg) {
  std::string api_key = cfg ? cfg->APIKey : std::string();
  if (api_key.empty()) api_key = process::Getenv("GOOGLE_API_KEY");
  if (api_key.empty()) api_key = process::Getenv("GEMINI_API_KEY");
  if (api_key.empty()) return errors::Fail(errors::New("api key is required for Google AI backend"));

  // Trimming comes before the test for empty, so a setting of blanks falls through to the next
  // source.
  std::string base_url = cfg ? text::TrimSpace(cfg->HTTPOptions.BaseURL) : std::string();
  if (base_url.empty()) base_url = text::TrimSpace(process::Getenv(kBaseURLVariable));
  if (base_url.empty()) base_url = std::string(kDefaultBaseURL);
  // GenerateContent appends a path that starts with a slash, so slashes left here would be doubled
  // in the URL.
  base_url = httpclient::TrimTrailingSlashes(base_url);
  // A malformed setting is a configuration problem; report it now rather
  // than on the first request.
  if (auto probe = httpclient::NewRequest("POST", base_url); !probe) {
    // The probe is built but not sent, so a well-formed URL of an unreachable host passes here and
    // fails on the first request.
    return errors::Fail(errors::Wrap(probe.error(), "invalid gemini base url"));
  }
  return Client(std::move(api_key), std::move(base_url));
}

errors::Result<GenerateContentResponse> Client::GenerateContent(
    const callctx::Context& ctx, std::string_view model, const std::vector<Content>& contents,
    const std::optional<GenerateContentConfig>& config) const {
  // The method suffix is added after encoding, so its colon stays literal while a colon inside the
  // model name becomes %3A.
  const std::string url = base_url_ + "/v1beta/models/" + ModelPathSegment(model) + ":generateContent";
  auto req = httpclient::NewRequest("POST", url, EncodeGenerateContentRequest(contents, config));
  if (!req) return errors::Fail(errors::Wrap(req.error(), "create gemini request"));
  req->SetHeader("Content-Type", "application/json");
  // Sent as a header, the key stays out of the URL.
  req->SetCredentialHeader("x-goog-api-key", api_key_);

  auto res = http_.Do(ctx, *req);
  if (!res) return errors::Fail(errors::Wrap(res.error(), "send gemini request"));
  // An answer with any status counts as a successful send, so the status has to be checked before
  // the body is decoded as a response.
  if (res->StatusCode < 200 || res->StatusCode > 299) {
    // Masking runs before StatusError parses and quotes the body, because a server may echo the
    // key in its answer. The error is returned without a step prefix, so its text starts with
    // "Error".
    return errors::Fail(
        StatusError(res->StatusCode, httpclient::HideCredentials(ctx, *req, res->Body), httpclient::RetryAfter(*res)));
  }
  auto decoded = DecodeGenerateContentResponse(res->Body);
  if (!decoded) return errors::Fail(errors::Wrap(decoded.error(), "parse gemini response"));
  return decoded;
}

}  // namespace kavenor::genai
