// gcloud-sim: serves the Google simulator until SIGINT or SIGTERM. It makes a throw-away service
// account (key and credentials file) and prints the environment that points the daemon at it.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "gcloudsim.h"
#include "vekcli/option_parser.h"
#include "vekcli/stop_signals.h"

namespace {

// Runs the simulator as a command. The command line fills a Config and a list of scripted answers,
// ParseApi and ParseKind turning each --script rule into pairs. The server then starts, the pairs
// are queued in it, and a fresh key is registered and written to a credentials file. That order
// matters: the file holds the token URL, whose port may be picked only when the server starts
// listening. The environment is printed once the file is written, and main blocks until a stop
// signal.
constexpr const char* kUsage =
    "Usage: gcloud-sim [options]\n"
    "Google Speech-to-Text and Text-to-Speech, an OAuth token endpoint and the metadata\n"
    "server's token path, on one loopback HTTP port.\n\n"
    "  --host ADDR              address to listen on (default 127.0.0.1)\n"
    "  --port N                 port; 0 picks a free one (default 0)\n"
    "  --credentials-dir DIR    write a throw-away service account there (default\n"
    "                           ./gcloud-sim-credentials)\n"
    "  --transcript TEXT        what every utterance is recognised as\n"
    "  --voice NAME             espeak-ng voice of the synthesis (default ko)\n"
    "  --token-lifetime SEC     expires_in of the tokens issued (default 3599)\n"
    "  --script API=KIND[,KIND] answers for the next requests of an API, in order, then\n"
    "                           normal answers. API: speech, tts, token, metadata. KIND:\n"
    "                           success, empty, no-alternatives, error-CODE, malformed,\n"
    "                           bad-base64, non-riff, slow-MS, unauthorized\n"
    "  --quiet                  no line per request\n"
    "  --help                   this text\n"
    "  --version                the version of the build\n";

constexpr vek::cli::Program kProgram{"gcloud-sim", kUsage};

// Turns one KIND into an Answer. The fixed words are compared first, then the two prefixes that
// carry a number; `a` is left untouched when the result is false.
bool ParseKind(const std::string& k, gcloudsim::Answer* a) {
  using K = gcloudsim::Answer::Kind;
  if (k == "success")
    *a = gcloudsim::Answer::Of(K::kSuccess);
  else if (k == "empty")
    *a = gcloudsim::Answer::Of(K::kEmpty);
  else if (k == "no-alternatives")
    *a = gcloudsim::Answer::Of(K::kNoAlternatives);
  else if (k == "malformed")
    *a = gcloudsim::Answer::Of(K::kMalformedJson);
  else if (k == "bad-base64")
    *a = gcloudsim::Answer::Of(K::kBadBase64);
  else if (k == "non-riff")
    *a = gcloudsim::Answer::Of(K::kNonRiff);
  else if (k == "unauthorized")
    *a = gcloudsim::Answer::Of(K::kUnauthorized);
  else if (k.rfind("error-", 0) == 0) {
    // Skips the six characters of "error-". Codes below 500 get INVALID_ARGUMENT and the others
    // UNAVAILABLE, so error-404 scripts a 404 INVALID_ARGUMENT and error-503 a 503 UNAVAILABLE.
    std::optional<long long> code = vek::cli::ToInteger(std::string_view(k).substr(6), 400, 599);
    if (!code) return false;
    *a = gcloudsim::Answer::Error(static_cast<int>(*code),
                                  *code < 500 ? "INVALID_ARGUMENT" : "UNAVAILABLE",
                                  "scripted failure");
  } else if (k.rfind("slow-", 0) == 0) {
    // Milliseconds, up to one hour: slow-1500 waits 1.5 seconds and then answers normally.
    std::optional<long long> ms = vek::cli::ToInteger(std::string_view(k).substr(5), 0, 3600000);
    if (!ms) return false;
    *a = gcloudsim::Answer::Slow(std::chrono::milliseconds(*ms));
  } else {
    return false;
  }
  return true;
}

bool ParseApi(const std::string& name, gcloudsim::Api* api) {
  // The names come from ApiName, so they match the ones in the request log. A new Api value must
  // be added to this list before --script accepts it.
  for (auto a : {gcloudsim::Api::kSpeech, gcloudsim::Api::kTts, gcloudsim::Api::kToken,
                 gcloudsim::Api::kMetadata}) {
    if (name == gcloudsim::ApiName(a)) {
      *api = a;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  gcloudsim::Config config;
  config.console = true;
  config.record = false;  // a long-running server keeps no request bodies
  std::string dir = "gcloud-sim-credentials";
  std::vector<std::pair<gcloudsim::Api, gcloudsim::Answer>> script;
  // -1 stands for "not given" and keeps the default of Config. 0 is a real value: the tokens it
  // gives are already expired when they are issued.
  long tokenLifetime = -1;
  vek::cli::OptionParser parser;
  parser.Text("--host", &config.host)
      .Integer("--port", &config.port, 0, 65535)
      .Text("--credentials-dir", &dir)
      .Text("--transcript", &config.transcript)
      .Text("--voice", &config.espeakVoice)
      .Integer("--token-lifetime", &tokenLifetime, 0, 100000000)
      .Flag("--quiet", [&config] { config.console = false; })
      .Value("--script", [&script](const std::string& rule) {
        size_t eq = rule.find('=');
        gcloudsim::Api api;
        // `api` is set only when ParseApi succeeds, so it must not be read before this check has
        // passed.
        if (eq == std::string::npos || !ParseApi(rule.substr(0, eq), &api)) {
          return std::string("--script wants API=KIND[,KIND...]");
        }
        // The added comma lets the loop treat the last kind like the others. "empty,slow-50," is
        // cut at 5 and 13 into "empty" and "slow-50", and the search from 14 ends the loop. An
        // empty kind, as in "speech=", is rejected by ParseKind.
        std::string kinds = rule.substr(eq + 1) + ",";
        for (size_t at = 0, comma; (comma = kinds.find(',', at)) != std::string::npos;
             at = comma + 1) {
          gcloudsim::Answer a;
          if (!ParseKind(kinds.substr(at, comma - at), &a)) {
            return "unknown answer kind in " + rule;
          }
          script.emplace_back(api, a);
        }
        return std::string();
      });
  if (auto status = vek::cli::ParseCommandLine(argc, argv, kProgram, parser)) return *status;
  if (tokenLifetime >= 0) config.tokenLifetime = std::chrono::seconds(tokenLifetime);

  vek::cli::StopSignals stop;  // before the server's threads start

  gcloudsim::Server server(config);
  if (std::string why = server.Start(); !why.empty()) {
    std::fprintf(stderr, "gcloud-sim: %s\n", why.c_str());
    return 1;
  }
  // Queued one by one in command-line order, so several --script options for the same API add up
  // instead of replacing each other.
  for (auto& [api, answer] : script) server.Script(api, {answer});

  // The throw-away service account: its key lives only in this file, readable by its owner.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Made absolute because the path is printed for use in a shell that may be in another directory.
  const std::string file = std::filesystem::absolute(dir + "/service-account.json").string();
  const std::string email = "callbot-sim@sim-project.iam.gserviceaccount.com";
  gcloudsim::KeyPair key = gcloudsim::MakeRsaKey();
  server.AddServiceAccount(email, key.publicPem, "sim-key-1");
  {
    // Must come before the file is opened: it takes all group and other permissions from files
    // created from here on, so a new file gets mode 0600.
    umask(077);
    std::ofstream out(file, std::ios::trunc);
    out << gcloudsim::ServiceAccountJson(email, "sim-key-1", key.privatePem, server.TokenURL());
    // Also catches a directory that could not be created above, since the stream then failed to
    // open. Returning here still stops the server, through its destructor.
    if (!out) {
      std::fprintf(stderr, "gcloud-sim: cannot write %s\n", file.c_str());
      return 1;
    }
  }

  std::printf("gcloud-sim: listening on %s\n", server.BaseURL().c_str());
  std::printf("export GOOGLE_APPLICATION_CREDENTIALS=%s\n", file.c_str());
  std::printf("export VEK_GOOGLE_SPEECH_ENDPOINT=%s\n", server.BaseURL().c_str());
  std::printf("export VEK_GOOGLE_TTS_ENDPOINT=%s\n", server.BaseURL().c_str());
  std::printf("# or, instead of the credentials file: export GCE_METADATA_HOST=%s\n",
              server.MetadataHost().c_str());
  // Standard output is fully buffered when it goes to a pipe or file; without the flush a script
  // waiting for these lines would see nothing while the server runs.
  std::fflush(stdout);
  stop.Wait();
  server.Stop();
  std::printf("gcloud-sim: stopped\n");
  return 0;
}
