// A loopback stand-in for the merge-request discussions of GitLab's REST API
// (v4), keeping its discussions across requests.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/testutil/fake_server.hpp"

namespace kavenor::gitlab::testing_support {

class FakeGitLab {
 public:
  // The user the API token acts as; what this fake creates is written by it.
  static constexpr int64_t kUserID = 5;

  struct Discussion {
    std::string id{};
    std::string body{};
    bool system = false;
    nlohmann::json raw = nullptr;  // when set, listed exactly so
    int64_t author_id = kUserID;   // who wrote the first note
  };

  // Accepts only requests that carry token in the header token_header and
  // name the project by its escaped path and the merge request by iid.
  FakeGitLab(std::string token_header, std::string token, std::string escaped_project, int iid)
      : token_header_(std::move(token_header)), token_(std::move(token)) {
    path_ = "/api/v4/projects/" + escaped_project + "/merge_requests/" + std::to_string(iid) + "/discussions";
    fake_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    fake_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
  }

  std::string APIBase() const { return fake_.URL("/api/v4"); }

  // Discussions shown before this run, in the host's order.
  void Seed(Discussion discussion) {
    std::lock_guard lock(mu_);
    discussions_.push_back(std::move(discussion));
  }
  // The n-th POST (from 1) is answered with status and body instead.
  void FailPost(int n, int status, std::string body) {
    std::lock_guard lock(mu_);
    post_failures_[n] = {status, std::move(body)};
  }
  // Whether GET /user answers; a job token is always refused there.
  void SetUserKnown(bool known) {
    std::lock_guard lock(mu_);
    user_known_ = known;
  }
  // The body of GET /user's refusal, GitLab's own until set.
  void SetUserRefusal(std::string body) {
    std::lock_guard lock(mu_);
    user_refusal_ = std::move(body);
  }
  void SetPageSize(size_t size) {
    std::lock_guard lock(mu_);
    page_size_ = size;
  }

  std::vector<Discussion> discussions() const {
    std::lock_guard lock(mu_);
    return discussions_;
  }
  // Request bodies of the accepted POSTs, in order.
  std::vector<std::string> posted() const {
    std::lock_guard lock(mu_);
    return posted_;
  }
  // "METHOD target" of every request, in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  struct Failure {
    int status;
    std::string body{};
  };

  void Handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    requests_.push_back(req.method + " " + req.target);
    if (req.get_header_value(token_header_) != token_ || req.has_header(OtherHeader())) {
      res.status = 401;
      res.set_content(R"({"message":"401 Unauthorized"})", "application/json");
      return;
    }
    const std::string target = req.target.substr(0, req.target.find('?'));
    if (target == "/api/v4/user" && req.method == "GET") {
      if (!user_known_ || token_header_ == "Job-Token") {
        res.status = 403;
        res.set_content(user_refusal_, "application/json");
        return;
      }
      res.status = 200;
      res.set_content(nlohmann::json{{"id", kUserID}, {"username", "kavenor-bot"}}.dump(), "application/json");
      return;
    }
    if (target != path_) {
      res.status = 404;
      res.set_content(R"({"message":"404 Project Not Found"})", "application/json");
      return;
    }
    if (req.method == "GET") return List(req, res);

    const int n = ++post_count_;
    if (auto failure = post_failures_.find(n); failure != post_failures_.end()) {
      res.status = failure->second.status;
      res.set_content(failure->second.body, "text/plain");
      return;
    }
    const nlohmann::json payload = nlohmann::json::parse(req.body, nullptr, false);
    if (!payload.is_object() || !payload.contains("body") || !payload["body"].is_string()) {
      res.status = 400;
      res.set_content(R"({"error":"body is missing"})", "application/json");
      return;
    }
    posted_.push_back(req.body);
    Discussion& created = discussions_.emplace_back();
    created.id = "d" + std::to_string(discussions_.size());
    created.body = payload["body"].get<std::string>();
    res.status = 201;
    res.set_content(Render(created).dump(), "application/json");
  }

  void List(const httplib::Request& req, httplib::Response& res) {
    const size_t page = req.has_param("page") ? std::stoul(req.get_param_value("page")) : 1;
    size_t per_page = req.has_param("per_page") ? std::stoul(req.get_param_value("per_page")) : 20;
    per_page = std::min(per_page, page_size_);
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = (page - 1) * per_page; i < discussions_.size() && i < page * per_page; ++i) {
      list.push_back(Render(discussions_[i]));
    }
    if (page * per_page < discussions_.size()) {
      const std::string next =
          fake_.URL(path_ + "?page=" + std::to_string(page + 1) + "&per_page=" + req.get_param_value("per_page"));
      res.set_header("Link", "<" + next + R"(>; rel="next", <)" + fake_.URL(path_) + R"(>; rel="first")");
    }
    res.status = 200;
    res.set_content(list.dump(), "application/json");
  }

  static nlohmann::json Render(const Discussion& discussion) {
    if (!discussion.raw.is_null()) return discussion.raw;
    return {
        {"id", discussion.id},
        {"individual_note", false},
        {"notes",
         {{{"id", 1},
           {"body", discussion.body},
           {"system", discussion.system},
           {"author", {{"id", discussion.author_id}, {"username", "user" + std::to_string(discussion.author_id)}}}}}}};
  }

  std::string OtherHeader() const { return token_header_ == "Job-Token" ? "Private-Token" : "Job-Token"; }

  std::string token_header_;
  std::string token_;
  std::string path_;
  mutable std::mutex mu_;
  std::vector<Discussion> discussions_;
  std::vector<std::string> posted_;
  std::vector<std::string> requests_;
  std::map<int, Failure> post_failures_;
  int post_count_ = 0;
  size_t page_size_ = 100;
  bool user_known_ = true;
  std::string user_refusal_ = R"({"message":"403 Forbidden"})";
  kavenor::testutil::FakeServer fake_;  // last: stops before the state above goes
};

}  // namespace kavenor::gitlab::testing_support
