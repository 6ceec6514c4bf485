/*
 * Turns the argument list into a CommandLine holding server options and a script. Each option
 * writes either straight into a local CommandLine or into a temporary, and the temporaries are
 * folded into the script only after parsing ends, so the order of options on the command line does
 * not matter to them. The caller's object is assigned as the last step, which leaves it untouched
 * on failure.
 */
#include "lvcsrsim/cli.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include "vekcli/option_parser.h"

namespace lvcsrsim {

namespace {

// Splits on runs of whitespace, so blank text gives an empty list rather than one empty word.
std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

}  // namespace

// The defaults quoted here are written by hand and must be kept in step with ServerOptions and the
// parser; 60 seconds, for example, is idleTimeoutMs = 60000.
std::string usage() {
  return "Usage: lvcsr-sim [options]\n"
         "An LVCSR recognition server simulator for asrclient (plain TCP or TLS).\n"
         "\n"
         "  --host ADDR          listen address (default 127.0.0.1)\n"
         "  --port N             listen port (default 0: any free port, printed at start)\n"
         "  --tls                speak TLS; needs --cert and --key, or --make-certs\n"
         "  --cert FILE          PEM server certificate\n"
         "  --key FILE           PEM private key\n"
         "  --key-pass TEXT      pass phrase of an encrypted key\n"
         "  --client-ca FILE     ask clients for a certificate and verify it against this CA\n"
         "  --make-certs DIR     write a throw-away CA, server and client certificates into DIR\n"
         "                       and serve TLS with them (implies --tls)\n"
         "  --auth CODE          authentication text to accept (default: any); the environment\n"
         "                       variable LVCSR_SIM_AUTH is used when the option is absent\n"
         "  --words \"W1 W2 ...\"  words recognised on the next channel; repeat the option for\n"
         "                       later channels (the last one repeats)\n"
         "  --epd-after K        report end of speech from speech chunk K on (default: never)\n"
         "  --epd-word WORD      the end-point word reported (default EPD_FOUND)\n"
         "  --fault REQ=KIND     misbehave on request REQ (OPEN, CLOSE, SEND_RESULT, SET_LEXICON,\n"
         "                       SET_AUTHENTICATION, MSG_SPEECH_DATA, NBEST_RESULT, SET_STATS,\n"
         "                       RESOURCE, CHANNEL, MODEL, TIMEOUT, ...). KIND: nack, error,\n"
         "                       silent, garbage, empty, truncated, malformed, hangup\n"
         "  --idle-timeout SEC   close a connection idle this long (default 60)\n"
         "  --help               this text\n"
         "  --version            the version of the build\n";
}

// Both pointers must be non-null; error is written only when the result is false.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine* out, std::string* error) {
  CommandLine cl;
  int epdAfter = 0;
  std::string epdWord = "EPD_FOUND";
  // One inner list per --words, in the order given; the position becomes the channel number.
  std::vector<std::vector<std::string>> words;
  bool authGiven = false;
  // 0 means the option was absent, since the accepted range starts at 1.
  int idleTimeoutSec = 0;
  vek::cli::OptionParser parser;
  parser.Flag("--tls", &cl.options.tls)
      .Text("--host", &cl.options.host)
      .Integer("--port", &cl.options.port, 0, 65535)
      .Text("--cert", &cl.options.certFile)
      .Text("--key", &cl.options.keyFile)
      .Text("--key-pass", &cl.options.keyPassword)
      .Text("--client-ca", &cl.options.clientCaFile)
      .Value("--make-certs",
             [&cl](const std::string& dir) {
               cl.makeCertsDir = dir;
               cl.options.tls = true;
               return std::string();
             })
      .Value("--auth",
             [&](const std::string& code) {
               cl.script.authCode = code;
               // Kept apart from the code itself so that an explicit but empty --auth still
               // overrides the environment variable.
               authGiven = true;
               return std::string();
             })
      .Value("--words",
             [&words](const std::string& text) {
               words.push_back(splitWords(text));
               return std::string();
             })
      .Integer("--epd-after", &epdAfter, 0, 1000000)
      .Text("--epd-word", &epdWord)
      .Value("--fault",
             [&cl](const std::string& v) {
               const size_t eq = v.find('=');
               std::optional<Fault> f =
                   eq == std::string::npos ? std::nullopt : faultFromName(v.substr(eq + 1));
               // Rejects a missing '=', an unknown kind and an empty request name such as "=nack".
               if (!f || eq == 0) return "bad fault '" + v + "' (REQ=KIND)";
               std::string req = v.substr(0, eq);
               // Script::faults is keyed without the colon, so "SET_LEXICON:=nack" is stored under
               // "SET_LEXICON". Repeating a request replaces its earlier kind.
               if (!req.empty() && req.back() == ':') req.pop_back();
               cl.script.faults[req] = *f;
               return std::string();
             })
      .Integer("--idle-timeout", &idleTimeoutSec, 1, 86400);
  if (std::string problem = parser.Parse(args); !problem.empty()) {
    *error = problem;
    return false;
  }
  cl.help = parser.Help();
  // The upper limit of 86400 s becomes 86400000 ms, which fits a 32-bit int.
  if (idleTimeoutSec > 0) cl.options.idleTimeoutMs = idleTimeoutSec * 1000;
  if (!authGiven) {
    if (const char* env = getenv("LVCSR_SIM_AUTH"); env != nullptr) {
      cl.script.authCode = env;
    }
  }
  for (const auto& w : words) {
    // The end-point settings apply to every channel, including those whose --words came before
    // --epd-after.
    Utterance u = utteranceOf(w, epdAfter);
    u.epdWord = epdWord;
    cl.script.utterances.push_back(u);
  }
  // Without --words there is no utterance to carry the end-point settings, so one with no words is
  // added for them. With default settings the list stays empty.
  if (words.empty() && (epdAfter > 0 || epdWord != "EPD_FOUND")) {
    Utterance u = utteranceOf({}, epdAfter);
    u.epdWord = epdWord;
    cl.script.utterances.push_back(u);
  }
  // Help must work without certificates, and --make-certs needs no file names here because only
  // its directory is recorded.
  if (cl.options.tls && cl.makeCertsDir.empty() && !cl.help &&
      (cl.options.certFile.empty() || cl.options.keyFile.empty())) {
    *error = "--tls needs --cert and --key (or --make-certs DIR)";
    return false;
  }
  *out = cl;
  return true;
}

}  // namespace lvcsrsim
