// A loopback stand-in for the parts of GitHub's REST API that kavenor uses,
// keeping check runs and comments across requests so that tests can publish
// twice and see what a second run does.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/testutil/fake_server.hpp"

namespace kavenor::testing_support {

class FakeGitHub {
 public:
  struct Recorded {
    std::string method;
    std::string path;  // without the query
    std::string body;
    std::string authorization;
    std::string accept;
    std::string content_type;
  };
  // Serves both review and issue comments. The constructor and the Add methods fill it by
  // position, so the order of the fields matters. A line of 0 means no line and is listed as null.
  struct Comment {
    int64_t id = 0;
    std::string body{};
    std::string user_type = "Bot";
    std::string path{};  // review comments only
    int64_t line = 0;
    std::string commit_id{};
    std::string login = "someone";
  };
  struct Failure {
    int status;
    std::string body;
  };

  // Registers the routes. The handlers capture this, so the object must stay where it is; the
  // mutex member already rules out copying and moving.
  explicit FakeGitHub(std::string token = "test-token") : token_(std::move(token)) {
    auto& s = fake_.server();
    s.Post(R"(/repos/([^/]+)/([^/]+)/check-runs)", [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, [&] {
        std::lock_guard lock(mu_);
        // The whole payload is kept as JSON, so a test can look into any part of it, such as
        // output and annotations.
        check_runs_.push_back(nlohmann::json::parse(req.body));
        Reply(res, 201, {{"id", next_id_++}});
      });
    });
    s.Post(R"(/repos/([^/]+)/([^/]+)/pulls/(\d+)/comments)", [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, [&] {
        const auto body = nlohmann::json::parse(req.body);
        std::lock_guard lock(mu_);
        const std::string path = body.value("path", "");
        const int64_t line = body.value("line", int64_t{0});
        // An empty set puts no limit on lines. Otherwise "src/b.go:99" must be listed exactly, or
        // the request gets a 422 and nothing is stored.
        if (!diff_lines_.empty() && !diff_lines_.contains(path + ":" + std::to_string(line))) {
          Reply(res, 422,
                {{"message", "Validation Failed"},
                 {"errors", nlohmann::json::array({{{"resource", "PullRequestReviewComment"},
                                                    {"code", "custom"},
                                                    {"field", "pull_request_review_thread.line"},
                                                    {"message", "could not be resolved"}}})},
                 {"status", "422"}});
          return;
        }
        // The author is taken from self_login_ at the time of posting; a later SetSelfLogin does
        // not change comments already stored.
        review_comments_.push_back(Comment{next_id_++, body.value("body", ""), PosterType(), path, line,
                                           body.value("commit_id", ""), PosterLogin()});
        Reply(res, 201, {{"id", review_comments_.back().id}});
      });
    });
    s.Get(R"(/repos/([^/]+)/([^/]+)/pulls/(\d+)/comments)", [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, [&] {
        std::lock_guard lock(mu_);
        Page(req, res, review_comments_, true);
      });
    });
    s.Get(R"(/repos/([^/]+)/([^/]+)/issues/(\d+)/comments)", [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, [&] {
        std::lock_guard lock(mu_);
        Page(req, res, issue_comments_, false);
      });
    });
    s.Post(R"(/repos/([^/]+)/([^/]+)/issues/(\d+)/comments)", [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, [&] {
        const auto body = nlohmann::json::parse(req.body);
        std::lock_guard lock(mu_);
        issue_comments_.push_back(Comment{next_id_++, body.value("body", ""), PosterType(), "", 0, "", PosterLogin()});
        Reply(res, 201, {{"id", issue_comments_.back().id}});
      });
    });
    s.Get("/user", [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, [&] {
        std::lock_guard lock(mu_);
        // GitHub Actions' own token may not ask who it is.
        if (self_login_.empty()) return Reply(res, 403, {{"message", "Resource not accessible by integration"}});
        Reply(res, 200, {{"login", self_login_}, {"id", 4242}, {"type", "User"}});
      });
    });
    s.Patch(R"(/repos/([^/]+)/([^/]+)/issues/comments/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, [&] {
        const auto body = nlohmann::json::parse(req.body);
        // Groups 1 and 2 are the two parts of the repository name, group 3 is the comment id.
        const int64_t id = std::stoll(req.matches[3]);
        std::lock_guard lock(mu_);
        // Edits in place, so the comment keeps its id, author and position in the list. An unknown
        // id changes nothing and gets a 404.
        for (Comment& c : issue_comments_) {
          if (c.id != id) continue;
          c.body = body.value("body", "");
          Reply(res, 200, {{"id", id}});
          return;
        }
        Reply(res, 404, {{"message", "Not Found"}});
      });
    });
  }

  // The API base to put into KAVENOR_GITHUB_API_URL.
  std::string BaseURL() const { return fake_.URL(""); }
  const std::string& token() const { return token_; }

  // Lines ("path:line") that are part of the pull request's diff; when any
  // are set, review comments elsewhere are refused with 422.
  void SetDiffLines(std::set<std::string> lines) {
    std::lock_guard lock(mu_);
    diff_lines_ = std::move(lines);
  }
  // Answers the n-th (from 1) request whose method and path match with the
  // failure instead; 0 means every such request.
  void FailRequest(std::string method, std::string path_suffix, Failure failure, int nth = 0) {
    std::lock_guard lock(mu_);
    failures_.push_back({std::move(method), std::move(path_suffix), std::move(failure), nth, 0});
  }
  // With a login the token is a person's: GET /user names it and what it
  // posts shows as that user's. Without one (the default) it is GitHub
  // Actions' own token: GET /user is refused and posts show as a bot's.
  void SetSelfLogin(std::string login) {
    std::lock_guard lock(mu_);
    self_login_ = std::move(login);
  }
  // Puts a comment straight into the list, without a request: nothing is recorded in requests_.
  // The author is the caller's choice and has nothing to do with self_login_.
  void AddIssueComment(std::string body, std::string user_type, std::string login = "someone") {
    std::lock_guard lock(mu_);
    issue_comments_.push_back(Comment{next_id_++, std::move(body), std::move(user_type), "", 0, "", std::move(login)});
  }
  // Skips the diff check as well, so a comment may stand on a line that a POST would be refused
  // for.
  void AddReviewComment(std::string path, int64_t line, std::string body, std::string user_type = "Bot",
                        std::string login = "someone") {
    std::lock_guard lock(mu_);
    review_comments_.push_back(
        Comment{next_id_++, std::move(body), std::move(user_type), std::move(path), line, "", std::move(login)});
  }

  // Like the getters below, returns a copy made under the lock, so a test can walk through it
  // while the server is running.
  std::vector<Recorded> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Empties the request log only. Comments, check runs and the counters of the failure rules stay,
  // which is what lets a test look at a second run by itself.
  void ClearRequests() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }
  std::vector<Comment> review_comments() const {
    std::lock_guard lock(mu_);
    return review_comments_;
  }
  std::vector<Comment> issue_comments() const {
    std::lock_guard lock(mu_);
    return issue_comments_;
  }
  std::vector<nlohmann::json> check_runs() const {
    std::lock_guard lock(mu_);
    return check_runs_;
  }

 private:
  // One planned failure; seen counts the requests that matched so far and is compared with nth.
  struct FailureRule {
    std::string method;
    std::string path_suffix;
    Failure failure;
    int nth;
    int seen;
  };

  // Common path of all routes: record, check the token, apply the failure rules, then run fn.
  // Recording comes first, so refused requests are in the log too. The inner block releases mu_
  // before fn runs, because the handlers lock it again and a std::mutex must not be locked twice
  // by one thread.
  template <class Fn>
  void Handle(const httplib::Request& req, httplib::Response& res, Fn&& fn) {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(Recorded{req.method, req.path, req.body, req.get_header_value("Authorization"),
                                   req.get_header_value("Accept"), req.get_header_value("Content-Type")});
      if (req.get_header_value("Authorization") != "Bearer " + token_) {
        Reply(res, 401, {{"message", "Bad credentials"}, {"status", "401"}});
        return;
      }
      // With nth 2, the first match raises seen to 1 and passes, the second is answered with the
      // failure, and the third passes again. A failed request never reaches fn, so it stores
      // nothing.
      for (FailureRule& rule : failures_) {
        if (rule.method != req.method || !req.path.ends_with(rule.path_suffix)) continue;
        ++rule.seen;
        if (rule.nth != 0 && rule.seen != rule.nth) continue;
        res.status = rule.failure.status;
        if (!rule.failure.body.empty()) res.set_content(rule.failure.body, "application/json");
        return;
      }
    }
    fn();
  }

  static void Reply(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // Answers one page of a list, with 30 entries by default and at most 100. For 152 comments at
  // 100 a page, page 2 starts at index 100 and holds the last 52. The caller must hold mu_, since
  // the list is passed by reference.
  void Page(const httplib::Request& req, httplib::Response& res, const std::vector<Comment>& all, bool review) {
    const int per_page = req.has_param("per_page") ? std::min(100, std::stoi(req.get_param_value("per_page"))) : 30;
    const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
    nlohmann::json list = nlohmann::json::array();
    const size_t start = static_cast<size_t>((page - 1) * per_page);
    for (size_t i = start; i < all.size() && i < start + per_page; ++i) {
      const Comment& c = all[i];
      nlohmann::json item = {{"id", c.id}, {"body", c.body}, {"user", {{"login", c.login}, {"type", c.user_type}}}};
      if (review) {
        item["path"] = c.path;
        item["line"] = c.line == 0 ? nlohmann::json(nullptr) : nlohmann::json(c.line);
        item["commit_id"] = c.commit_id;
      }
      list.push_back(std::move(item));
    }
    // The next link is sent only when entries remain: exactly 100 comments at 100 a page give no
    // link, 101 do. It carries the page size along, so the following page starts where this one
    // ended.
    if (start + per_page < all.size()) {
      res.set_header("Link", "<" + fake_.URL(req.path) + "?per_page=" + std::to_string(per_page) +
                                 "&page=" + std::to_string(page + 1) + R"(>; rel="next")");
    }
    Reply(res, 200, list);
  }

  // Callers hold mu_.
  std::string PosterType() const { return self_login_.empty() ? "Bot" : "User"; }
  // Follows the same test as PosterType, so type and login fit together.
  std::string PosterLogin() const { return self_login_.empty() ? "github-actions[bot]" : self_login_; }

  std::string token_;
  std::string self_login_;
  // Guards the state that tests and server handlers share; mutable so that the const getters can
  // lock it.
  mutable std::mutex mu_;
  // One counter for check runs and both kinds of comments, so no id occurs twice within a fake.
  int64_t next_id_ = 1000;
  std::vector<Recorded> requests_;
  std::vector<nlohmann::json> check_runs_;
  std::vector<Comment> review_comments_;
  std::vector<Comment> issue_comments_;
  std::set<std::string> diff_lines_;
  std::vector<FailureRule> failures_;
  // Last, so that it stops serving before the state above goes away.
  testutil::FakeServer fake_;
};

}  // namespace kavenor::testing_support
