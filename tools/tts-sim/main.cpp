// tts-sim: runs the TTS server simulator until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ttssim.h"
#include "vekcli/vekcli.h"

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
  if (auto status = vek::cli::StandardOptions(argc, argv, kProgram)) return *status;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tts-sim: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--host") {
      config.host = value("--host");
    } else if (arg == "--port") {
      config.port = static_cast<uint16_t>(std::atoi(value("--port").c_str()));
    } else if (arg == "--no-udp") {
      config.udp = false;
    } else if (arg == "--voice") {
      std::string v = value("--voice");
      if (v != "tone" && v != "espeak") {
        std::fprintf(stderr, "tts-sim: --voice must be tone or espeak\n");
        return 2;
      }
      config.voice = v == "espeak" ? ttssim::Voice::kEspeak : ttssim::Voice::kTone;
    } else if (arg == "--espeak-voice") {
      config.espeakVoice = value("--espeak-voice");
    } else if (arg == "--tone-hz") {
      config.toneHz = std::atoi(value("--tone-hz").c_str());
    } else if (arg == "--ms-per-char") {
      config.msPerChar = std::atoi(value("--ms-per-char").c_str());
    } else if (arg == "--init") {
      std::string fields = value("--init");
      config.initFields.clear();
      std::size_t start = 0;
      for (std::size_t at; (at = fields.find(':', start)) != std::string::npos; start = at + 1)
        config.initFields.push_back(fields.substr(start, at - start));
      config.initFields.push_back(fields.substr(start));
    } else if (arg == "--server-dir") {
      config.serverFileDir = value("--server-dir");
    } else if (arg == "--reply-delay-ms") {
      config.replyDelayMs = std::atoi(value("--reply-delay-ms").c_str());
    } else if (arg == "--trickle") {
      std::string bytes, ms;
      if (!Split(value("--trickle"), ':', &bytes, &ms)) {
        std::fprintf(stderr, "tts-sim: --trickle wants BYTES:MS\n");
        return 2;
      }
      config.trickleBytes = static_cast<std::size_t>(std::atoi(bytes.c_str()));
      config.trickleDelayMs = std::atoi(ms.c_str());
    } else {
      return vek::cli::UnknownOption(kProgram, arg);
    }
  }
  config.record = false;  // a long-running server keeps no transcripts

  // The serving thread inherits this mask; the signals are taken here with sigwait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ttssim::Server server(config);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "tts-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("tts-sim: listening on %s:%u (udp %u)\n", config.host.c_str(), server.port(),
              server.udpPort());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  std::printf("tts-sim: stopped\n");
  return 0;
}
