// zep-sim: the streaming recognition server simulator on the command line.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vekcli/vekcli.h"
#include "zepsim.h"

namespace {

constexpr const char* kUsage = R"(Usage: zep-sim [options]

A streaming recognition server for tests and demos. Each connection sends a header block, audio
blocks and a final block; the simulator answers with a 4-byte head (int16 code, int16 size) and
the text, then waits for the client to close.

Options:
  --host ADDR             address to listen on (default 127.0.0.1)
  --port N                port to listen on; 0 picks a free one (default 0)
  --code N                reply code, -32768..32767 (default 0)
  --text TEXT             reply text (default "hello world")
  --echo-user             reply with the USER value of the header instead of --text
  --size N                size announced in the reply head (default: the text's length)
  --pieces A,B,...        write the reply (head and text) in pieces of these sizes
  --gap-ms N              pause between pieces (default 0)
  --delay-ms N            pause after the final block before answering (default 0)
  --close-after N         hang up after N reply bytes (0: before the head)
  --hang-up-after-header  hang up as soon as the header block is read
  --exchanges N           exit after N connections have ended (default 0: run until stopped)
  --io-timeout-ms N       give up on a silent client after N ms (default 10000)
  --help                  show this text
  --version               the version of the build

On start it prints "zep-sim listening on HOST:PORT"; then one line per ended connection.
SIGINT or SIGTERM stops it.
)";

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

bool ParsePieces(std::string_view text, std::vector<std::size_t>& out) {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::size_t piece = 0;
    if (!ParseNumber(text.substr(0, comma), piece)) return false;
    out.push_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return !out.empty();
}

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  zepsim::Script script;
  std::size_t exchanges = 0;
  long ioTimeoutMs = 10000;
};

constexpr vek::cli::Program kProgram{"zep-sim", kUsage};

// Returns 0 to run, else the exit status of a usage error.
int ParseArgs(int argc, char** argv, Options& o) {
  enum {
    kHost = 1,
    kPort,
    kCode,
    kText,
    kEcho,
    kSize,
    kPieces,
    kGap,
    kDelay,
    kClose,
    kHangUp,
    kExchanges,
    kIoTimeout,
  };
  static const option kLong[] = {{"host", required_argument, nullptr, kHost},
                                 {"port", required_argument, nullptr, kPort},
                                 {"code", required_argument, nullptr, kCode},
                                 {"text", required_argument, nullptr, kText},
                                 {"echo-user", no_argument, nullptr, kEcho},
                                 {"size", required_argument, nullptr, kSize},
                                 {"pieces", required_argument, nullptr, kPieces},
                                 {"gap-ms", required_argument, nullptr, kGap},
                                 {"delay-ms", required_argument, nullptr, kDelay},
                                 {"close-after", required_argument, nullptr, kClose},
                                 {"hang-up-after-header", no_argument, nullptr, kHangUp},
                                 {"exchanges", required_argument, nullptr, kExchanges},
                                 {"io-timeout-ms", required_argument, nullptr, kIoTimeout},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  opterr = 0;  // the shared usage error below says it
  while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    const std::string_view arg = optarg != nullptr ? optarg : "";
    long ms = 0;
    bool ok = true;
    switch (c) {
      case kHost:
        o.host = arg;
        break;
      case kPort:
        ok = ParseNumber(arg, o.port);
        break;
      case kCode:
        ok = ParseNumber(arg, o.script.code);
        break;
      case kText:
        o.script.text = arg;
        break;
      case kEcho:
        o.script.textFor = [](const zepsim::Exchange& ex) { return ex.user; };
        break;
      case kSize:
        ok = ParseNumber(arg, o.script.announcedSize) && o.script.announcedSize >= 0 &&
             o.script.announcedSize <= 32767;
        break;
      case kPieces:
        ok = ParsePieces(arg, o.script.pieces);
        break;
      case kGap:
        ok = ParseNumber(arg, ms) && ms >= 0;
        o.script.pieceGap = std::chrono::milliseconds(ms);
        break;
      case kDelay:
        ok = ParseNumber(arg, ms) && ms >= 0;
        o.script.replyDelay = std::chrono::milliseconds(ms);
        break;
      case kClose:
        ok = ParseNumber(arg, o.script.closeAfterReplyBytes) && o.script.closeAfterReplyBytes >= 0;
        break;
      case kHangUp:
        o.script.hangUpAfterHeader = true;
        break;
      case kExchanges:
        ok = ParseNumber(arg, o.exchanges);
        break;
      case kIoTimeout:
        ok = ParseNumber(arg, o.ioTimeoutMs) && o.ioTimeoutMs > 0;
        break;
      default:
        return vek::cli::UnknownOption(kProgram, argv[optind - 1]);
    }
    if (!ok) {
      return vek::cli::UsageError(
          kProgram, "bad value '" + std::string(arg) + "' for --" + kLong[c - 1].name);
    }
  }
  if (optind < argc) {
    return vek::cli::UsageError(kProgram,
                                "unexpected argument '" + std::string(argv[optind]) + "'");
  }
  return 0;
}

void PrintExchange(const zepsim::Exchange& ex) {
  std::printf(
      "exchange: user=\"%s\" type=\"%s\" audio_blocks=%zu audio_bytes=%zu final_frame=%d "
      "final_bytes=%zu reply_bytes=%zu%s%s\n",
      ex.user.c_str(), ex.type.c_str(), ex.audioBlocks, ex.audioBytes, ex.speechFrame,
      ex.finalBytes, ex.replyBytes, ex.error.empty() ? "" : " error=", ex.error.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (auto status = vek::cli::StandardOptions(argc, argv, kProgram)) return *status;
  if (const int rc = ParseArgs(argc, argv, o); rc != 0) return rc;

  // The signals are taken by sigwait below; every task started later inherits the mask.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  zepsim::Server server(o.script);
  server.SetIoTimeout(std::chrono::milliseconds(o.ioTimeoutMs));
  std::atomic<std::size_t> ended{0};
  server.SetOnExchange([&](const zepsim::Exchange& ex) {
    PrintExchange(ex);
    if (o.exchanges > 0 && ++ended == o.exchanges) kill(getpid(), SIGUSR1);
  });
  std::string error;
  if (!server.Start(o.host, o.port, &error)) {
    std::fprintf(stderr, "zep-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("zep-sim listening on %s:%u\n", o.host.c_str(), static_cast<unsigned>(server.port()));
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.Stop();
  return 0;
}
