#include "lvcsrsim/cli.h"

#include <cstdlib>
#include <sstream>

namespace lvcsrsim {

namespace {

std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

bool toInt(const std::string& text, long min, long max, long* out) {
  char* end = nullptr;
  const long v = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < min || v > max) {
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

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

bool parseCommandLine(const std::vector<std::string>& args, CommandLine* out, std::string* error) {
  CommandLine cl;
  int epdAfter = 0;
  std::string epdWord = "EPD_FOUND";
  std::vector<std::vector<std::string>> words;
  bool authGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--tls") {
      cl.options.tls = true;
    } else if (a == "--host") {
      if (!value(&cl.options.host)) return false;
    } else if (a == "--port") {
      if (!value(&v)) return false;
      if (!toInt(v, 0, 65535, &n)) {
        *error = "bad port '" + v + "'";
        return false;
      }
      cl.options.port = static_cast<uint16_t>(n);
    } else if (a == "--cert") {
      if (!value(&cl.options.certFile)) return false;
    } else if (a == "--key") {
      if (!value(&cl.options.keyFile)) return false;
    } else if (a == "--key-pass") {
      if (!value(&cl.options.keyPassword)) return false;
    } else if (a == "--client-ca") {
      if (!value(&cl.options.clientCaFile)) return false;
    } else if (a == "--make-certs") {
      if (!value(&cl.makeCertsDir)) return false;
      cl.options.tls = true;
    } else if (a == "--auth") {
      if (!value(&cl.script.authCode)) return false;
      authGiven = true;
    } else if (a == "--words") {
      if (!value(&v)) return false;
      words.push_back(splitWords(v));
    } else if (a == "--epd-after") {
      if (!value(&v)) return false;
      if (!toInt(v, 0, 1000000, &n)) {
        *error = "bad chunk number '" + v + "'";
        return false;
      }
      epdAfter = static_cast<int>(n);
    } else if (a == "--epd-word") {
      if (!value(&epdWord)) return false;
    } else if (a == "--fault") {
      if (!value(&v)) return false;
      const size_t eq = v.find('=');
      std::optional<Fault> f =
          eq == std::string::npos ? std::nullopt : faultFromName(v.substr(eq + 1));
      if (!f || eq == 0) {
        *error = "bad fault '" + v + "' (REQ=KIND)";
        return false;
      }
      std::string req = v.substr(0, eq);
      if (!req.empty() && req.back() == ':') {
        req.pop_back();
      }
      cl.script.faults[req] = *f;
    } else if (a == "--idle-timeout") {
      if (!value(&v)) return false;
      if (!toInt(v, 1, 86400, &n)) {
        *error = "bad idle time-out '" + v + "'";
        return false;
      }
      cl.options.idleTimeoutMs = static_cast<int>(n * 1000);
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  if (!authGiven) {
    if (const char* env = getenv("LVCSR_SIM_AUTH"); env != nullptr) {
      cl.script.authCode = env;
    }
  }
  for (const auto& w : words) {
    Utterance u = utteranceOf(w, epdAfter);
    u.epdWord = epdWord;
    cl.script.utterances.push_back(u);
  }
  if (words.empty() && (epdAfter > 0 || epdWord != "EPD_FOUND")) {
    Utterance u = utteranceOf({}, epdAfter);
    u.epdWord = epdWord;
    cl.script.utterances.push_back(u);
  }
  if (cl.options.tls && cl.makeCertsDir.empty() && !cl.help &&
      (cl.options.certFile.empty() || cl.options.keyFile.empty())) {
    *error = "--tls needs --cert and --key (or --make-certs DIR)";
    return false;
  }
  *out = cl;
  return true;
}

}  // namespace lvcsrsim
