#include "vekhttpserver/http_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>  // tcp_info with the count of data segments received
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "eventually.h"
#include "log_capture.h"

namespace vek {
namespace {

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string contentType;
};

// libcurl's write callback: `data` is not null-terminated, and returning anything but size * n
// would make curl abort the transfer with a write error.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Uses a fresh curl handle for each call, so no connection is carried over from an earlier
// request. A transport failure shows in `code`; `status` stays 0 when no response arrived.
Answer Request(uint16_t port, const std::string& method, const std::string& target,
               const std::string& body = "") {
  Answer a;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // CUSTOMREQUEST changes only the method word; it is POSTFIELDS that makes curl send a body and
  // its Content-Length.
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The explicit size keeps curl from measuring the body with strlen. POSTFIELDS is not copied,
    // so `body` has to live until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  // A server that never answers fails the test after 20 s instead of hanging it.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  a.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  // The string belongs to the curl handle, so it is copied before the cleanup; it is null when the
  // answer has no Content-Type.
  if (type) a.contentType = type;
  curl_easy_cleanup(curl);
  return a;
}

// A server on a free loopback port, serving on a thread of its own.
class RouterHttpServer : public ::testing::Test {
 protected:
  void Start(HttpServerOptions options = {}) {
    server_ = std::make_unique<HttpServer>(router_, options);
    ASSERT_EQ(server_->Listen("127.0.0.1", 0), nullptr);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  void TearDown() override { Stop(); }
  // Stops the server and waits until it has served: its threads are over.
  void Stop() {
    if (server_) {
      server_->Stop();
      EXPECT_EQ(serving_.get(), nullptr);
      server_.reset();
    }
  }
  uint16_t port() const { return server_->Port(); }

  // Members are destroyed in reverse order, so the router outlives the server that was given a
  // reference to it.
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::future<VekErr> serving_;
};

// The query is split off before the lookup: "/tts/1?x=1" finds "/tts/1" and the handler sees
// "x=1". A trailing slash or different case is another path, and a known path with the wrong
// method gives 404, not 405.
TEST_F(RouterHttpServer, RoutesByExactMethodAndPath) {
  router_.HandleFunc("GET", "/tts/1",
                     [](HttpResponse& w, const HttpRequest& r) { w.Write("one " + r.query); });
  router_.HandleFunc("POST", "/platform/api/call/process",
                     [](HttpResponse& w, const HttpRequest& r) {
                       w.SetHeader("Content-Type", "application/json");
                       w.Write(r.body);
                     });
  Start();
  struct Case {
    const char* method;
    const char* target;
    long status;
    const char* body;
  } cases[] = {
      {"GET", "/tts/1", 200, "one "},
      {"GET", "/tts/1?x=1", 200, "one x=1"},
      {"GET", "/tts/1/", 404, "404 page not found\n"},
      {"GET", "/TTS/1", 404, "404 page not found\n"},
      {"POST", "/tts/1", 404, "404 page not found\n"},
      {"GET", "/platform/api/call/process", 404, "404 page not found\n"},
      {"POST", "/platform/api/call/process", 200, "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Answer a =
        Request(port(), c.method, c.target, std::string(c.method) == "POST" ? "{\"a\":1}" : "");
    ASSERT_EQ(a.code, CURLE_OK);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    if (c.status == 404) {
      EXPECT_EQ(a.contentType, "text/plain; charset=utf-8");
    }
  }
}

TEST_F(RouterHttpServer, FailingHandlerClosesOnlyItsRequest) {
  router_.HandleFunc("GET", "/fail", [](HttpResponse&, const HttpRequest&) {
    throw std::runtime_error("handler fault");
  });
  router_.HandleFunc("GET", "/give-up",
                     [](HttpResponse& w, const HttpRequest&) { w.abandon = true; });
  router_.HandleFunc("GET", "/ok", [](HttpResponse& w, const HttpRequest&) { w.Write("ok"); });
  router_.HandleFunc("GET", "/fail-oddly", [](HttpResponse&, const HttpRequest&) { throw 42; });
  vektest::LogCapture log;
  Start();
  EXPECT_EQ(Request(port(), "GET", "/fail").code, CURLE_GOT_NOTHING);
  EXPECT_EQ(Request(port(), "GET", "/fail-oddly").code, CURLE_GOT_NOTHING);
  EXPECT_EQ(Request(port(), "GET", "/give-up").code, CURLE_GOT_NOTHING);
  EXPECT_EQ(Request(port(), "GET", "/ok").body, "ok");
  // The faults are logged; giving up on purpose is not a fault. The server stops first: its
  // threads wrote the lines before they closed the connections, but only their end orders those
  // writes before the log goes away for a race detector (a connection's close does not).
  Stop();
  std::string text = log.Text();
  EXPECT_NE(text.find("[WARN][-1]> PANIC! HTTP handler of GET /fail failed: handler fault\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[WARN][-1]> PANIC! HTTP handler of GET /fail-oddly failed: unknown "
                      "exception\n"),
            std::string::npos);
  EXPECT_EQ(text.find("/give-up"), std::string::npos);
}

// The limit is 65536 bytes: a body of 61440 passes and one of 5242880 does not. The last request
// shows that the refusal leaves the server able to take new ones.
TEST_F(RouterHttpServer, OversizedBodyIsRefused) {
  router_.HandleFunc("POST", "/echo", [](HttpResponse& w, const HttpRequest& r) {
    w.Write(std::to_string(r.body.size()));
  });
  HttpServerOptions options;
  options.bodyLimit = 64 * 1024;
  Start(options);
  EXPECT_EQ(Request(port(), "POST", "/echo", std::string(60 * 1024, 'a')).body, "61440");
  Answer big = Request(port(), "POST", "/echo", std::string(5 * 1024 * 1024, 'a'));
  // A close during the upload can surface as a curl error with no status to check, so the 413 is
  // demanded only when the exchange completed.
  if (big.code == CURLE_OK) {
    EXPECT_EQ(big.status, 413);  // or the server closed mid-upload
  }
  EXPECT_EQ(Request(port(), "POST", "/echo", "abc").body, "3");
}

// The latch holds the /slow handler for as long as the test likes, so the /fast answers do not
// depend on timing.
TEST_F(RouterHttpServer, SlowHandlerDoesNotStallOtherRequests) {
  std::latch release(1);
  router_.HandleFunc("GET", "/slow", [&](HttpResponse& w, const HttpRequest&) {
    release.wait();
    w.Write("slow");
  });
  router_.HandleFunc("GET", "/fast", [](HttpResponse& w, const HttpRequest&) { w.Write("fast"); });
  Start();
  auto slow = std::async(std::launch::async, [&] { return Request(port(), "GET", "/slow"); });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Request(port(), "GET", "/fast").body, "fast");
  // Must precede slow.get(): the handler cannot answer until the latch opens, and get() waits for
  // that answer.
  release.count_down();
  EXPECT_EQ(slow.get().body, "slow");
}

TEST_F(RouterHttpServer, SilentClientIsDisconnected) {
  HttpServerOptions options;
  // Both limits are short, so the test holds whichever of them the server applies to a half-sent
  // request.
  options.idleTimeout = std::chrono::milliseconds(200);
  options.requestTimeout = std::chrono::milliseconds(200);
  Start(options);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char partial[] = "GET /x HTTP/1.1\r\nHost: a\r\n";  // never finished
  // The blank line that ends the head is missing, and the -1 leaves out the array's terminating
  // NUL.
  ASSERT_GT(send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL), 0);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buf[64];
  // 0 means an orderly close by the peer; running into the 10 s receive limit would give -1
  // instead.
  EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 0);  // closed by the server, well before our limit
  close(fd);
}

// A raw client socket on the server's port, with a receive limit so no wait is unbounded.
int RawConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so need a
  // void function.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Bytes arrive every 50 ms, so a limit restarted by each byte would never reach 300 ms. The test
// passes only if requestTimeout covers the request as a whole.
TEST_F(RouterHttpServer, TricklingClientIsCutOffWhileOthersAreServed) {
  router_.HandleFunc("GET", "/ok", [](HttpResponse& w, const HttpRequest&) { w.Write("ok"); });
  HttpServerOptions options;
  options.idleTimeout = std::chrono::seconds(30);
  options.requestTimeout = std::chrono::milliseconds(300);
  Start(options);
  int fd = RawConnect(port());
  std::atomic<bool> closed{false};
  std::thread trickle([&] {
    // The X-Slow line has no line end, so each further byte only lengthens its value and the head
    // never completes.
    const std::string head = "GET /ok HTTP/1.1\r\nHost: a\r\nX-Slow: ";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 200 && !closed; ++i) {  // one byte every 50 ms, for at most 10 s
      // MSG_NOSIGNAL turns a send on a closed connection into an error return; otherwise SIGPIPE
      // would end the test process.
      if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  EXPECT_EQ(Request(port(), "GET", "/ok").body, "ok");
  // Closed by the server, long before the idle limit: an orderly end, or a reset when more of the
  // trickle arrived after the server closed (the kernel answers unread data with RST).
  char buf[64];
  const ssize_t got = recv(fd, buf, sizeof buf, 0);
  // Saved at once, since later calls may overwrite errno; it has meaning only when recv returned
  // -1.
  const int why = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && why == ECONNRESET)) << got << " " << std::strerror(why);
  closed = true;
  // Joined before close(fd), so the thread cannot send on a descriptor number that has been closed
  // and perhaps reused.
  trickle.join();
  close(fd);
  EXPECT_EQ(Request(port(), "GET", "/ok").body, "ok");
}

// At its cap the server makes room for a new connection by closing the one that has waited longest
// for its next request, so idle connections, however many, never lock a fresh client out. When
// every connection is inside a request, a new one is accepted and closed at once, and counted,
// with one warning for the burst.
TEST_F(RouterHttpServer, AtTheCapTheLongestIdleConnectionMakesRoomElseNewOnesAreRefused) {
  router_.HandleFunc("GET", "/ok", [](HttpResponse& w, const HttpRequest&) { w.Write("ok"); });
  vektest::LogCapture log;
  std::atomic<int> refused{0};
  HttpServerOptions options;
  options.maxConnections = 3;
  options.refused = [&] { ++refused; };
  Start(options);
  auto closedByServer = [](int fd) {
    char b;
    return recv(fd, &b, 1, 0) == 0;  // RawConnect's receive limit bounds the wait
  };

  std::vector<int> idle;
  for (int i = 0; i < 23; ++i) {
    idle.push_back(RawConnect(port()));
    // Connections are taken in order: each beyond the cap closes the longest idle one.
    if (i >= 3) {
      EXPECT_TRUE(closedByServer(idle[static_cast<std::size_t>(i - 3)])) << i;
    }
  }
  EXPECT_EQ(Request(port(), "GET", "/ok").body, "ok");  // a fresh client is served at once
  EXPECT_TRUE(closedByServer(idle[20]));
  EXPECT_EQ(refused.load(), 0);
  for (int fd : idle) close(fd);
  ASSERT_TRUE(vektest::Eventually([&] { return server_->OpenConnections() == 0; }));

  // Three clients in the middle of a request: nothing can give way.
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(RawConnect(port()));
    const char partial[] = "GET /ok HTTP/1.1\r\nHost: a\r\n";
    ASSERT_GT(send(busy.back(), partial, sizeof partial - 1, MSG_NOSIGNAL), 0);
  }
  ASSERT_TRUE(vektest::Eventually(
      [&] { return server_->OpenConnections() == 3 && server_->IdleConnections() == 0; }));
  for (int i = 0; i < 2; ++i) {
    int over = RawConnect(port());
    EXPECT_TRUE(closedByServer(over));
    close(over);
  }
  EXPECT_EQ(refused.load(), 2);
  const std::string warning =
      "[WARN][-1]> HTTP connections at the cap of 3, every one in a request: new connections are "
      "refused";
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    const std::string text = log.Text();
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(warning), 1u);
  // A request that ends frees its place: the next client is served, and the burst is summed up.
  const char rest[] = "Connection: close\r\n\r\n";
  ASSERT_GT(send(busy[0], rest, sizeof rest - 1, MSG_NOSIGNAL), 0);
  char answer[256];
  EXPECT_GT(recv(busy[0], answer, sizeof answer, 0), 0);
  ASSERT_TRUE(vektest::Eventually([&] { return server_->OpenConnections() == 2; }));
  EXPECT_EQ(Request(port(), "GET", "/ok").body, "ok");
  EXPECT_EQ(count("[INFO][-1]> HTTP connections: 2 refused at the cap of 3"), 1u);
  for (int fd : busy) close(fd);
}

// The client holds back its 5 body bytes until the interim answer comes, so a server that waited
// silently for the body would leave both sides stuck.
TEST_F(RouterHttpServer, ClientWaitingForContinueGetsIt) {
  router_.HandleFunc("POST", "/echo",
                     [](HttpResponse& w, const HttpRequest& r) { w.Write(r.body); });
  Start();
  int fd = RawConnect(port());
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string got(128, '\0');
  ssize_t n = recv(fd, got.data(), got.size(), 0);
  ASSERT_GT(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(send(fd, "hello", 5, MSG_NOSIGNAL), 5);
  std::string answer;
  char buf[512];
  // TCP may deliver the final answer in several pieces, so reading goes on until the echoed body
  // shows up; a close or the receive limit ends the loop as well.
  while (answer.find("hello") == std::string::npos) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    answer.append(buf, static_cast<size_t>(k));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_NE(answer.find("hello"), std::string::npos) << answer;
  close(fd);
}

// Reads from a raw connection until what arrived ends with `last` (or the connection closes).
std::string ReadUntil(int fd, const std::string& last) {
  std::string got;
  char buf[4096];
  // Only the tail is compared, so `last` has to be the very end of the final answer expected.
  while (!got.ends_with(last)) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  return got;
}

// Requests that arrive whole, several in one segment, or in pieces all reach their handlers, inline
// and pooled alike, and are answered in order on the one connection.
TEST_F(RouterHttpServer, PipelinedAndSplitRequestsAreAnsweredInOrder) {
  router_.HandleFunc(
      "POST", "/inline", [](HttpResponse& w, const HttpRequest& r) { w.Write("i:" + r.body); },
      Dispatch::Inline);
  router_.HandleFunc("POST", "/pooled",
                     [](HttpResponse& w, const HttpRequest& r) { w.Write("p:" + r.body); });
  Start();
  auto post = [](const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  int fd = RawConnect(port());
  // The pooled request sits between two inline ones, which need no hand-over and could overtake it
  // if the server did not keep the order.
  const std::string three = post("/inline", "one") + post("/pooled", "two") + post("/inline", "3");
  ASSERT_EQ(send(fd, three.data(), three.size(), MSG_NOSIGNAL), static_cast<ssize_t>(three.size()));
  std::string got = ReadUntil(fd, "i:3");
  auto one = got.find("i:one");
  auto two = got.find("p:two");
  EXPECT_TRUE(one != std::string::npos && two != std::string::npos && one < two) << got;

  // The body is 3003 bytes and the head 56, so the 3059 bytes go out as four pieces of 700 and one
  // of 259. The head fits in the first piece; the body spans all five.
  const std::string split = post("/inline", std::string(3000, 'x') + "end");
  for (size_t at = 0; at < split.size(); at += 700) {
    std::string piece = split.substr(at, 700);
    ASSERT_EQ(send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // separate segments, not order
  }
  got = ReadUntil(fd, "xend");
  // Starting with a status line also shows that no bytes of the earlier answers were left on this
  // connection.
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 80);
  close(fd);
}

// Segments with data that a raw connection has received so far.
uint32_t DataSegmentsIn(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
  return info.tcpi_data_segs_in;
}

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Counts the answers' status lines in what a raw connection received.
int Answers(const std::string& got) {
  int n = 0;
  for (auto at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1))
    ++n;
  return n;
}

// Pipelined requests that are here whole are answered in one write (one segment on loopback),
// also when the last of them is still coming: the answers to the whole ones go first, and the
// rest of the last one is read after.
TEST_F(RouterHttpServer, PipelinedRequestsAreAnsweredInOneWrite) {
  router_.HandleFunc(
      "POST", "/inline", [](HttpResponse& w, const HttpRequest& r) { w.Write("i:" + r.body); },
      Dispatch::Inline);
  Start();
  int fd = RawConnect(port());
  const std::string three = Post("/inline", "one") + Post("/inline", "two") + Post("/inline", "3");
  ASSERT_EQ(send(fd, three.data(), three.size(), MSG_NOSIGNAL), static_cast<ssize_t>(three.size()));
  std::string got = ReadUntil(fd, "i:3");
  EXPECT_EQ(Answers(got), 3) << got;
  EXPECT_LT(got.find("i:one"), got.find("i:two")) << got;
  EXPECT_EQ(DataSegmentsIn(fd), 1u);

  const std::string last = Post("/inline", "last");
  const std::string first = Post("/inline", "four") + Post("/inline", "five") + last.substr(0, 30);
  ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  got = ReadUntil(fd, "i:five");
  EXPECT_EQ(Answers(got), 2) << got;
  EXPECT_EQ(DataSegmentsIn(fd), 2u);
  const std::string rest = last.substr(30);
  ASSERT_EQ(send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
  got = ReadUntil(fd, "i:last");
  EXPECT_EQ(Answers(got), 1) << got;
  close(fd);
}

// In a pipeline, an answer that ends the connection comes after the answers before it: a handler
// that gives up, or a malformed request (400), closes the connection once those are written, and
// nothing after it is served.
TEST_F(RouterHttpServer, PipelineEndsAfterTheAnswersBeforeAFailure) {
  router_.HandleFunc(
      "POST", "/inline", [](HttpResponse& w, const HttpRequest& r) { w.Write("i:" + r.body); },
      Dispatch::Inline);
  router_.HandleFunc(
      "POST", "/give-up", [](HttpResponse& w, const HttpRequest&) { w.abandon = true; },
      Dispatch::Inline);
  Start();
  struct Case {
    const char* name;
    std::string middle;
    const char* ending;  // what the last answer ends with
  } cases[] = {
      {"handler gives up", Post("/give-up", "x"), "i:two"},
      {"malformed request", "POST /inline HTTP/1.1\r\nContent-Length: zz\r\n\r\n",
       "400 Bad Request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = RawConnect(port());
    const std::string all =
        Post("/inline", "one") + Post("/inline", "two") + c.middle + Post("/inline", "never");
    ASSERT_EQ(send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    std::string got = ReadUntil(fd, "\x01");  // everything, until the server closes
    EXPECT_TRUE(got.ends_with(c.ending)) << got;
    EXPECT_NE(got.find("i:one"), std::string::npos) << got;
    EXPECT_EQ(got.find("never"), std::string::npos) << got;
    close(fd);
  }
}

// The idle limit counts from the last answer: a connection used more often than the limit stays
// open past its first deadline, and one that goes quiet is closed.
TEST_F(RouterHttpServer, IdleLimitCountsFromTheLastAnswer) {
  router_.HandleFunc(
      "POST", "/inline", [](HttpResponse& w, const HttpRequest& r) { w.Write("i:" + r.body); },
      Dispatch::Inline);
  HttpServerOptions options;
  options.idleTimeout = std::chrono::milliseconds(1500);
  Start(options);
  int fd = RawConnect(port());
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  for (int i = 0; i < 8; ++i) {  // 8 requests 400 ms apart: 3.2 s, twice the limit
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (Clock::now() - last >= options.idleTimeout) GTEST_SKIP() << "the client was held too long";
    const std::string one = Post("/inline", std::to_string(i));
    ASSERT_EQ(send(fd, one.data(), one.size(), MSG_NOSIGNAL), static_cast<ssize_t>(one.size()));
    ASSERT_TRUE(ReadUntil(fd, "i:" + std::to_string(i)).ends_with("i:" + std::to_string(i))) << i;
    last = Clock::now();
  }
  char b;
  EXPECT_EQ(recv(fd, &b, 1, 0), 0);  // closed at the limit, within RawConnect's 10 s
  EXPECT_GE(Clock::now() - last, options.idleTimeout - std::chrono::milliseconds(50));
  close(fd);
}

// An inline handler runs on a network thread, so its exception must be caught there without ending
// that thread's work for other requests.
TEST_F(RouterHttpServer, FailingInlineHandlerClosesOnlyItsRequest) {
  router_.HandleFunc(
      "GET", "/fail",
      [](HttpResponse&, const HttpRequest&) { throw std::runtime_error("handler fault"); },
      Dispatch::Inline);
  router_.HandleFunc(
      "GET", "/ok", [](HttpResponse& w, const HttpRequest&) { w.Write("ok"); }, Dispatch::Inline);
  Start();
  EXPECT_EQ(Request(port(), "GET", "/fail").code, CURLE_GOT_NOTHING);
  EXPECT_EQ(Request(port(), "GET", "/ok").body, "ok");
}

// `first` stays alive and bound while `second` tries the port it was given. The error still
// compares equal to VEKERRNETListenError while carrying its own cause text.
TEST(RouterHttpServerListen, PortInUseIsReported) {
  Router router;
  HttpServer first(router);
  ASSERT_EQ(first.Listen("", 0), nullptr);
  HttpServer second(router);
  VekErr err = second.Listen("", first.Port());
  EXPECT_EQ(err, VEKERRNETListenError);
  EXPECT_NE(err.Cause().find("bind: Address already in use"), std::string::npos) << err.Cause();
}

TEST(HttpRouterTable, BuildHandlerStopsAtTheFirstEmptySlot) {
  // Kept on the heap because the table has 1024 entries, each with two strings and a handler.
  auto owned = std::make_unique<HandlerTable>();
  HandlerTable& table = *owned;
  table[0] = {0, "GET", "/a", [](HttpResponse& w, const HttpRequest&) { w.Write("a"); }};
  table[1] = {0, "GET", "/b", [](HttpResponse& w, const HttpRequest&) { w.Write("b"); }};
  // Slot 2 is left empty, so this entry lies behind the gap and "/d" must answer 404.
  table[3] = {0, "GET", "/d", [](HttpResponse& w, const HttpRequest&) { w.Write("d"); }};
  Router router;
  BuildHandler(router, table);
  HttpRequest r;
  r.method = "GET";
  for (auto [path, expected] :
       {std::pair{"/a", "a"}, {"/b", "b"}, {"/d", "404 page not found\n"}}) {
    HttpResponse w;
    r.path = path;
    router.ServeHTTP(w, r);
    EXPECT_EQ(w.body, expected);
  }
  // The entry was filled with id 0, so the 1 shows that BuildHandler writes slot numbers into the
  // caller's table.
  EXPECT_EQ(table[1].id, 1);
}

}  // namespace
}  // namespace vek
