/*
 * Binds a client to one merge request, then uses it to post and list discussions and to ask which
 * user the token acts as. newClient must come first: it checks the context, settles the base URL
 * and puts the token in a header, and the request functions reuse those stored values unchanged.
 * Answers are decoded by the functions in detail, which take plain text and so need no connection.
 */
#include "internal/platform/gitlab/api.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>

#include "pkg/runtime/appconfig/weak_parse.hpp"
#include "pkg/text/text.hpp"
#include "pkg/process/process.hpp"

namespace kavenor::gitlab {
namespace {

// A variable holding only blanks counts as unset, so gitLabAPIBaseURL moves on to its next source.
std::string trimmedEnv(const char* name) { return text::TrimSpace(process::Getenv(name)); }

// "scheme://host[:port]" of an absolute URL, user information dropped;
// empty when the text has no scheme or no host.
std::string origin(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return {};
  const std::string_view scheme = url.substr(0, separator);
  for (size_t i = 0; i < scheme.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(scheme[i]);
    // Setting bit 0x20 folds ASCII capitals onto small letters ('H' 0x48 becomes 'h' 0x68), so one
    // range test covers both cases.
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    // A scheme must start with a letter; digits, "+", "-" and "." are accepted only after it.
    if (!letter && (i == 0 || !(std::isdigit(c) || c == '+' || c == '-' || c == '.'))) return {};
  }
  std::string_view authority = url.substr(separator + 3);
  // The path has to be cut off before the search for "@", or an "@" inside the path would be taken
  // for the end of the user information.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An authority such as ":8443" has a port but no host.
  if (authority.empty() || authority.front() == ':') return {};
  return fmt::format("{}://{}", scheme, authority);
}

}  // namespace

namespace detail {

// Entries are appended to out, so listDiscussions can pass the same vector for each page. An entry
// of unexpected shape is skipped, while an answer that is not a JSON list fails the whole call.
errors::Status DecodeDiscussions(std::string_view answer, std::vector<PostedDiscussion>& out) {
  errors::Result<nlohmann::json> document = jsontext::Parse(answer);
  if (!document) return errors::Fail(errors::Wrap(document.error(), "decode GitLab discussions"));
  if (!document->is_array()) return errors::Fail(errors::New("decode GitLab discussions: not a JSON list"));
  for (const nlohmann::json& discussion : *document) {
    if (!discussion.is_object()) continue;
    auto notes = discussion.find("notes");
    if (notes == discussion.end() || !notes->is_array() || notes->empty() || !notes->front().is_object()) continue;
    const nlohmann::json& first = notes->front();
    // GitLab's own notes ("added 1 commit") are never ours.
    if (auto system = first.find("system"); system != first.end() && system->is_boolean() && system->get<bool>()) {
      continue;
    }
    auto body = first.find("body");
    if (body == first.end() || !body->is_string()) continue;
    auto id = discussion.find("id");
    // A discussion without a string id is still recorded, with an empty ID.
    out.push_back({id != discussion.end() && id->is_string() ? id->get<std::string>() : std::string(),
                   body->get<std::string>(), jsontext::ScalarText(jsontext::Dig(first, {"author", "id"}))});
  }
  return {};
}

std::string UserID(std::string_view answer) {
  errors::Result<nlohmann::json> user = jsontext::Parse(answer);
  if (!user || !user->is_object()) return {};
  return jsontext::ScalarText(jsontext::Dig(*user, {"id"}));
}

}  // namespace detail

std::string gitLabAPIBaseURL(const Context& context) {
  for (const char* variable : {"KAVENOR_GITLAB_API_URL", "CI_API_V4_URL"}) {
    if (std::string base = trimmedEnv(variable); !base.empty()) return httpclient::TrimTrailingSlashes(base);
  }
  // The event file is outside input: a base taken from it must keep the
  // token on an encrypted connection.
  const std::string web_origin = origin(text::TrimSpace(context.WebURL));
  if (text::ToLower(web_origin).starts_with("https://")) return web_origin + "/api/v4";
  return std::string(kPublicAPIBase);
}

errors::Result<APIClient> newClient(std::string_view kind, std::string_view token, const httpclient::Client* http,
                                    const Context& context) {
  if (text::TrimSpace(context.ProjectPath).empty())
    return errors::Fail(errors::New("missing GitLab repository/project"));
  if (text::TrimSpace(context.MergeRequestIID).empty())
    return errors::Fail(errors::New("missing GitLab merge request iid"));
  // The parsed number, not the original text, goes into the URL below.
  errors::Result<int64_t> iid = appconfig::ParseInt(context.MergeRequestIID, 10);
  if (!iid) {
    return errors::Fail(errors::Wrap(
        iid.error(), fmt::format("invalid GitLab merge request iid {}", text::Quote(context.MergeRequestIID))));
  }
  APIClient client;
  client.base_url = gitLabAPIBaseURL(context);
  // GitLab accepts a project path in place of a numeric id only with its slashes escaped, as in
  // "grp%2Fsub%2Fapp".
  client.discussions_url = fmt::format("{}/projects/{}/merge_requests/{}/discussions", client.base_url,
                                       httpclient::PathEscape(context.ProjectPath), *iid);
  client.headers[kind == kKindJobToken ? "Job-Token" : "Private-Token"] = std::string(token);
  // The pointer is borrowed, so the HTTP client must outlive the returned APIClient.
  client.http = http;
  return client;
}

// Nothing here looks for an earlier copy: two successful calls with the same body leave two
// discussions.
errors::Status createDiscussion(const callctx::Context& ctx, const APIClient& client, std::string_view body) {
  jsontext::Json payload = {{"body", body}};
  return platformapi::DoJSON(ctx, client.http, "POST", client.discussions_url, client.headers, payload);
}

// The callback adds each page to one local vector. If a page fails, what was gathered before it is
// dropped, so a caller never mistakes a partial list for a full one.
errors::Result<std::vector<PostedDiscussion>> listDiscussions(const callctx::Context& ctx, const APIClient& client) {
  std::vector<PostedDiscussion> discussions;
  errors::Status walked = platformapi::GetAllPages(
      ctx, client.http, client.discussions_url + "?per_page=100", client.headers,
      [&](const httpclient::Response& response) { return detail::DecodeDiscussions(response.Body, discussions); });
  if (!walked) return errors::Fail(walked.error());
  return discussions;
}

}  // namespace kavenor::gitlab

namespace kavenor::gitlab {

// A failed request is not returned as an error: its text goes into Unknown, and the caller decides
// how to go on without an identity.
platformapi::PublishingIdentity publishingIdentity(const callctx::Context& ctx, const APIClient& client) {
  errors::Result<httpclient::Response> answer =
      platformapi::Get(ctx, client.http, client.base_url + "/user", client.headers);
  if (!answer) return {.Unknown = answer.error().Text()};
  return platformapi::IdentityFrom(detail::UserID(answer->Body));
}

}  // namespace kavenor::gitlab
