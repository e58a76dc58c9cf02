/*
 * Speaks the Azure DevOps REST API for one pull request. newGitClient comes first: it checks the
 * context, builds the base URL and headers, settles where the git area is served and stores the
 * pull request's URL. The thread, comment and status operations append their path to that URL and
 * send the stored headers, so they look nothing up again. Answers are decoded by the detail
 * functions, which work on plain text without a request. The identity lookup is the exception on
 * both counts: it uses the collection URL and reports failure inside its result.
 */
#include "internal/platform/azure/api.hpp"

#include <fmt/format.h>

#include "pkg/digest/digest.hpp"
#include "pkg/runtime/appconfig/weak_parse.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::azure {
namespace {

// Appends the query with a bare "?", so url must not carry a query already: ".../threads" with
// "7.1" becomes ".../threads?api-version=7.1".
std::string withVersion(std::string_view url, std::string_view version) {
  return fmt::format("{}?api-version={}", url, httpclient::QueryEscape(version));
}

// Where the organisation serves its git area. Azure DevOps Server answers
// 404 (or names no location) and serves it at the collection URL. The
// token goes wherever the answer points, so a location on another scheme,
// host or port than the collection's is not followed.
errors::Result<std::string> gitAreaURL(const callctx::Context& ctx, const Connection& connection,
                                       const WarningSink& warn) {
  const std::string url =
      withVersion(fmt::format("{}/_apis/resourceAreas/{}", connection.base_url, kGitAreaID), kPreviewAPIVersion);
  // The null client matches the caller's own, as newGitClient asks for the location only when it
  // was given none.
  errors::Result<httpclient::Response> answer = platformapi::Get(ctx, nullptr, url, connection.headers);
  if (!answer) {
    const auto* refused = errors::As<platformapi::APIError>(answer.error());
    // Only a 404 means "no such area here". Other failures, such as a refused token, end the
    // client's creation instead of falling back to the collection URL.
    if (refused && refused->StatusCode() == 404) return connection.base_url;
    return errors::Fail(answer.error());
  }
  const std::string location = detail::GitAreaLocation(answer->Body);
  if (location.empty()) return connection.base_url;
  // This check must come before the location is returned, because every later request built on it
  // carries the Authorization header.
  if (!httpclient::SameOrigin(connection.base_url, location)) {
    // The sink may be empty, and calling an empty std::function throws.
    if (warn) {
      warn(fmt::format("warning: Azure DevOps named {} as the place of its git area, which is not on the host of {}; "
                       "using {}",
                       text::Quote(httpclient::RedactedURL(location)), httpclient::RedactedURL(connection.base_url),
                       httpclient::RedactedURL(connection.base_url)));
    }
    return connection.base_url;
  }
  return location;
}

// A missing key, a string such as "5" or a fraction such as 5.0 gives 0, which PostedThread and
// PostedComment read as "no id".
int64_t integerOr0(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Only a JSON true counts; the text "true" or the number 1 does not.
bool isTrue(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

PostedComment decodeComment(const nlohmann::json& comment) {
  PostedComment posted{.ID = integerOr0(comment, "id"), .Deleted = isTrue(comment, "isDeleted")};
  if (auto content = comment.find("content"); content != comment.end() && content->is_string()) {
    // HasContent keeps a comment with empty text apart from one whose content is missing or not a
    // string; Content is empty in both cases.
    posted.Content = content->get<std::string>();
    posted.HasContent = true;
  }
  if (auto author = comment.find("author"); author != comment.end() && author->is_object()) {
    if (auto id = author->find("id"); id != author->end() && id->is_string()) posted.AuthorID = id->get<std::string>();
  }
  return posted;
}

}  // namespace

namespace detail {

std::string GitAreaLocation(std::string_view answer) {
  errors::Result<nlohmann::json> area = jsontext::Parse(answer);
  if (!area || !area->is_object()) return {};
  auto location = area->find("locationUrl");
  if (location == area->end() || !location->is_string()) return {};
  return httpclient::TrimTrailingSlashes(text::TrimSpace(location->get<std::string>()));
}

// Strict about the envelope, lenient about the entries: an answer without a "value" array is an
// error, while a malformed entry is dropped or keeps its defaults. Deleted threads and comments
// stay in the list with their flag set, so callers must filter them.
errors::Result<std::vector<PostedThread>> DecodeThreads(std::string_view answer) {
  errors::Result<nlohmann::json> document = jsontext::Parse(answer);
  if (!document) return errors::Fail(errors::Wrap(document.error(), "decode Azure DevOps threads"));
  auto value = document->is_object() ? document->find("value") : document->end();
  if (!document->is_object() || value == document->end() || !value->is_array()) {
    return errors::Fail(errors::New("decode Azure DevOps threads: no list of threads"));
  }
  std::vector<PostedThread> threads;
  for (const nlohmann::json& thread : *value) {
    if (!thread.is_object()) continue;
    // The reference stays valid for the rest of this pass because the vector grows only once per
    // pass.
    PostedThread& posted = threads.emplace_back();
    posted.ID = integerOr0(thread, "id");
    posted.Deleted = isTrue(thread, "isDeleted");
    auto comments = thread.find("comments");
    // The thread has been added by now, so one without a comment list is kept with no comments.
    if (comments == thread.end() || !comments->is_array()) continue;
    for (const nlohmann::json& comment : *comments) {
      if (comment.is_object()) posted.Comments.push_back(decodeComment(comment));
    }
  }
  return threads;
}

std::string AuthenticatedUserID(std::string_view answer) {
  errors::Result<nlohmann::json> data = jsontext::Parse(answer);
  if (!data || !data->is_object()) return {};
  auto user = data->find("authenticatedUser");
  if (user == data->end() || !user->is_object()) return {};
  auto id = user->find("id");
  // A blank id counts as none, but any other id is returned untrimmed, exactly as the host wrote
  // it.
  if (id == user->end() || !id->is_string() || text::TrimSpace(id->get<std::string>()).empty()) return {};
  return id->get<std::string>();
}

}  // namespace detail

// A personal access token travels as Basic credentials with an empty user name, hence the ":"
// before it; any other kind is sent as a bearer token.
Connection azureConnection(std::string_view collection_url, std::string_view kind, std::string_view token) {
  Connection connection{.base_url = httpclient::TrimTrailingSlashes(text::ToLower(collection_url))};
  connection.headers["Authorization"] =
      kind == kKindPAT ? "Basic " + digest::Base64Encode(fmt::format(":{}", token)) : fmt::format("Bearer {}", token);
  // Without it a refused token is answered with a sign-in page redirect
  // instead of a 401.
  connection.headers["X-TFS-FedAuthRedirect"] = "Suppress";
  return connection;
}

// Fails before any request when the context is incomplete or the id is not a number. The client
// keeps the http pointer without owning it, so the caller must keep that object alive as long as
// the client.
errors::Result<GitClient> newGitClient(const callctx::Context& ctx, std::string_view kind, std::string_view token,
                                       const httpclient::Client* http, const Context& context,
                                       const WarningSink& warn) {
  for (const std::string* field :
       {&context.CollectionURI, &context.ProjectName, &context.RepositoryID, &context.PullRequestID}) {
    if (text::TrimSpace(*field).empty()) {
      return errors::Fail(errors::New("missing Azure DevOps collection/project/repository/pull request context"));
    }
  }
  errors::Result<int64_t> id = appconfig::ParseInt(context.PullRequestID, 10);
  if (!id) {
    return errors::Fail(errors::Wrap(
        id.error(), fmt::format("invalid Azure DevOps pull request id {}", text::Quote(context.PullRequestID))));
  }
  GitClient client{.connection = azureConnection(context.CollectionURI, kind, token), .http = http};
  std::string git_url = client.connection.base_url;
  // A caller's own HTTP client skips the lookup, and the collection URL then serves as the git
  // area.
  if (http == nullptr) {
    errors::Result<std::string> located = gitAreaURL(ctx, client.connection, warn);
    if (!located) return errors::Fail(located.error());
    git_url = std::move(*located);
  }
  // The project and repository are escaped because a name such as "Team Project" holds a space.
  // The id is written from the parsed number, not from the given text.
  client.pull_request_url =
      fmt::format("{}/{}/_apis/git/repositories/{}/pullRequests/{}", git_url,
                  httpclient::PathEscape(context.ProjectName), httpclient::PathEscape(context.RepositoryID), *id);
  return client;
}

errors::Status createThread(const callctx::Context& ctx, const GitClient& client, std::string_view content) {
  // The additional braces around the comment make "comments" an array with one object in it.
  const nlohmann::json thread = {
      {"comments", {{{"commentType", "text"}, {"content", content}, {"parentCommentId", 0}}}},
      {"status", "active"},
  };
  return platformapi::DoJSON(ctx, client.http, "POST",
                             withVersion(client.pull_request_url + "/threads", kGitAPIVersion),
                             client.connection.headers, thread);
}

errors::Result<std::vector<PostedThread>> listThreads(const callctx::Context& ctx, const GitClient& client) {
  const std::string url = withVersion(client.pull_request_url + "/threads", kGitAPIVersion);
  errors::Result<httpclient::Response> answer = platformapi::Get(ctx, client.http, url, client.connection.headers);
  if (!answer) return errors::Fail(answer.error());
  return detail::DecodeThreads(answer->Body);
}

// Both ids must be ones the host gave; a 0 from listThreads stands for a missing id and names no
// comment.
errors::Status updateComment(const callctx::Context& ctx, const GitClient& client, int64_t thread_id,
                             int64_t comment_id, std::string_view content) {
  const std::string url = withVersion(
      fmt::format("{}/threads/{}/comments/{}", client.pull_request_url, thread_id, comment_id), kGitAPIVersion);
  return platformapi::DoJSON(ctx, client.http, "PATCH", url, client.connection.headers,
                             nlohmann::json{{"content", content}});
}

errors::Status createStatus(const callctx::Context& ctx, const GitClient& client, const StatusPayload& status) {
  // The payload's Context becomes the genre inside a nested "context" object, unlike the flat form
  // that StatusToJSON writes.
  const nlohmann::json payload = {
      {"context", {{"genre", status.Context}, {"name", status.Name}}},
      {"description", status.Description},
      {"state", status.State},
  };
  return platformapi::DoJSON(ctx, client.http, "POST",
                             withVersion(client.pull_request_url + "/statuses", kGitAPIVersion),
                             client.connection.headers, payload);
}

platformapi::PublishingIdentity authenticatedIdentity(const callctx::Context& ctx, const GitClient& client) {
  // Connection data is asked of the collection URL, even when the git area is served elsewhere.
  const std::string url = withVersion(client.connection.base_url + "/_apis/connectionData", kPreviewAPIVersion);
  errors::Result<httpclient::Response> answer = platformapi::Get(ctx, client.http, url, client.connection.headers);
  // The failure text goes into Unknown rather than out as an error, so the caller decides whether
  // a missing identity matters.
  if (!answer) return {.Unknown = answer.error().Text()};
  return platformapi::IdentityFrom(detail::AuthenticatedUserID(answer->Body));
}

}  // namespace kavenor::azure
