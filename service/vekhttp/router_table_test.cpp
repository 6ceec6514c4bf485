// The service's handler table, registered with BuildHandler and served over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <future>
#include <memory>

#include "stdout_capture.h"
#include "vekhttp/handler_table.h"
#include "vekhttpclient/vekhttpclient.h"
#include "vekhttpserver/http_server.h"
#include "vekhttpserver/router.h"
#include "vekpacketparser/http_record.h"

namespace vek {
namespace {

// Reads the table directly, with no router or server. Default bot options are enough, because no
// handler is called here.
TEST(RouterTable, HoldsTheFiveEntriesAndStopsAfterThem) {
  auto handlers = std::make_unique<ServiceHandlers>(ScenarioBotOptions{});
  const HandlerTable& table = handlers->Table();
  struct Slot {
    int slot;
    const char* method;
    const char* pattern;
  } slots[] = {{TTS_FUNC1, "GET", "/tts/1"},
               {TTS_FUNC2, "GET", "/tts/2"},
               {TTS_FUNC3, "POST", "/tts/3"},
               {TTS_FUNC4, "POST", "/tts/4"},
               {BOT_FUNC, "POST", "/platform/api/call/process"}};
  for (const auto& s : slots) {
    EXPECT_EQ(table[s.slot].method, s.method);
    EXPECT_EQ(table[s.slot].pattern, s.pattern);
    EXPECT_TRUE(table[s.slot].h);
  }
  // The loop starts one slot past BOT_FUNC, so this check relies on BOT_FUNC being the highest
  // slot in use. A handler added after it makes the test fail until the list above is extended.
  // The streamed index names the slot.
  for (int i = BOT_FUNC + 1; i < HANDLE_NUM; ++i) EXPECT_FALSE(table[i].h) << i;
}

// The table registered into a router and served on a free loopback port.
class RouterServed : public ::testing::Test {
 protected:
  // The order matters: routes are registered before the server is built on the router, and Listen
  // comes before Serve. Port 0 lets the system pick a free port, so Url() gives a usable address
  // only after Listen has succeeded.
  void SetUp() override {
    BuildHandler(router_, handlers_->Table());
    server_ = std::make_unique<HttpServer>(router_);
    ASSERT_EQ(server_->Listen("127.0.0.1", 0), nullptr);
    // Serve blocks until Stop, so it needs a thread of its own. Without std::launch::async the
    // call could be deferred until get(), and no request would be served.
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
    client_ = NewVekHttpClient("GET", Url("/"), "");
    ASSERT_TRUE(client_);
  }
  // Stop has to come first: get() waits for Serve to return and would otherwise block for good. A
  // null result means that serving ended without an error.
  void TearDown() override {
    server_->Stop();
    EXPECT_EQ(serving_.get(), nullptr);
  }
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + target;
  }
  std::pair<std::optional<HttpClientResponse>, VekErr> Send(const std::string& method,
                                                            const std::string& target,
                                                            std::string body = "") {
    HttpClientRequest req{method, Url(target), {}, std::move(body)};
    if (method == "POST") req.AddHeader("Content-Type", "application/json");
    return client_->Do(req);
  }

  // Members are destroyed in reverse order, so the client, the future, the server and the router
  // go before the handlers whose table was registered.
  std::unique_ptr<ServiceHandlers> handlers_ =
      std::make_unique<ServiceHandlers>(ScenarioBotOptions{});
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::future<VekErr> serving_;
  std::unique_ptr<VekHttpClient> client_;
};

// Answers are compared by their beginning, since the rest holds headers and a port that vary. A
// trailing slash, another letter case or the wrong method all give 404. A query string plays no
// part in the match but is kept in the printed URL.
TEST_F(RouterServed, RoutesByExactMethodAndPath) {
  struct Case {
    const char* method;
    const char* target;
    long status;
    std::string bodyStart;
  } cases[] = {
      {"GET", "/tts/1", 200, "TTS func 1 &{Method:GET URL:/tts/1 Proto:HTTP/1.1 Header:map["},
      {"GET", "/tts/2", 200, "TTS func 2 &{Method:GET URL:/tts/2 "},
      {"GET", "/tts/2?x=1", 200, "TTS func 2 &{Method:GET URL:/tts/2?x=1 "},
      {"POST", "/tts/3", 200, "TTS func 3 &{Method:POST URL:/tts/3 "},
      {"POST", "/tts/4", 200, "TTS func 4 &{Method:POST URL:/tts/4 "},
      {"GET", "/tts/1/", 404, "404 page not found\n"},
      {"GET", "/TTS/1", 404, "404 page not found\n"},
      {"POST", "/tts/1", 404, "404 page not found\n"},
      {"PUT", "/tts/3", 404, "404 page not found\n"},
      {"GET", "/platform/api/call/process", 404, "404 page not found\n"},
      {"GET", "/", 404, "404 page not found\n"},
      // The scenario bot answers only requests that carry "data".
      {"POST", "/platform/api/call/process", 200, ""},
  };
  vektest::StdoutCapture quiet;  // the endpoints also print to standard output
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto [answer, why] = Send(c.method, c.target, std::string(c.method) == "POST" ? "{}" : "");
    ASSERT_TRUE(answer) << why.Cause();
    EXPECT_EQ(answer->StatusCode, c.status);
    EXPECT_TRUE(answer->Body.starts_with(c.bodyStart)) << answer->Body;
    // Selects the /tts endpoints: their dump must be one line, so its single line break is the
    // last character. Ports are left out of the searched texts because they change from run to
    // run.
    if (c.status == 200 && !c.bodyStart.empty()) {
      EXPECT_TRUE(answer->Body.ends_with("}\n")) << answer->Body;
      EXPECT_EQ(std::count(answer->Body.begin(), answer->Body.end(), '\n'), 1);
      EXPECT_NE(answer->Body.find(" Host:127.0.0.1:"), std::string::npos);
      EXPECT_NE(answer->Body.find(" RemoteAddr:127.0.0.1:"), std::string::npos);
    }
  }
}

TEST_F(RouterServed, DiagnosticEndpointsPrintWhatTheyReceived) {
  vektest::StdoutCapture out;
  auto [one, why1] = Send("GET", "/tts/1");
  ASSERT_TRUE(one) << why1;
  // Built by hand because Send would add a JSON content type to a POST. X-Note is given twice to
  // show that repeated values are grouped in the order sent, as "[a b]".
  HttpClientRequest post{"POST",
                         Url("/tts/3"),
                         {{"Content-Type", "text/plain"}, {"X-Note", "a"}, {"X-Note", "b"}},
                         "payload text"};
  auto [three, why3] = client_->Do(post);
  ASSERT_TRUE(three) << why3;
  std::string text = out.Finish();
  EXPECT_NE(text.find("HTTP.GetPacketData\nHTTPParser\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TTS func 3 POST /tts/3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Note [a b]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Content-Type [text/plain]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\npayload text\n"), std::string::npos) << text;
  EXPECT_NE(three->Body.find("X-Note:[a b]"), std::string::npos) << three->Body;
  // "payload text" is 7 + 1 + 4 = 12 bytes.
  EXPECT_NE(three->Body.find("ContentLength:12 "), std::string::npos) << three->Body;
}

// std::any matches the exact stored type, so a pointer to const and a pointer to non-const are
// separate cases. Both print the second line; an int or an empty value stops after the first,
// still without an error.
TEST(RouterPacketRecord, GetPacketDataOnlyPrints) {
  HTTP record;
  HttpRequest request;
  struct Case {
    std::any value;
    const char* printed;
  } cases[] = {
      {std::any(&request), "HTTP.GetPacketData\nHTTPParser\n"},
      {std::any(static_cast<const HttpRequest*>(&request)), "HTTP.GetPacketData\nHTTPParser\n"},
      {std::any(42), "HTTP.GetPacketData\n"},
      {std::any(), "HTTP.GetPacketData\n"},
  };
  for (const auto& c : cases) {
    vektest::StdoutCapture out;
    EXPECT_EQ(record.GetPacketData(c.value), nullptr);
    EXPECT_EQ(out.Finish(), c.printed);
  }
  // After four calls the record still holds its initial values, so the call stores nothing in it.
  EXPECT_EQ(record.Method, 0);
  EXPECT_EQ(record.ContentType, 0);
  EXPECT_EQ(record.ContentLength, 0);
  EXPECT_EQ(record.Payload, "");
  EXPECT_EQ(record.Msg, "");
}

}  // namespace
}  // namespace vek
