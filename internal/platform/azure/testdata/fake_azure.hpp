// A loopback stand-in for the parts of the Azure DevOps REST API that the
// adapter uses: resource areas, connection data, and one pull request's
// threads, thread comments and statuses, kept across requests.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/testutil/fake_server.hpp"

namespace kavenor::azure::testing_support {

// Answers every GET, POST and PATCH through Handle, which records the request, checks the headers,
// then serves discovery, identity or the single pull request from state held in memory. A test
// picks the behaviour with the setters, Seed and FailPullRequestCall, lets the client run, and
// reads back what arrived through threads, statuses, bodies and requests. Server threads and the
// test share that state, so mu_ guards it: Handle holds the lock for a whole request, while the
// setters and readers take it through Locked. Code called from Handle must therefore not call
// Locked or those public methods, because std::mutex is not recursive.
class FakeAzureDevOps {
 public:
  // The member order matters: CreateThread fills a comment by position as id, content, author,
  // deleted.
  struct Comment {
    int64_t id = 0;  // 0: shown without an id
    std::string content;
    std::string author;
    // Only reported as isDeleted; a deleted comment is still listed and can still be updated.
    bool deleted = false;
  };
  struct Thread {
    int64_t id = 0;
    std::vector<Comment> comments;
  };
  // A request body as sent, named by the operation it was sent to.
  struct SentBody {
    std::string operation;
    std::string body;
  };
  // kElsewhere serves the git area at GitAreaURL(); kNamed names the location
  // given to SetGitAreaLocation and serves at both.
  enum class GitArea { kNotFound, kElsewhere, kNoLocation, kBroken, kNamed };

  // Connection data names this id as the caller, and threads created by POST get it as author. A
  // seeded comment needs it as author to be editable; with another one UpdateComment answers 403.
  static constexpr const char* kIdentity = "6f1c0a2e-0000-4000-8000-00000000b0c7";
  // Kept percent-encoded because Handle compares it with the raw request target, which is not
  // decoded.
  static constexpr const char* kPullRequestPath = "/Team%20Project/_apis/git/repositories/repo-guid/pullRequests/12";

  // Accepts requests whose Authorization header is exactly authorization.
  explicit FakeAzureDevOps(std::string authorization) : authorization_(std::move(authorization)) {
    // One handler takes all paths, so unknown ones are also recorded and get the answers chosen in
    // Handle instead of the library's own 404.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    fake_.server().Get(".*", handle);
    fake_.server().Post(".*", handle);
    fake_.server().Patch(".*", handle);
  }

  // The collection URL as Azure Pipelines would give it.
  std::string CollectionURI() const { return fake_.URL("/Org/"); }
  std::string URL(std::string_view path) const { return fake_.URL(path); }
  // Where the git area is served when it is served elsewhere.
  std::string GitAreaURL() const { return fake_.URL("/gitarea/"); }

  // Choosing kNamed here keeps whatever location was set before; SetGitAreaLocation sets both.
  void SetGitArea(GitArea area) {
    Locked([&] { git_area_ = area; });
  }
  // Mode and location change under one lock, so no request can see kNamed with the previous
  // location.
  void SetGitAreaLocation(std::string location) {
    Locked([&] {
      git_area_ = GitArea::kNamed;
      location_ = std::move(location);
    });
  }
  // When false, connection data answers 500; the other routes are unaffected.
  void SetIdentityKnown(bool known) {
    Locked([&] { identity_known_ = known; });
  }
  // Stored as given: no id is assigned, and threads are listed in the order they were seeded or
  // created.
  void Seed(Thread thread) {
    Locked([&] { threads_.push_back(std::move(thread)); });
  }
  // The n-th request (from 1) to the pull request is answered with status.
  void FailPullRequestCall(int n, int status, std::string body) {
    Locked([&] { failures_[n] = {status, std::move(body)}; });
  }

  std::vector<Thread> threads() const {
    return Locked([&] { return threads_; });
  }
  std::vector<nlohmann::json> statuses() const {
    return Locked([&] { return statuses_; });
  }
  std::vector<SentBody> bodies() const {
    return Locked([&] { return bodies_; });
  }
  std::vector<std::string> requests() const {
    return Locked([&] { return requests_; });
  }

 private:
  // The readers pass lambdas that return by value, so their copy is made before the lock is
  // released and stays valid while later requests change the state.
  template <class F>
  auto Locked(F&& f) const -> decltype(f()) {
    std::lock_guard lock(mu_);
    return f();
  }

  static void Answer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Recorded before any check, so requests() also shows calls that were refused, with the query
    // string as sent.
    requests_.push_back(req.method + " " + req.target);
    if (req.get_header_value("Authorization") != authorization_ ||
        req.get_header_value("X-TFS-FedAuthRedirect") != "Suppress") {
      res.status = 401;  // the real service answers with an empty body here
      return;
    }
    // The query is cut off for routing; without a '?' find gives npos and the whole target is
    // kept.
    const std::string path = req.target.substr(0, req.target.find('?'));
    const std::string version = req.get_param_value("api-version");
    // Discovery has its own version check in AnswerGitArea, since it expects 7.1-preview.1 where
    // the pull request expects 7.1.
    if (path == "/org/_apis/resourceAreas/4e080c62-fa21-4fbc-8fef-2a10a2b38049" && req.method == "GET") {
      return AnswerGitArea(version, res);
    }
    if (path == "/org/_apis/connectionData" && req.method == "GET") {
      if (!identity_known_) return Answer(res, 500, {{"message", "connection data unavailable"}});
      return Answer(res, 200,
                    {{"authenticatedUser", {{"id", kIdentity}, {"providerDisplayName", "Build Service"}}},
                     {"authorizedUser", {{"id", kIdentity}}}});
    }
    // In kElsewhere the /org path is no longer served, so a client that ignores the returned
    // location gets the 404 below.
    std::string prefix = std::string(git_area_ == GitArea::kElsewhere ? "/gitarea" : "/org") + kPullRequestPath;
    // A named location is served too, whoever follows it.
    if (git_area_ == GitArea::kNamed && path.starts_with(std::string("/gitarea") + kPullRequestPath)) {
      prefix = std::string("/gitarea") + kPullRequestPath;
    }
    if (!path.starts_with(prefix)) {
      return Answer(res, 404, {{"message", "TF401180: The requested pull request was not found."}});
    }
    // The match is exact, and a missing api-version reads as empty and is refused as well.
    if (version != "7.1") {
      return Answer(res, 400, {{"message", "No api-version was supplied for the \"" + req.method + "\" request."}});
    }
    // Only calls that passed the header, path and version checks are counted, so a 401 does not
    // shift the numbering. With failures set for 2, the first call is served, the second fails and
    // the third is served again. A failed call never reaches its route, so it leaves threads,
    // statuses and bodies as they were.
    if (auto failure = failures_.find(++pull_request_calls_); failure != failures_.end()) {
      res.status = failure->second.first;
      res.set_content(failure->second.second, "text/plain");
      return;
    }
    const std::string rest = path.substr(prefix.size());
    if (rest == "/threads" && req.method == "POST") return CreateThread(req, res);
    if (rest == "/threads" && req.method == "GET") return ListThreads(res);
    if (rest == "/statuses" && req.method == "POST") return CreateStatus(req, res);
    int64_t thread_id = 0, comment_id = 0;
    // Both ids must be read: "/threads/100/comments/1" gives 100 and 1, while "/threads/100"
    // yields one value and falls through to the 404.
    if (req.method == "PATCH" && std::sscanf(rest.c_str(), "/threads/%ld/comments/%ld", &thread_id, &comment_id) == 2) {
      return UpdateComment(req, res, thread_id, comment_id);
    }
    Answer(res, 404, {{"message", "no such route"}});
  }

  void AnswerGitArea(const std::string& version, httplib::Response& res) {
    if (version != "7.1-preview.1") return Answer(res, 400, {{"message", "bad api-version"}});
    // Only kElsewhere moves the pull request away from /org. With kNotFound, kNoLocation and
    // kBroken it stays there, so a client can fall back to the collection URL.
    switch (git_area_) {
      case GitArea::kNotFound:
        return Answer(res, 404, {{"message", "resource area not found"}});
      case GitArea::kElsewhere:
        return Answer(res, 200,
                      {{"id", "4e080c62-fa21-4fbc-8fef-2a10a2b38049"}, {"name", "git"}, {"locationUrl", GitAreaURL()}});
      case GitArea::kNoLocation:
        return Answer(res, 200, {{"id", "4e080c62-fa21-4fbc-8fef-2a10a2b38049"}, {"name", "git"}});
      case GitArea::kBroken:
        return Answer(res, 503, {{"message", "service unavailable"}});
      case GitArea::kNamed:
        return Answer(res, 200,
                      {{"id", "4e080c62-fa21-4fbc-8fef-2a10a2b38049"}, {"name", "git"}, {"locationUrl", location_}});
    }
  }

  void CreateThread(const httplib::Request& req, httplib::Response& res) {
    // Kept before validation, so bodies() also holds bodies that are then refused.
    bodies_.push_back({"Pull Request Threads_Create", req.body});
    const nlohmann::json thread = nlohmann::json::parse(req.body, nullptr, false);
    // The order of the checks matters: indexing a const JSON value needs the key or element to
    // exist. Text that is not JSON parses to a discarded value, which is no object and gets the
    // 400 too.
    if (!thread.is_object() || !thread.contains("comments") || !thread["comments"].is_array() ||
        thread["comments"].empty() || !thread["comments"][0].contains("content")) {
      return Answer(res, 400, {{"message", "The thread must contain at least one comment."}});
    }
    Thread& created = threads_.emplace_back();
    created.id = next_thread_id_++;
    // Only the first posted comment is stored, with id 1 inside its thread.
    created.comments.push_back({1, thread["comments"][0]["content"].get<std::string>(), kIdentity, false});
    Answer(res, 200, Render(created));
  }

  void ListThreads(httplib::Response& res) {
    nlohmann::json value = nlohmann::json::array();
    for (const Thread& thread : threads_) value.push_back(Render(thread));
    Answer(res, 200, {{"value", value}, {"count", value.size()}});
  }

  void UpdateComment(const httplib::Request& req, httplib::Response& res, int64_t thread_id, int64_t comment_id) {
    bodies_.push_back({"Pull Request Thread Comments_Update", req.body});
    const nlohmann::json patch = nlohmann::json::parse(req.body, nullptr, false);
    // Comment ids are unique only within a thread, so the thread is matched first; two created
    // threads both have a comment 1.
    for (Thread& thread : threads_) {
      if (thread.id != thread_id) continue;
      for (Comment& comment : thread.comments) {
        if (comment.id != comment_id) continue;
        if (comment.author != kIdentity) return Answer(res, 403, {{"message", "not the author"}});
        // A patch object without content keeps the old text.
        comment.content = patch.value("content", comment.content);
        return Answer(res, 200, {{"id", comment.id}, {"content", comment.content}});
      }
    }
    Answer(res, 404, {{"message", "comment not found"}});
  }

  void CreateStatus(const httplib::Request& req, httplib::Response& res) {
    bodies_.push_back({"Pull Request Statuses_Create", req.body});
    nlohmann::json status = nlohmann::json::parse(req.body, nullptr, false);
    // Stored before the id is added, so statuses() returns the body as sent. The answer's id is
    // the new length of the list: 1 for the first status.
    statuses_.push_back(status);
    status["id"] = statuses_.size();
    Answer(res, 200, status);
  }

  static nlohmann::json Render(const Thread& thread) {
    nlohmann::json comments = nlohmann::json::array();
    for (const Comment& comment : thread.comments) {
      nlohmann::json rendered = {{"content", comment.content},
                                 {"commentType", "text"},
                                 {"isDeleted", comment.deleted},
                                 {"author", {{"id", comment.author}, {"displayName", "someone"}}}};
      // Id 0 leaves the key out, which lets a test show the client a comment that has no id;
      // threads work the same way below.
      if (comment.id != 0) rendered["id"] = comment.id;
      comments.push_back(rendered);
    }
    nlohmann::json rendered = {{"comments", comments}, {"status", "active"}, {"isDeleted", false}};
    if (thread.id != 0) rendered["id"] = thread.id;
    return rendered;
  }

  std::string authorization_;
  // Mutable because the const readers lock it too.
  mutable std::mutex mu_;
  GitArea git_area_ = GitArea::kNotFound;
  std::string location_;
  bool identity_known_ = true;
  std::vector<Thread> threads_;
  std::vector<nlohmann::json> statuses_;
  std::vector<SentBody> bodies_;
  std::vector<std::string> requests_;
  // Call number, counted from 1, to the status and plain-text body of the answer.
  std::map<int, std::pair<int, std::string>> failures_;
  int pull_request_calls_ = 0;
  // Seeded threads with ids below 100 cannot collide with created ones.
  int64_t next_thread_id_ = 100;
  kavenor::testutil::FakeServer fake_;  // last: stops before the state above goes
};

}  // namespace kavenor::azure::testing_support
