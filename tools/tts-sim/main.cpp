// tts-sim: runs the TTS server simulator until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ttssim.h"
#include "vekcli/option_parser.h"
#include "vekcli/stop_signals.h"

namespace {

constexpr const char* kUsage =
    "usage: tts-sim [options]\n"
    "A TTS server simulator speaking the raxonet protocol.\n\n"
    "  --host ADDR            IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N               TCP (and UDP) port; 0 picks a free one (default 0)\n"
    "  --no-udp               do not take the UDP START datagram\n"
    "  --voice tone|espeak    audio: a sine tone or espeak-ng speech (default tone)\n"
    "  --espeak-voice NAME    espeak-ng voice (default en)\n"
    "  --tone-hz N            tone frequency (default 440)\n"
    "  --ms-per-char N        tone length per byte of text (default 60)\n"
    "  --init FIELDS          INIT reply, colon-separated: version:maxopen:pitch:speed:\n"
    "                         volume:sample_rate[:o7:o8:o9:o10]\n"
    "                         (default TTSSIM-1.0:1024:100:100:100:8000)\n"
    "  --server-dir DIR       write SFILE/RFILE speech into DIR (base name only)\n"
    "  --reply-delay-ms N     slow peer: wait N ms before every reply\n"
    "  --trickle BYTES:MS     slow peer: send replies BYTES at a time, MS apart\n"
    "  --help                 this text\n"
    "  --version              the version of the build\n";

constexpr vek::cli::Program kProgram{"tts-sim", kUsage};

// Cuts at the first separator only, so "20:5:1" gives "20" and "5:1". Without a separator both
// outputs stay untouched and the result is false.
bool Split(const std::string& s, char sep, std::string* a, std::string* b) {
  std::size_t at = s.find(sep);
  if (at == std::string::npos) return false;
  *a = s.substr(0, at);
  *b = s.substr(at + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ttssim::Config config;
  vek::cli::OptionParser parser;
  parser.Text("--host", &config.host)
      .Integer("--port", &config.port, 0, 65535)
      .Flag("--no-udp", [&config] { config.udp = false; })
      .Value("--voice",
             [&config](const std::string& v) {
               if (v != "tone" && v != "espeak")
                 return std::string("--voice must be tone or espeak");
               config.voice = v == "espeak" ? ttssim::Voice::kEspeak : ttssim::Voice::kTone;
               return std::string();
             })
      .Text("--espeak-voice", &config.espeakVoice)
      .Integer("--tone-hz", &config.toneHz, 1, 4000)
      .Integer("--ms-per-char", &config.msPerChar, 0, 10000)
      .Value("--init",
             [&config](const std::string& fields) {
               config.initFields.clear();
               std::size_t start = 0;
               for (std::size_t at; (at = fields.find(':', start)) != std::string::npos;
                    start = at + 1)
                 config.initFields.push_back(fields.substr(start, at - start));
               config.initFields.push_back(fields.substr(start));
               return std::string();
             })
      .Text("--server-dir", &config.serverFileDir)
      .Integer("--reply-delay-ms", &config.replyDelayMs, 0, 600000)
      .Value("--trickle", [&config](const std::string& value) {
        std::string bytes, ms;
        std::optional<long long> b, m;
        if (!Split(value, ':', &bytes, &ms) || !(b = vek::cli::ToInteger(bytes, 0, 1 << 20)) ||
            !(m = vek::cli::ToInteger(ms, 0, 600000))) {
          return std::string("--trickle wants BYTES:MS");
        }
        config.trickleBytes = static_cast<std::size_t>(*b);
        config.trickleDelayMs = static_cast<int>(*m);
        return std::string();
      });
  if (auto status = vek::cli::ParseCommandLine(argc, argv, kProgram, parser)) return *status;
  config.record = false;  // a long-running server keeps no transcripts

  vek::cli::StopSignals stop;  // before the server's threads start

  ttssim::Server server(config);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "tts-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("tts-sim: listening on %s:%u (udp %u)\n", config.host.c_str(), server.port(),
              server.udpPort());
  std::fflush(stdout);
  stop.Wait();
  server.Stop();
  std::printf("tts-sim: stopped\n");
  return 0;
}
