// The small part of the Azure DevOps REST API this adapter speaks: the git
// area's pull-request threads, thread comments and statuses, where the git
// area is served, and which identity the token acts as.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/azure/azure.hpp"
#include "internal/platform/platformapi/platformapi.hpp"

namespace kavenor::azure {

// The id under which every Azure DevOps organisation registers its git area.
inline constexpr std::string_view kGitAreaID = "4e080c62-fa21-4fbc-8fef-2a10a2b38049";
// Threads, thread comments and statuses refuse requests without a version.
inline constexpr std::string_view kGitAPIVersion = "7.1";
// Resource areas and connection data exist only as previews.
inline constexpr std::string_view kPreviewAPIVersion = "7.1-preview.1";

// The organisation or collection the token speaks to.
struct Connection {
  std::string base_url{};  // lower-cased, without trailing "/"
  platformapi::Headers headers{};
};

Connection azureConnection(std::string_view collection_url, std::string_view kind, std::string_view token);

// A client bound to one pull request.
struct GitClient {
  Connection connection{};
  std::string pull_request_url{};  // {git area}/{project}/_apis/git/repositories/{repository}/pullRequests/{id}
  const httpclient::Client* http = nullptr;
};

// Receives one line of warning text (no line break) for the user.
using WarningSink = std::function<void(std::string_view)>;

// Checks the context and, without an HTTP client given, asks where the git
// area is served. A location on another scheme, host or port than the
// collection URL's is not followed: the collection URL serves instead and
// warn hears of it once. A run makes one client and passes it to every
// operation below.
[[nodiscard]] errors::Result<GitClient> newGitClient(const callctx::Context& ctx, std::string_view kind,
                                                     std::string_view token, const httpclient::Client* http,
                                                     const Context& context, const WarningSink& warn = {});

// The operations of azure.hpp on a client made once.
[[nodiscard]] errors::Status PublishThreads(const callctx::Context& ctx, const GitClient& git, const ThreadPlan& plan);
// A null identity is learned with authenticatedIdentity.
[[nodiscard]] errors::Status PublishSummaryThread(const callctx::Context& ctx, const GitClient& git,
                                                  std::string_view summary,
                                                  const platformapi::PublishingIdentity* identity = nullptr);
[[nodiscard]] errors::Status PublishStatus(const callctx::Context& ctx, const GitClient& git,
                                           const StatusPayload& status);
[[nodiscard]] errors::Result<std::optional<ExistingState>> FetchExistingState(
    const callctx::Context& ctx, const GitClient& git, const Context& context,
    const std::vector<findings::Finding>& all, std::string_view profile,
    const platformapi::PublishingIdentity* identity = nullptr);

struct PostedComment {
  int64_t ID = 0;  // 0 when the host gave none
  std::string Content{};
  bool HasContent = false;
  std::string AuthorID{};
  bool Deleted = false;
};

struct PostedThread {
  int64_t ID = 0;  // 0 when the host gave none
  bool Deleted = false;
  std::vector<PostedComment> Comments{};
};

// A general thread (no file or line) with one text comment.
[[nodiscard]] errors::Status createThread(const callctx::Context& ctx, const GitClient& client,
                                          std::string_view content);
[[nodiscard]] errors::Result<std::vector<PostedThread>> listThreads(const callctx::Context& ctx,
                                                                    const GitClient& client);
[[nodiscard]] errors::Status updateComment(const callctx::Context& ctx, const GitClient& client, int64_t thread_id,
                                           int64_t comment_id, std::string_view content);
[[nodiscard]] errors::Status createStatus(const callctx::Context& ctx, const GitClient& client,
                                          const StatusPayload& status);

// The identity the token acts as; its ID stays empty when the host does not
// say (a failed request counts as not saying).
platformapi::PublishingIdentity authenticatedIdentity(const callctx::Context& ctx, const GitClient& client);

namespace detail {
// The locationUrl of a resource-area answer without trailing "/", or empty
// when the answer names none.
std::string GitAreaLocation(std::string_view answer);
// The threads of a thread-list answer.
[[nodiscard]] errors::Result<std::vector<PostedThread>> DecodeThreads(std::string_view answer);
// The authenticated user's id of a connection-data answer, or empty.
std::string AuthenticatedUserID(std::string_view answer);
}  // namespace detail

}  // namespace kavenor::azure
