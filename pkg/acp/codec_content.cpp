// Content blocks: text, image, audio, resource links and embedded resources.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using namespace detail;  // the shared field readers and writers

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

// Names the record in errors, for the block and its alternatives alike: a text block without its
// text gives acp: decode content block: missing or invalid "text".
constexpr std::string_view kRecord = "content block";

// Serves both directions, so a new kind needs an entry here plus its own FromJson and ToJson.
// Order matters when several members are set: only the first one listed is written.
const auto kContentTypes = std::tuple{
    Alternative{"text", &ContentBlock::Text},
    Alternative{"image", &ContentBlock::Image},
    Alternative{"audio", &ContentBlock::Audio},
    Alternative{"resource_link", &ContentBlock::ResourceLink},
    Alternative{"resource", &ContentBlock::Resource},
};

constexpr auto kTextContent =
    Describe(kRecord, Field{"text", &TextContent::Text, Presence::kRequired},
             Field{"annotations", &TextContent::Annotations}, Field{kMetaKey, &TextContent::Meta});

// With no field marked required, a block of just {"type": "image"} still decodes.
constexpr auto kImageContent =
    Describe(kRecord, Field{"data", &ImageContent::Data}, Field{"mimeType", &ImageContent::MimeType},
             Field{"uri", &ImageContent::Uri}, Field{"annotations", &ImageContent::Annotations},
             Field{kMetaKey, &ImageContent::Meta});

constexpr auto kAudioContent =
    Describe(kRecord, Field{"data", &AudioContent::Data}, Field{"mimeType", &AudioContent::MimeType},
             Field{"annotations", &AudioContent::Annotations}, Field{kMetaKey, &AudioContent::Meta});

constexpr auto kResourceLink =
    Describe(kRecord, Field{"uri", &ResourceLink::Uri}, Field{"name", &ResourceLink::Name},
             Field{"mimeType", &ResourceLink::MimeType}, Field{"title", &ResourceLink::Title},
             Field{"description", &ResourceLink::Description}, Field{"size", &ResourceLink::Size},
             Field{"annotations", &ResourceLink::Annotations}, Field{kMetaKey, &ResourceLink::Meta});

constexpr auto kTextResourceContents =
    Describe("embedded resource", Field{"uri", &TextResourceContents::Uri},
             Field{"mimeType", &TextResourceContents::MimeType}, Field{"text", &TextResourceContents::Text});

constexpr auto kBlobResourceContents =
    Describe("embedded resource", Field{"uri", &BlobResourceContents::Uri},
             Field{"mimeType", &BlobResourceContents::MimeType}, Field{"blob", &BlobResourceContents::Blob});

}  // namespace

static errors::Status FromJson(const Json& j, TextContent& out) { return ReadRecord(kTextContent, j, out); }
static Json ToJson(const TextContent& v) { return WriteRecord(kTextContent, v); }

static errors::Status FromJson(const Json& j, ImageContent& out) { return ReadRecord(kImageContent, j, out); }
static Json ToJson(const ImageContent& v) { return WriteRecord(kImageContent, v); }

static errors::Status FromJson(const Json& j, AudioContent& out) { return ReadRecord(kAudioContent, j, out); }
static Json ToJson(const AudioContent& v) { return WriteRecord(kAudioContent, v); }

static errors::Status FromJson(const Json& j, ResourceLink& out) { return ReadRecord(kResourceLink, j, out); }
static Json ToJson(const ResourceLink& v) { return WriteRecord(kResourceLink, v); }

// The embedded contents are text when they carry "text", a blob when they
// carry "blob", and neither otherwise.
static errors::Status FromJson(const Json& j, EmbeddedResource& out) {
  FieldReader r(j, kRecord);
  if (const Json* resource = r.Find("resource")) {
    // This reader is only used to look for keys and its Done is not asked, so a "resource" that is
    // not an object is no error: both lookups give null and neither member is set.
    FieldReader contents(*resource, "embedded resource");
    // Presence decides, not type, and text is tried first: with both keys the contents are text,
    // but {"text": null, "blob": "x"} is a blob, since Find treats null as absent.
    if (contents.Find("text") != nullptr) {
      // The status of the read below can be dropped: a key was found, so the resource is an
      // object, and the table requires no field. The blob branch relies on the same.
      TextResourceContents text;
      (void)ReadRecord(kTextResourceContents, *resource, text);
      out.Resource.TextResource = std::move(text);
    } else if (contents.Find("blob") != nullptr) {
      BlobResourceContents blob;
      (void)ReadRecord(kBlobResourceContents, *resource, blob);
      out.Resource.BlobResource = std::move(blob);
    }
  }
  r.Raw("annotations", out.Annotations);
  r.Meta(out.Meta);
  return r.Done();
}

static Json ToJson(const EmbeddedResource& v) {
  // Starts as an empty object so that "resource" is written as {} when neither member is set.
  Json resource = Json::object();
  if (v.Resource.TextResource) {
    resource = WriteRecord(kTextResourceContents, *v.Resource.TextResource);
  } else if (v.Resource.BlobResource) {
    resource = WriteRecord(kBlobResourceContents, *v.Resource.BlobResource);
  }
  // The double braces make an object with one key, as nlohmann turns a list of pairs that start
  // with a string into an object.
  Json j{{"resource", resource}};
  PutRaw(j, "annotations", v.Annotations);
  return WithMeta(std::move(j), v.Meta);
}

ContentBlock ContentBlock::FromText(std::string text) {
  ContentBlock block;
  block.Text = TextContent{std::move(text)};
  return block;
}

// A block with no member set becomes JSON null, so one read with an unknown type is not written
// back as it came.
Json ToJson(const ContentBlock& v) { return WriteTagged(v, "type", kContentTypes); }

errors::Status FromJson(const Json& j, ContentBlock& out) {
  FieldReader r(j, kRecord);
  std::string type;
  r.RequiredString("type", type);
  // Returning here reports a missing "type" as an error; passed on, the empty string would match
  // no tag and read as an unknown kind.
  if (auto status = r.Done(); !status) return status;
  // An unknown tag such as "video" succeeds and sets nothing, while a known tag whose fields fail
  // returns that error. Members already set in out are not cleared, so callers should pass a fresh
  // block.
  return ReadTagged(j, type, out, BadAlternative::kFails, kContentTypes);
}

}  // namespace kavenor::acp
