// zep-sim: the streaming recognition server simulator on the command line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vekcli/option_parser.h"
#include "vekcli/stop_signals.h"
#include "zepsim.h"

namespace {

// The defaults given here for host, port, exchanges and I/O time-out are set in Options; change
// both together.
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

bool ParsePieces(std::string_view text, std::vector<std::size_t>& out) {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::optional<long long> piece = vek::cli::ToInteger(text.substr(0, comma), 0, 1 << 20);
    if (!piece) return false;
    out.push_back(static_cast<std::size_t>(*piece));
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

// Returns the exit status of --help, --version or a usage error, or nothing to run.
std::optional<int> ParseArgs(int argc, char** argv, Options& o) {
  long gapMs = 0, delayMs = 0;
  vek::cli::OptionParser parser;
  parser.Text("--host", &o.host)
      .Integer("--port", &o.port, 0, 65535)
      .Integer("--code", &o.script.code, -32768, 32767)
      .Text("--text", &o.script.text)
      .Flag("--echo-user",
            [&o] { o.script.textFor = [](const zepsim::Exchange& ex) { return ex.user; }; })
      .Integer("--size", &o.script.announcedSize, 0, 32767)
      .Value("--pieces",
             [&o](const std::string& value) {
               if (!ParsePieces(value, o.script.pieces)) return "bad value for --pieces: " + value;
               return std::string();
             })
      .Integer("--gap-ms", &gapMs, 0, 3600000)
      .Integer("--delay-ms", &delayMs, 0, 3600000)
      .Integer("--close-after", &o.script.closeAfterReplyBytes, 0, 1 << 30)
      .Flag("--hang-up-after-header", &o.script.hangUpAfterHeader)
      .Integer("--exchanges", &o.exchanges, 0, 1 << 30)
      .Integer("--io-timeout-ms", &o.ioTimeoutMs, 1, 3600000);
  if (auto status = vek::cli::ParseCommandLine(argc, argv, kProgram, parser)) return status;
  o.script.pieceGap = std::chrono::milliseconds(gapMs);
  o.script.replyDelay = std::chrono::milliseconds(delayMs);
  return std::nullopt;
}

void PrintExchange(const zepsim::Exchange& ex) {
  std::printf(
      "exchange: user=\"%s\" type=\"%s\" audio_blocks=%zu audio_bytes=%zu final_frame=%d "
      "final_bytes=%zu reply_bytes=%zu%s%s\n",
      ex.user.c_str(), ex.type.c_str(), ex.audioBlocks, ex.audioBytes, ex.speechFrame,
      ex.finalBytes, ex.replyBytes, ex.error.empty() ? "" : " error=", ex.error.c_str());
  // stdout is fully buffered when it is a pipe or a file; the flush lets a reader see each line as
  // its connection ends.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (auto status = ParseArgs(argc, argv, o)) return *status;

  vek::cli::StopSignals stop({SIGUSR1});  // SIGUSR1: --exchanges reached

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

  stop.Wait();
  server.Stop();
  return 0;
}
