#include "pkg/acp/connection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <map>
#include <new>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/stream/reader.hpp"

namespace kavenor::acp {
namespace {

using namespace std::chrono_literals;

// The peer's side of a connection: what it wrote and what it will answer,
// over two pipes.
class Peer {
 public:
  Peer() {
    int to_us[2];
    int from_us[2];
    EXPECT_EQ(::pipe2(to_us, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_us, O_CLOEXEC), 0);
    peer_writes_.reset(to_us[1]);
    our_reader_ = std::make_unique<stream::FdReader>(files::Fd(to_us[0]), "peer");
    peer_reads_.reset(from_us[0]);
    our_writer_ = std::make_unique<stream::ClosableFdWriter>(files::Fd(from_us[1]), "peer");
  }

  void Send(std::string_view text) { ASSERT_TRUE(files::WriteAll(peer_writes_.get(), text, "peer")); }
  // The next line we wrote to the peer.
  Json NextMessage() {
    std::string line;
    char c;
    while (::read(peer_reads_.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return Json::parse(line);
  }
  void Hangup() { peer_writes_.reset(); }

  stream::Reader& reader() { return *our_reader_; }
  stream::Writer& writer() { return *our_writer_; }

 private:
  files::Fd peer_writes_;
  files::Fd peer_reads_;
  std::unique_ptr<stream::FdReader> our_reader_;
  std::unique_ptr<stream::ClosableFdWriter> our_writer_;
};

class EchoHandler final : public MessageHandler {
 public:
  errors::Result<Json> HandleRequest(const callctx::Context&, const std::string& method, const Json& params) override {
    if (method == "echo") return params;
    return errors::Fail(MethodNotFound(method));
  }
  void HandleNotification(const callctx::Context&, const std::string& method, const Json&) override {
    std::lock_guard lock(mu);
    notified.push_back(method);
  }
  std::mutex mu;
  std::vector<std::string> notified;
};

TEST(ConnectionTest, IncomingRequestIdsAreEchoedExactly) {
  Peer peer;
  EchoHandler handler;
  {
    Connection conn(handler, peer.writer(), peer.reader());
    ASSERT_TRUE(conn.Start());
    struct Row {
      const char* line;
      Json want;
    };
    const std::vector<Row> rows = {
        {R"({"jsonrpc":"2.0","id":7,"method":"echo","params":{"a":1}})", {{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"a", 1}}}}},
        {R"({"jsonrpc":"2.0","id":"x-1","method":"echo","params":[]})", {{"jsonrpc", "2.0"}, {"id", "x-1"}, {"result", Json::array()}}},
        {R"({"jsonrpc":"2.0","id":9,"method":"nope"})",
         {{"jsonrpc", "2.0"}, {"id", 9}, {"error", {{"code", -32601}, {"message", "Method not found"}, {"data", {{"method", "nope"}}}}}}},
    };
    for (const Row& row : rows) {
      peer.Send(std::string(row.line) + "\n");
      EXPECT_EQ(peer.NextMessage(), row.want) << row.line;
    }
    peer.Send("{\"jsonrpc\":\"2.0\",\"method\":\"note\"}\n");
    peer.Hangup();
    conn.Done().Wait();
  }
  EXPECT_EQ(handler.notified, std::vector<std::string>{"note"});
}

TEST(ConnectionTest, CallsMatchAnswersAndFailWhenTheInputEnds) {
  Peer peer;
  EchoHandler handler;
  Connection conn(handler, peer.writer(), peer.reader());
  ASSERT_TRUE(conn.Start());
  std::thread agent([&] {
    Json first = peer.NextMessage();
    Json second = peer.NextMessage();
    // The two calls race; which one is written first does not matter.
    if (first["method"] != "one") std::swap(first, second);
    // Answered out of order, with an answer for an id nobody waits for.
    peer.Send(R"({"jsonrpc":"2.0","id":999,"result":{}})" "\n");
    peer.Send(Json{{"jsonrpc", "2.0"}, {"id", second["id"]}, {"error", {{"code", -32002}, {"message", "Resource not found"}, {"data", "session s"}}}}.dump() + "\n");
    peer.Send(Json{{"jsonrpc", "2.0"}, {"id", first["id"]}, {"result", {{"ok", true}}}}.dump() + "\n");
    peer.NextMessage();  // the third call stays unanswered
    peer.Hangup();
  });
  auto first = std::async(std::launch::async, [&] { return conn.Call(callctx::Context(), "one", Json::object()); });
  std::this_thread::sleep_for(20ms);
  auto second = std::async(std::launch::async, [&] { return conn.Call(callctx::Context(), "two", Json::object()); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, Json({{"ok", true}}));
  ASSERT_FALSE(b);
  const RequestError* err = AsRequestError(b.error());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code(), -32002);
  EXPECT_EQ(b.error().Text(), "Resource not found (code -32002): session s");
  auto third = conn.Call(callctx::Context(), "three", Json::object());
  agent.join();
  ASSERT_FALSE(third);
  EXPECT_TRUE(errors::Is(third.error(), ErrConnectionClosed()));
  // Nothing in the text reads as a passing network trouble.
  for (const char* word : {"timeout", "temporar", "rate limit", "503", "EOF"}) {
    EXPECT_EQ(third.error().Text().find(word), std::string::npos) << word;
  }
  auto after = conn.Call(callctx::Context(), "four", Json::object());
  ASSERT_FALSE(after);
  EXPECT_TRUE(errors::Is(after.error(), ErrConnectionClosed()));
}

// An agent's error reaches the terminal escaped; whoever looks at the
// answer itself (to recognise a lost session) sees it as sent.
TEST(RequestErrorTest, TextEscapesThePeersWords) {
  struct Case {
    std::string name, message;
    Json data;
    std::string want;
  };
  const Case cases[] = {
      {"message", "boom\x1b]0;title\x07\r\n", Json(), R"(boom\x1b]0;title\a\r\n (code -32603))"},
      {"text data", "failed", "\x1b[2J\x1b[31mgone\x08", R"(failed (code -32603): \x1b[2J\x1b[31mgone\b)"},
      {"structured data", "failed", Json{{"detail", "\x1b|\x7f|\u202e"}},
       R"(failed (code -32603): {"detail":"\u001b|\x7f|\u202e"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errors::Error err = NewRequestError(kErrorInternal, c.message, c.data);
    EXPECT_EQ(err.Text(), c.want);
    ASSERT_NE(AsRequestError(err), nullptr);
    EXPECT_EQ(AsRequestError(err)->message(), c.message);
    EXPECT_EQ(AsRequestError(err)->data(), c.data);
  }
}

TEST(ConnectionTest, AbandonedCallSendsCancelRequestAndIgnoresTheLateAnswer) {
  Peer peer;
  EchoHandler handler;
  Connection conn(handler, peer.writer(), peer.reader());
  ASSERT_TRUE(conn.Start());
  // The call is given up only once the request is out: a deadline could
  // pass before it is written on a slow machine, and then nothing is sent.
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context());
  Json request;
  std::thread give_up([&] {
    request = peer.NextMessage();
    cancel();
  });
  auto call = conn.Call(ctx, "slow", Json::object());
  give_up.join();
  ASSERT_FALSE(call);
  EXPECT_TRUE(errors::Is(call.error(), callctx::Canceled()));
  Json cancel_request = peer.NextMessage();
  EXPECT_EQ(cancel_request, Json({{"jsonrpc", "2.0"}, {"method", "$/cancel_request"}, {"params", {{"requestId", request["id"]}}}}));
  peer.Send(Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", {}}}.dump() + "\n");
  std::thread agent([&] {
    Json next = peer.NextMessage();
    peer.Send(Json{{"jsonrpc", "2.0"}, {"id", next["id"]}, {"result", "fresh"}}.dump() + "\n");
    peer.Hangup();
  });
  auto fresh = conn.Call(callctx::Context(), "next", Json::object());
  agent.join();
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(*fresh, "fresh");
}

// Records which threads served which method; "refuse" is answered at once,
// "wait" waits until the connection gives up on its handlers, "throw"
// throws.
class PoolHandler final : public MessageHandler {
 public:
  errors::Result<Json> HandleRequest(const callctx::Context& ctx, const std::string& method, const Json&) override {
    {
      std::lock_guard lock(mu);
      threads[method].insert(std::this_thread::get_id());
    }
    if (method == "wait") [[maybe_unused]] auto done = ctx.Wait();
    if (method == "throw") throw std::bad_alloc();
    return Json("ok");
  }
  void HandleNotification(const callctx::Context&, const std::string&, const Json&) override {}
  bool AnswersAtOnce(std::string_view method) const override { return method == "refuse"; }

  std::mutex mu;
  std::map<std::string, std::set<std::thread::id>> threads;
};

std::string Request(int id, std::string_view method) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}}.dump() + "\n";
}

TEST(ConnectionTest, RequestFloodIsServedByAFewThreads) {
  Peer peer;
  PoolHandler handler;
  Connection conn(handler, peer.writer(), peer.reader());
  ASSERT_TRUE(conn.Start());
  constexpr int kRequests = 3000;
  // The peer reads its answers while it writes, as a real one does.
  std::map<std::string, int> answers;
  std::thread reader([&] {
    for (int i = 0; i < kRequests; ++i) {
      Json answer = peer.NextMessage();
      answers[answer.contains("result") ? answer["result"].get<std::string>()
                                        : std::to_string(answer["error"]["code"].get<int>())]++;
    }
  });
  for (int i = 0; i < kRequests; ++i) {
    std::string_view method = i % 3 == 0 ? "refuse" : i % 3 == 1 ? "serve" : "throw";
    peer.Send(Request(i, method));
  }
  reader.join();
  EXPECT_EQ(answers, (std::map<std::string, int>{{"ok", 2 * kRequests / 3}, {"-32603", kRequests / 3}}));
  std::lock_guard lock(handler.mu);
  EXPECT_EQ(handler.threads["refuse"].size(), 1u);  // the receive task itself
  std::set<std::thread::id> workers = handler.threads["serve"];
  workers.insert(handler.threads["throw"].begin(), handler.threads["throw"].end());
  EXPECT_LE(workers.size(), kRequestWorkers);
  EXPECT_FALSE(workers.contains(*handler.threads["refuse"].begin()));
  peer.Hangup();
}

TEST(ConnectionTest, ClosingCancelsHandlersBeforeWaitingForTheReader) {
  // Every worker waits and the queue is full, so the receive task waits for
  // a place: only cancelling the handlers lets it reach the end of input.
  Peer peer;
  PoolHandler handler;
  {
    Connection conn(handler, peer.writer(), peer.reader());
    ASSERT_TRUE(conn.Start());
    for (size_t i = 0; i < kRequestWorkers + kRequestQueueSize + 2; ++i) peer.Send(Request(static_cast<int>(i), "wait"));
    std::this_thread::sleep_for(50ms);
    peer.Hangup();
  }
  std::lock_guard lock(handler.mu);
  EXPECT_LE(handler.threads["wait"].size(), kRequestWorkers);
}

}  // namespace
}  // namespace kavenor::acp
