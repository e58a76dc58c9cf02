// The small part of GitLab's REST API (v4) this adapter speaks: creating and
// listing the discussions of one merge request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/gitlab/gitlab.hpp"
#include "internal/platform/platformapi/platformapi.hpp"

namespace kavenor::gitlab {

inline constexpr std::string_view kPublicAPIBase = "https://gitlab.com/api/v4";

// A client bound to one merge request. The token travels only in its header.
struct APIClient {
  std::string base_url{};         // no trailing "/"
  std::string discussions_url{};  // {base}/projects/{project}/merge_requests/{iid}/discussions
  platformapi::Headers headers{};
  const httpclient::Client* http = nullptr;
};

// The first note of a merge-request discussion.
struct PostedDiscussion {
  std::string ID{};
  std::string Body{};
  std::string AuthorID{};  // the note author's user id, as decimal text
};

// KAVENOR_GITLAB_API_URL, else CI_API_V4_URL, else the origin of an https
// web URL with "/api/v4", else the public service; no trailing "/".
std::string gitLabAPIBaseURL(const Context& context);

[[nodiscard]] errors::Result<APIClient> newClient(std::string_view kind, std::string_view token,
                                                  const httpclient::Client* http, const Context& context);

// A general discussion (no position) holding body.
[[nodiscard]] errors::Status createDiscussion(const callctx::Context& ctx, const APIClient& client,
                                              std::string_view body);

// Every discussion of the merge request, all pages, in the host's order;
// discussions that start with a system note are left out.
[[nodiscard]] errors::Result<std::vector<PostedDiscussion>> listDiscussions(const callctx::Context& ctx,
                                                                            const APIClient& client);

// The user the token acts as (GET /user); its ID stays empty when the host
// does not say, as for a CI job token, which may not ask.
platformapi::PublishingIdentity publishingIdentity(const callctx::Context& ctx, const APIClient& client);

namespace detail {
// Appends the discussions of one page of the discussion list.
[[nodiscard]] errors::Status DecodeDiscussions(std::string_view answer, std::vector<PostedDiscussion>& out);
// The id of a GET /user answer, or empty.
std::string UserID(std::string_view answer);
}  // namespace detail

}  // namespace kavenor::gitlab
