// Content blocks: text, image, audio, resource links and embedded resources.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using detail::Alternative;
using detail::FieldReader;
using detail::PutOptional;
using detail::PutRaw;
using detail::WithMeta;

// The alternatives of a content block, read with the block's "type" already
// known. Only text has a required field.
static errors::Status FromJson(const Json& j, TextContent& out);
static errors::Status FromJson(const Json& j, ImageContent& out);
static errors::Status FromJson(const Json& j, AudioContent& out);
static errors::Status FromJson(const Json& j, ResourceLink& out);
static errors::Status FromJson(const Json& j, EmbeddedResource& out);
static Json ToJson(const TextContent& v);
static Json ToJson(const ImageContent& v);
static Json ToJson(const AudioContent& v);
static Json ToJson(const ResourceLink& v);
static Json ToJson(const EmbeddedResource& v);

namespace {

constexpr std::string_view kRecord = "content block";

const auto kContentTypes = std::tuple{
    Alternative{"text", &ContentBlock::Text},
    Alternative{"image", &ContentBlock::Image},
    Alternative{"audio", &ContentBlock::Audio},
    Alternative{"resource_link", &ContentBlock::ResourceLink},
    Alternative{"resource", &ContentBlock::Resource},
};

// Annotations and "_meta", which every alternative carries.
template <class T>
Json WithAnnotations(Json j, const T& v) {
  PutRaw(j, "annotations", v.Annotations);
  return WithMeta(std::move(j), v.Meta);
}

template <class T>
errors::Status ReadAnnotations(FieldReader& r, T& out) {
  r.Raw("annotations", out.Annotations);
  r.Meta(out.Meta);
  return r.Done();
}

}  // namespace

static errors::Status FromJson(const Json& j, TextContent& out) {
  FieldReader r(j, kRecord);
  r.RequiredString("text", out.Text);
  return ReadAnnotations(r, out);
}

static errors::Status FromJson(const Json& j, ImageContent& out) {
  FieldReader r(j, kRecord);
  r.String("data", out.Data);
  r.String("mimeType", out.MimeType);
  r.String("uri", out.Uri);
  return ReadAnnotations(r, out);
}

static errors::Status FromJson(const Json& j, AudioContent& out) {
  FieldReader r(j, kRecord);
  r.String("data", out.Data);
  r.String("mimeType", out.MimeType);
  return ReadAnnotations(r, out);
}

static errors::Status FromJson(const Json& j, ResourceLink& out) {
  FieldReader r(j, kRecord);
  r.String("uri", out.Uri);
  r.String("name", out.Name);
  r.String("mimeType", out.MimeType);
  r.String("title", out.Title);
  r.String("description", out.Description);
  r.Int("size", out.Size);
  return ReadAnnotations(r, out);
}

static errors::Status FromJson(const Json& j, EmbeddedResource& out) {
  FieldReader r(j, kRecord);
  if (const Json* resource = r.Find("resource")) {
    FieldReader contents(*resource, "embedded resource");
    if (contents.Find("text") != nullptr) {
      TextResourceContents text;
      contents.String("uri", text.Uri);
      contents.String("mimeType", text.MimeType);
      contents.String("text", text.Text);
      out.Resource.TextResource = std::move(text);
    } else if (contents.Find("blob") != nullptr) {
      BlobResourceContents blob;
      contents.String("uri", blob.Uri);
      contents.String("mimeType", blob.MimeType);
      contents.String("blob", blob.Blob);
      out.Resource.BlobResource = std::move(blob);
    }
  }
  return ReadAnnotations(r, out);
}

static Json ToJson(const TextContent& v) { return WithAnnotations(Json{{"text", v.Text}}, v); }

static Json ToJson(const ImageContent& v) {
  Json j{{"data", v.Data}, {"mimeType", v.MimeType}};
  PutOptional(j, "uri", v.Uri);
  return WithAnnotations(std::move(j), v);
}

static Json ToJson(const AudioContent& v) {
  return WithAnnotations(Json{{"data", v.Data}, {"mimeType", v.MimeType}}, v);
}

static Json ToJson(const ResourceLink& v) {
  Json j{{"uri", v.Uri}, {"name", v.Name}};
  PutOptional(j, "mimeType", v.MimeType);
  PutOptional(j, "title", v.Title);
  PutOptional(j, "description", v.Description);
  PutOptional(j, "size", v.Size);
  return WithAnnotations(std::move(j), v);
}

static Json ToJson(const EmbeddedResource& v) {
  Json resource = Json::object();
  if (const auto& text = v.Resource.TextResource) {
    resource = Json{{"uri", text->Uri}, {"text", text->Text}};
    PutOptional(resource, "mimeType", text->MimeType);
  } else if (const auto& blob = v.Resource.BlobResource) {
    resource = Json{{"uri", blob->Uri}, {"blob", blob->Blob}};
    PutOptional(resource, "mimeType", blob->MimeType);
  }
  return WithAnnotations(Json{{"resource", resource}}, v);
}

ContentBlock ContentBlock::FromText(std::string text) {
  ContentBlock block;
  block.Text = TextContent{std::move(text)};
  return block;
}

Json ToJson(const ContentBlock& v) { return detail::WriteTagged(v, "type", kContentTypes); }

errors::Status FromJson(const Json& j, ContentBlock& out) {
  FieldReader r(j, kRecord);
  std::string type;
  r.RequiredString("type", type);
  if (auto status = r.Done(); !status) return status;
  return detail::ReadTagged(j, type, out, detail::BadAlternative::kFails, kContentTypes);
}

}  // namespace kavenor::acp
