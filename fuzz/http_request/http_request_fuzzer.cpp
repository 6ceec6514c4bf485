// The daemon's HTTP requests: arbitrary bytes sent to the real HTTP server (vekhttpserver's
// request reading, limits and routing) serving the daemon's own routes (vekhttp: the handler
// table with the scenario bot, and /metrics, /healthz, /readyz), in this process. The server has
// no entry point without a socket, so each input goes over a loopback connection of its own:
// the input is sent, the sending side is shut, and the answer is read to the server's close.
// Checks: the server always closes the connection, and every answer starts with a status line.
// The scenario bot has the scenarios of DNIS 1000 and 2000 (the sample configuration's shape).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "vekconf/vekconf.h"
#include "vekhttp/handler_table.h"
#include "vekhttp/monitoring_endpoints.h"
#include "vekhttp/readiness.h"
#include "vekhttpserver/http_server.h"
#include "vekhttpserver/router.h"

namespace {

void Check(bool ok, const char* what = nullptr) {
  if (ok) return;
  if (what != nullptr) std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  std::abort();
}

constexpr const char* kConfig = R"(<ZIVAZ version="1">
  <DNIS dnis="1000">
    <SCENARIOORDER method="START" value="start"/>
    <SCENARIOORDER method="STT" value="Hello, how can I help you?" bargeIn="Y" sttMaxTime="10"
                   maxDigit="0" maxWaitTime="5" voiceName="1" speed="100" volume="100" pitch="0"/>
    <SCENARIOORDER method="DTMF" value="Please enter your four digit code." bargeIn="N"
                   sttMaxTime="10" maxDigit="4" maxWaitTime="5" apath="code.wav"/>
  </DNIS>
  <DNIS dnis="2000">
    <SCENARIOORDER method="START" value="start"/>
    <SCENARIOORDER method="END" value="Goodbye."/>
  </DNIS>
</ZIVAZ>)";

struct Served {
  vek::Router router;
  std::unique_ptr<vek::ServiceHandlers> handlers;
  std::unique_ptr<vek::HttpServer> server;
  std::thread serving;
  uint16_t port = 0;
};

Served* gServed = nullptr;  // for the life of the process

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The diagnostic endpoints print on standard output; keep the fuzzer's console quiet.
  Check(std::freopen("/dev/null", "w", stdout) != nullptr);
  auto [config, err] = vek::ParseConfig(kConfig, "/opt/app");
  Check(err == nullptr);
  gServed = new Served;
  gServed->handlers =
      std::make_unique<vek::ServiceHandlers>(vek::ScenarioBotOptions{config->ScenarioMap});
  vek::BuildHandler(gServed->router, gServed->handlers->Table());
  vek::RegisterMonitoring(gServed->router, vek::ServiceReadiness());
  vek::HttpServerOptions options;
  options.ioThreads = 1;
  options.handlerThreads = 1;
  gServed->server = std::make_unique<vek::HttpServer>(gServed->router, options);
  Check(gServed->server->Listen("127.0.0.1", 0) == nullptr);
  gServed->port = gServed->server->Port();
  gServed->serving = std::thread([] { Check(gServed->server->Serve() == nullptr); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "socket");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Each connection closes from this side first and so leaves a TIME_WAIT behind; thousands a
  // second would use up the ports towards the server's one port. The source address turns through
  // 127.0.0.0/8 instead (the port is chosen at connect, per source address).
  static uint32_t turn = 0;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | (2 + turn++ % 60000));
  Check(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0, "bind");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(gServed->port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Check(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0, "connect");
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed early (a refused head): what it answered is read below
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The server must close the connection once the request has ended: 20 s is a hang.
    Check(poll(&p, 1, 20000) == 1, "no close from the server within 20 s");
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;  // closed (or reset after a refusal)
    if (answer.size() < 64) answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!answer.empty()) Check(answer.rfind("HTTP/1.", 0) == 0);
  return 0;
}
