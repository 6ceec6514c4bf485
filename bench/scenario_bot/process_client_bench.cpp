// The process client: building a request (NewPostProcess), one exchange with a local bot over
// loopback (NewPostProcess + ClientDo + decoding the answer), and decoding alone.
#include <benchmark/benchmark.h>

#include <future>

#include "vekhttpclient/vekhttpclient.h"
#include "vekhttpserver/http_server.h"
#include "vekhttpserver/router.h"

namespace {

// The adjacent raw literals join into one JSON string. The bot sends it and
// BM_UnmarshalProcessResp parses it directly, so both benchmarks decode the same answer.
constexpr const char* kAnswer =
    R"({"resultCode":200,"token":"17000000-00-1234567891700","action":"STT",)"
    R"("announceMents":"Hello, how can I help you?","data":{"bargeIn":"Y","recodingFile":"Y",)"
    R"("sttMaxTime":10,"maxDigit":4,"minDigit":0,"digitTerm":0,"telNo":"0212345678","uui":""}})";

// A bot that answers every process request with the same JSON, on a free loopback port.
struct LocalBot {
  vek::Router router;
  std::unique_ptr<vek::HttpServer> server;
  std::future<vek::VekErr> serving;
  std::string url;

  LocalBot() {
    router.HandleFunc("POST", "/platform/api/call/process",
                      [](vek::HttpResponse& w, const vek::HttpRequest&) {
                        w.SetHeader("Content-Type", "application/json");
                        w.Write(kAnswer);
                      });
    server = std::make_unique<vek::HttpServer>(router);
    // Listening comes before the serving thread starts: Port() then gives the port the system
    // picked for port 0, and url can be built from it. A failure here ends the whole process.
    if (server->Listen("127.0.0.1", 0)) std::abort();
    serving = std::async(std::launch::async, [this] { return server->Serve(); });
    url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/platform/api/call/process";
  }
  ~LocalBot() {
    // Stop comes before the wait, which blocks until Serve returns on its own thread; only then
    // are server and router destroyed.
    server->Stop();
    serving.wait();
  }
};

std::unique_ptr<vek::VekHttpClient> Build(const std::string& url) {
  return vek::NewPostProcess(url, "STT", "I would like to check my balance <please>", "01012345678",
                             "VEK_RCP", "1700000000123456789@agent1", "1000",
                             "17000000-00-1234567891700", "");
}

void BM_NewPostProcess(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Build("http://127.0.0.1:8090/platform/api/call/process"));
}
BENCHMARK(BM_NewPostProcess);

void BM_ProcessExchange(benchmark::State& state) {
  // Static, so the threads of a run, and the later runs with 4 and 16, share one bot; its
  // initialization is thread-safe and happens once.
  static LocalBot bot;
  for (auto _ : state) {
    auto c = Build(bot.url);
    auto [body, err] = c->ClientDo();
    if (err || !body) {
      state.SkipWithError("exchange failed");
      break;
    }
    vek::ProcessResp resp;
    benchmark::DoNotOptimize(vek::UnmarshalProcessResp(*body, resp));
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time, because a client thread uses little CPU while it waits for the bot's threads to
// answer.
BENCHMARK(BM_ProcessExchange)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);

void BM_UnmarshalProcessResp(benchmark::State& state) {
  for (auto _ : state) {
    // A new object each time, so no field is left over from the previous decode; its construction
    // is part of the time.
    vek::ProcessResp resp;
    benchmark::DoNotOptimize(vek::UnmarshalProcessResp(kAnswer, resp));
  }
}
BENCHMARK(BM_UnmarshalProcessResp);

}  // namespace

BENCHMARK_MAIN();
