// /metrics, /healthz and /readyz served over loopback.
#include "vekhttp/monitoring_endpoints.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "prometheus_text.h"
#include "vekhttpclient/vekhttpclient.h"
#include "vekhttpserver/http_server.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {
namespace {

// Runs a real server on its own thread for each test and talks to it through one client. Members
// are destroyed in reverse order, so the client and the server go before the router and the
// readiness state.
class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMonitoring(router_, readiness_);
    server_ = std::make_unique<HttpServer>(router_);
    // Port 0 lets the system pick a free port. Url asks the server for it, so Listen has to come
    // before the client is made.
    ASSERT_EQ(server_->Listen("127.0.0.1", 0), nullptr);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
    client_ = NewVekHttpClient("GET", Url("/"), "");
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    // Stop makes Serve return; without it, the get below would block.
    server_->Stop();
    EXPECT_EQ(serving_.get(), nullptr);
  }
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + target;
  }
  HttpClientResponse Send(const std::string& method, const std::string& target) {
    auto [answer, err] = client_->Do({method, Url(target), {}, {}});
    EXPECT_EQ(err, nullptr) << err.Cause();
    // A failed request is recorded but yields an empty response, so the test goes on to its other
    // checks.
    return answer.value_or(HttpClientResponse{});
  }

  Readiness readiness_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::future<VekErr> serving_;
  std::unique_ptr<VekHttpClient> client_;
};

TEST_F(Monitoring, ReadinessFollowsTheDaemonsState) {
  std::string listeners = "voice listener down";
  struct Step {
    std::function<void()> change;
    long status;
    std::string body;
  } steps[] = {
      {[] {}, 503, "{\"ready\":false,\"reason\":\"configuration not loaded\"}\n"},
      {[&] { readiness_.SetConfigLoaded(); }, 503,
       "{\"ready\":false,\"reason\":\"listeners not started\"}\n"},
      {[&] { readiness_.SetListenerCheck([&] { return listeners; }); }, 503,
       "{\"ready\":false,\"reason\":\"voice listener down\"}\n"},
      {[&] { listeners.clear(); }, 503, "{\"ready\":false,\"reason\":\"sessions not running\"}\n"},
      {[&] { readiness_.SetSessionsRunning(); }, 200, "ok\n"},
      {[&] { readiness_.SetStopping(); }, 503, "{\"ready\":false,\"reason\":\"stopping\"}\n"},
  };
  for (const auto& step : steps) {
    step.change();
    HttpClientResponse a = Send("GET", kReadyzPath);
    EXPECT_EQ(a.StatusCode, step.status) << step.body;
    EXPECT_EQ(a.Body, step.body);
    // HEAD: the same status, no body.
    HttpClientResponse head = Send("HEAD", kReadyzPath);
    EXPECT_EQ(head.StatusCode, step.status);
    EXPECT_EQ(head.Body, "");
  }
  EXPECT_EQ(Send("GET", kHealthzPath).Body, "ok\n");  // alive even while stopping
}

TEST_F(Monitoring, OnlyGetAndHeadAreAnswered) {
  for (const char* path : {kMetricsPath, kHealthzPath, kReadyzPath}) {
    EXPECT_EQ(Send("GET", path).StatusCode, path == std::string(kReadyzPath) ? 503 : 200) << path;
    EXPECT_EQ(Send("HEAD", path).StatusCode, path == std::string(kReadyzPath) ? 503 : 200);
    HttpClientResponse post = Send("POST", path);
    EXPECT_EQ(post.StatusCode, 404) << path;
    EXPECT_EQ(post.Body, "404 page not found\n");
    EXPECT_EQ(Send("GET", std::string(path) + "/").StatusCode, 404);
  }
}

TEST_F(Monitoring, MetricsAreServedInTheTextFormat) {
  metrics::Metrics().utterances.Inc(7);
  HttpClientResponse a = Send("GET", kMetricsPath);
  ASSERT_EQ(a.StatusCode, 200);
  std::string type;
  for (const auto& [name, value] : a.Header) {
    if (name == "Content-Type") type = value;
  }
  EXPECT_EQ(type, "text/plain; version=0.0.4; charset=utf-8");
  vektest::Exposition e = vektest::ParseExposition(a.Body);
  ASSERT_TRUE(e.ok) << e.error;
  EXPECT_EQ(e.Value("callbotd_utterances_total"), 7);
  EXPECT_GT(e.Value("process_open_fds"), 0);
}

}  // namespace
}  // namespace vek
