/*
 * Runs the client against loopback peers and checks both what goes over the wire and what comes
 * back. HttpClientBot tests add their routes, call Start to serve them on a separate task, and
 * then build addresses with Url. Where the connection itself has to break or be watched, a raw
 * LoopbackPeer plays the bot instead: RawPeer sends one broken reply and closes, and HttpLinksPeer
 * shows which connection a request used and when it was closed.
 */
#include "vekhttpclient/vekhttpclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "loopback_peer.h"
#include "refusing_port.h"
#include "stdout_capture.h"
#include "vekhttpserver/http_server.h"

namespace vek {
namespace {

// A bot on a free loopback port, served by the service's own HTTP server.
class HttpClientBot : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which Url reads back from server_, so Url may be
  // called only after Start. Serve blocks until the server stops, hence the separate task;
  // TearDown collects its result.
  void Start() {
    server_ = std::make_unique<HttpServer>(router_);
    ASSERT_EQ(server_->Listen("127.0.0.1", 0), nullptr);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  // The order matters: released_ is set and the waiters are woken before Stop, so a handler still
  // sleeping in Hold can finish at once. serving_.get() then waits for Serve to return, and only
  // after that is the server destroyed. server_ is null when a test never called Start.
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    if (server_) {
      server_->Stop();
      EXPECT_EQ(serving_.get(), nullptr);
      server_.reset();
    }
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
  }
  // Waits up to `limit` or until the test ends.
  void Hold(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wake-ups and also a release that came before the wait began;
    // in that case Hold returns immediately.
    cv_.wait_for(lock, limit, [this] { return released_; });
  }

  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::future<VekErr> serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(HttpClientBot, ProcessRequestGoesOutAsPreparedAndTheAnswerComesBack) {
  // Carries a copy of the request from the handler to the test. A promise can be set only once, so
  // the route must be hit exactly once.
  std::promise<HttpRequest> seen;
  router_.HandleFunc("POST", "/bot/process", [&](HttpResponse& w, const HttpRequest& r) {
    seen.set_value(r);
    w.SetHeader("Content-Type", "application/json");
    w.Write(R"({"resultCode":200,"token":"T1","action":"STT","announceMents":"hi",)"
            R"("data":{"bargeIn":"Y","maxDigit":4,"telNo":"100"}})");
  });
  Start();
  auto c = NewPostProcess(Url("/bot/process"), "STT", "a<b & c>", "01012345678", "VEK_RCP",
                          "1700000000123456789@agent1", "1000", "T0", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Method, "POST");
  EXPECT_EQ(c->URL, Url("/bot/process"));
  EXPECT_EQ(c->Timeout(), std::chrono::seconds(5));
  auto [body, err] = c->ClientDo();
  ASSERT_EQ(err, nullptr);
  ASSERT_TRUE(body);

  HttpRequest r = seen.get_future().get();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/bot/process");
  EXPECT_EQ(r.Header("Content-Type"), "application/json;charset=UTF-8");
  // libcurl can add "Expect: 100-continue" to a POST by itself; the request has to go out without
  // it.
  EXPECT_EQ(r.Header("Expect"), "");
  EXPECT_EQ(r.body,
            R"({"token":"T0","oprMngCode":"VEK_RCP","method":"STT",)"
            R"("talkText":"a\u003cb \u0026 c\u003e","callId":"1700000000123456789@agent1",)"
            R"("dnis":"1000","telNo":"01012345678","mentType":"VOICE","recordFilePath":""})");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));

  ProcessResp resp;
  EXPECT_FALSE(UnmarshalProcessResp(*body, resp));
  EXPECT_EQ(resp.Token, "T1");
  EXPECT_EQ(resp.Action, "STT");
  EXPECT_EQ(resp.Data.BargeIn, "Y");
  EXPECT_EQ(resp.Data.MaxDigit, 4);
  EXPECT_EQ(resp.Data.TelNo, "100");
}

TEST_F(HttpClientBot, ErrorStatusWithJsonIsANormalAnswer) {
  router_.HandleFunc("POST", "/p", [](HttpResponse& w, const HttpRequest&) {
    w.status = 404;
    w.Write(R"({"resultCode":404,"token":"T","action":"END","announceMents":"not here"})");
  });
  Start();
  // "/p" answers 404 with valid JSON, while "/unrouted" has no handler and gets the server's plain
  // text. ClientDo must return both bodies without an error; only the decoding tells them apart.
  for (const char* path : {"/p", "/unrouted"}) {
    SCOPED_TRACE(path);
    auto c = NewPostProcess(Url(path), "INIT", "", "1", "VEK_RCP", "c", "d", "", "");
    ASSERT_TRUE(c);
    auto [body, err] = c->ClientDo();
    ASSERT_EQ(err, nullptr);
    ASSERT_TRUE(body);
    ProcessResp resp;
    auto decodeErr = UnmarshalProcessResp(*body, resp);
    if (std::string(path) == "/p") {
      EXPECT_FALSE(decodeErr);
      EXPECT_EQ(resp.ResultCode, 404);
      EXPECT_EQ(resp.Action, "END");
    } else {
      EXPECT_EQ(*body, "404 page not found\n");  // a body, not a failure; decoding judges it
      EXPECT_TRUE(decodeErr);
    }
  }
}

TEST_F(HttpClientBot, BotAnsweringAfterSixSecondsTimesOut) {
  router_.HandleFunc("POST", "/slow", [this](HttpResponse& w, const HttpRequest&) {
    // Six seconds outlast the client's default five, so the time-out comes first. TearDown cuts
    // the rest of the wait short.
    Hold(std::chrono::seconds(6));
    w.Write("{}");
  });
  Start();
  auto c = NewPostProcess(Url("/slow"), "INIT", "", "1", "VEK_RCP", "c", "d", "", "");
  ASSERT_TRUE(c);
  auto [body, err] = c->ClientDo();
  EXPECT_FALSE(body);
  EXPECT_EQ(err, VEKERRHTTPClientResponse);
  EXPECT_EQ(err.GetMessage(), "vekhttpclient: No Response");
  // Other failures share the same error code and message, so only the cause shows that this one
  // was a time-out.
  auto cause = err.GetError().value_or("");
  EXPECT_NE(cause.find("timed out"), std::string::npos) << cause;
}

// A peer that accepts and then misbehaves: closes at once, or sends a truncated answer.
std::thread RawPeer(vektest::LoopbackPeer& peer, std::string reply) {
  // The reply is copied into the thread but the peer is captured by reference, so the thread must
  // be joined before the peer goes out of scope. Receiving first makes the exchange fail after the
  // client has begun to send, not while it connects.
  return std::thread([&peer, reply] {
    if (peer.Accept()) {
      peer.ReceiveSome();
      peer.Send(reply);
      peer.CloseServerSide();
    }
  });
}

TEST(HttpClientDo, BrokenExchangesAreNoResponse) {
  struct Case {
    const char* name;
    // The second reply announces 100 body bytes but delivers 9, so the partial body must not be
    // passed off as an answer. The third has no status line at all.
    std::string reply;
  } cases[] = {
      {"closed without answer", ""},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"token\":"},
      {"not HTTP", "hello there\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::LoopbackPeer listener;
    std::thread peer = RawPeer(listener, c.reply);
    auto client = NewPostProcess("http://127.0.0.1:" + std::to_string(listener.port()) + "/p",
                                 "INIT", "", "1", "VEK_RCP", "c", "d", "", "");
    ASSERT_TRUE(client);
    auto [body, err] = client->ClientDo();
    EXPECT_FALSE(body);
    EXPECT_EQ(err, VEKERRHTTPClientResponse);
    peer.join();
  }
}

TEST(HttpClientDo, UnreachableBotIsNoResponse) {
  // Nobody listens there.
  vektest::RefusingPort down;
  auto c = NewPostProcess("http://127.0.0.1:" + std::to_string(down.port) + "/p", "INIT", "", "1",
                          "VEK_RCP", "c", "d", "", "");
  // The address is well formed, so preparing the request succeeds and the failure shows only in
  // ClientDo.
  ASSERT_TRUE(c);
  auto [body, err] = c->ClientDo();
  EXPECT_FALSE(body);
  EXPECT_EQ(err, VEKERRHTTPClientResponse);
}

TEST(HttpClientNew, RequestsThatCannotBePreparedAreRefused) {
  struct Case {
    std::string method;
    // Each row breaks one rule: a port that is no number, a missing scheme, an unclosed IPv6
    // bracket, a scheme other than http or https, a space, an empty address. The last two pair a
    // good address with a bad method, so only the method check can refuse them.
    std::string url;
  } cases[] = {
      {"POST", "http://127.0.0.1:notaport/x"},
      {"POST", "127.0.0.1:8080/x"},
      {"POST", "http://[::1/x"},
      {"POST", "ftp://127.0.0.1/x"},
      {"POST", "file:///etc/passwd"},
      {"POST", "http://127.0.0.1/a b"},
      {"POST", ""},
      {"BAD METHOD", "http://127.0.0.1/x"},
      {"", "http://127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    vektest::StdoutCapture out;
    EXPECT_EQ(NewVekHttpClient(c.method, c.url, "{}"), nullptr);
    std::string text = out.Finish();
    EXPECT_TRUE(text.starts_with("NewHttpClient ")) << text;
    // Exactly one line break means that the reason stays on the same line as the prefix.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  vektest::StdoutCapture out;
  // The port is far above 65535. This also checks that NewPostProcess passes on the null client
  // before touching its fields.
  EXPECT_EQ(NewPostProcess("http://h:99999999/x", "INIT", "", "", "", "", "", "", ""), nullptr);
  EXPECT_TRUE(out.Finish().starts_with("NewHttpClient "));
}

TEST_F(HttpClientBot, PlainClientOperations) {
  router_.HandleFunc("GET", "/g", [](HttpResponse& w, const HttpRequest& r) {
    w.SetHeader("X-Seen", r.query);
    w.Write("got");
  });
  router_.HandleFunc("HEAD", "/g",
                     [](HttpResponse& w, const HttpRequest&) { w.SetHeader("X-Head", "1"); });
  router_.HandleFunc("POST", "/f", [](HttpResponse& w, const HttpRequest& r) {
    w.Write(r.Header("Content-Type") + "|" + r.body);
  });
  router_.HandleFunc("GET", "/moved", [](HttpResponse& w, const HttpRequest&) {
    w.status = 302;
    w.SetHeader("Location", "/g?from=moved");
  });
  Start();
  auto c = NewVekHttpClient("GET", Url("/g"), "");
  ASSERT_TRUE(c);

  auto [got, err] = c->Get(Url("/g?q=1"));
  ASSERT_TRUE(got) << err.Cause();
  EXPECT_EQ(got->StatusCode, 200);
  EXPECT_EQ(got->Body, "got");

  auto [head, herr] = c->Head(Url("/g"));
  ASSERT_TRUE(head) << herr.Cause();
  // The answer to a HEAD request carries headers only, so the body stays empty.
  EXPECT_EQ(head->Body, "");

  // The pairs are given as b, a but sent as a, b because the multimap sorts its keys. The space
  // turns into '+' and the '&' inside the value into "%26", so it cannot be taken for a separator.
  auto [form, ferr] = c->PostForm(Url("/f"), {{"b", "x y&z"}, {"a", "1"}});
  ASSERT_TRUE(form) << ferr.Cause();
  EXPECT_EQ(form->Body, "application/x-www-form-urlencoded|a=1&b=x+y%26z");

  auto [moved, merr] = c->Get(Url("/moved"));
  ASSERT_TRUE(moved) << merr.Cause();
  // The 302 is followed, so the status is that of "/g". X-Seen echoes the query there, and
  // "from=moved" proves both that the Location was used in full and that the headers belong to the
  // final answer.
  EXPECT_EQ(moved->StatusCode, 200);
  bool sawHeader = false;
  for (const auto& [name, value] : moved->Header) {
    if (name == "X-Seen") sawHeader = (value == "from=moved");
  }
  EXPECT_TRUE(sawHeader);

  // Written out as it stands, this value would end its line and start a second header, X-B. The
  // request must fail instead of being sent that way.
  HttpClientRequest injected{"GET", Url("/g"), {{"X-A", "1\r\nX-B: 2"}}, ""};
  auto [none, why] = c->Do(injected);
  EXPECT_FALSE(none);
  EXPECT_EQ(why, VEKERRHTTPClientResponse);
  EXPECT_NE(why.Cause().find("invalid header"), std::string::npos) << why.Cause();

  c->CloseIdleConnections();
  // With the kept connections dropped, the same client must still be able to open a new one.
  auto [again, aerr] = c->Get(Url("/g"));
  EXPECT_TRUE(again) << aerr.Cause();
}

TEST_F(HttpClientBot, FinishedConnectionsServeLaterRequests) {
  std::mutex mu;
  std::vector<std::string> peers;
  router_.HandleFunc("POST", "/p", [&](HttpResponse& w, const HttpRequest& r) {
    std::lock_guard lock(mu);
    peers.push_back(r.remoteAddr);
    w.Write("{}");
  });
  Start();
  for (int i = 0; i < 3; ++i) {
    // Each turn uses a new client without HttpLinks, so a connection can only be reused if it is
    // kept outside the client objects. The turns run one after another, which leaves the
    // connection idle in between.
    auto c = NewPostProcess(Url("/p"), "STT", "x", "1", "VEK_RCP", "c", "d", "T", "");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ClientDo().second, nullptr);
  }
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0], peers[1]);
  EXPECT_EQ(peers[1], peers[2]);
}

TEST_F(HttpClientBot, ManyClientsAtOnce) {
  router_.HandleFunc("POST", "/p", [](HttpResponse& w, const HttpRequest& r) { w.Write(r.body); });
  Start();
  // 16 threads with 25 requests each make 400 exchanges, and every one must succeed.
  constexpr int kThreads = 16, kEach = 25;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string talk = std::to_string(t) + "-" + std::to_string(i);
        auto c = NewPostProcess(Url("/p"), "STT", talk, "1", "VEK_RCP", "c", "d", "T", "");
        if (!c) continue;
        auto [body, err] = c->ClientDo();
        // The route echoes the request body, and each talk text is unique, so an answer handed to
        // the wrong client is not counted. The closing quote keeps "1-1" from matching "1-10".
        if (body && body->find("\"talkText\":\"" + talk + "\"") != std::string::npos) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
}

// The bot connection of one call, held by the test as a session holds it.
class HttpLinksPeer : public ::testing::Test {
 protected:
  std::unique_ptr<VekHttpClient> Request(const std::string& method) {
    auto c = NewPostProcess("http://127.0.0.1:" + std::to_string(peer_.port()) + "/p", method, "",
                            "1", "VEK_RCP", "c", "d", "", "");
    // EXPECT, because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(c);
    return c;
  }
  // Reads one request off the accepted connection and answers it (keeping the connection).
  void Answer() {
    std::string got;
    // A request may arrive in pieces, so this reads until the '}' that ends the flat JSON body.
    // Taking all of it in keeps leftovers out of the next turn's read, and the limit of 50 reads
    // stops the loop if the '}' does not come.
    for (int i = 0; i < 50 && got.find("}") == std::string::npos; ++i) got += peer_.ReceiveSome();
    ASSERT_NE(got.find("POST /p"), std::string::npos) << got;
    peer_.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  }

  vektest::LoopbackPeer peer_;
  HttpLinks links_;
};

TEST_F(HttpLinksPeer, TheTurnsShareOneConnectionAndCloseEndsIt) {
  for (const char* method : {"INIT", "STT", "DTMF"}) {
    SCOPED_TRACE(method);
    // ClientDo blocks until it is answered, so it runs on another task while this thread plays the
    // bot.
    auto turn = std::async(std::launch::async, [&] { return Request(method)->ClientDo(&links_); });
    if (std::string(method) == "INIT") {
      ASSERT_TRUE(peer_.Accept());
    }
    Answer();  // on the connection accepted first: a new one would not be read here
    auto [body, err] = turn.get();
    ASSERT_TRUE(body) << err.Cause();
    EXPECT_EQ(*body, "{}");
  }
  // No request is running here, so Open is true only because the connection is kept. Close can
  // then end it at once, which the peer sees.
  EXPECT_TRUE(links_.Open());
  links_.Close();
  EXPECT_FALSE(links_.Open());
  EXPECT_TRUE(peer_.ClientClosed());
}

TEST_F(HttpLinksPeer, CloseDuringARequestEndsTheConnectionOnceTheAnswerIsIn) {
  auto turn = std::async(std::launch::async, [&] { return Request("INIT")->ClientDo(&links_); });
  ASSERT_TRUE(peer_.Accept());
  // Bytes from the client prove that the handle is lent, so the Close below meets a running
  // request and not an idle connection.
  std::string got = peer_.ReceiveSome();  // the request is out and waits for its answer
  ASSERT_FALSE(got.empty());
  links_.Close();  // the call ended meanwhile (the reset runs on another task)
  // Still open: Close has to leave the running request its connection until the answer is in.
  EXPECT_TRUE(links_.Open());
  for (int i = 0; i < 50 && got.find("}") == std::string::npos; ++i) got += peer_.ReceiveSome();
  peer_.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  auto [body, err] = turn.get();
  EXPECT_TRUE(body) << err.Cause();  // the answer still counts
  EXPECT_TRUE(peer_.ClientClosed());
  EXPECT_FALSE(links_.Open());

  // The next call opens a connection of its own.
  auto next = std::async(std::launch::async, [&] { return Request("INIT")->ClientDo(&links_); });
  // Succeeds only if a second connection is made. The earlier Close must not stick to links_,
  // which has to keep the new connection after the answer.
  ASSERT_TRUE(peer_.Accept());
  Answer();
  EXPECT_TRUE(next.get().first);
  links_.Close();
  EXPECT_TRUE(peer_.ClientClosed());
}

}  // namespace
}  // namespace vek
