// The XML configuration file (service/vekconf): arbitrary bytes as the file's text, read, checked
// and completed the way callbotd reads its configuration at start-up. Input byte 0 picks what is
// fed: 0 the text as it is, 1 the text inside the root element <ZIVAZ version="1"> (so that most
// inputs get past the root check), 2 one value to the number and boolean rules of the file,
// 3 and 4 the text (as it is, inside the root) to the configuration check that start-up and
// `callbotd --check-config` run first (config_check, walking the schema of every element and
// attribute: LISTEN, RECORDS, CONSOLE, the SPHINX attributes of STT included), then to the reader.
// Checks: a refused file gives no record and an error, an accepted one a record whose derived
// paths are absolute; the check's problems come in file order, each with a position, a place and
// a text, and a file the check passes without an error is one the reader takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vekconf/config_check.h"
#include "vekconf/config_reader.h"
#include "vekconf/vekconf.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Known(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// The options callbotd gives the check (config_gate.cpp), with the daemon's engine names.
const vek::ConfigCheckOptions& CheckOptions() {
  static const std::vector<std::string> kStt = {"GOOGLE", "GCLOUD", "KORVIN", "ZEP", "SPHINX"};
  static const std::vector<std::string> kTts = {"GOOGLE", "ESPEAK", "RAXONET"};
  static const vek::ConfigCheckOptions kOptions = [] {
    vek::ConfigCheckOptions o;
    o.homeDir = "/opt/app";
    o.checkDirectories = false;  // no file system: the input alone decides
    o.sttNames = kStt;
    o.ttsNames = kTts;
    o.logLevels = {"DEBUG2", "DEBUG1", "DEBUG", "STATISTICS", "INFO", "WARN", "ERROR", "FATAL"};
    o.isKnownSTT = [](std::string_view name) { return Known(kStt, name); };
    o.isKnownTTS = [](std::string_view name) { return Known(kTts, name); };
    return o;
  }();
  return kOptions;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader may print its warnings; keep the fuzzer's console quiet.
  Check(std::freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0:
    case 1: {
      const std::string file =
          data[0] % 5 == 0 ? text : "<ZIVAZ version=\"1\">" + text + "</ZIVAZ>";
      auto [config, err] = vek::ParseConfig(file, "/opt/app");
      Check((config == nullptr) == (err != nullptr));
      if (config) {
        Check(!config->Log.Path.empty() && config->Log.Path.front() == '/');
        Check(config->Log.HomeDir == "/opt/app");
      } else {
        Check(!err.Text().empty());
      }
      break;
    }
    case 3:
    case 4: {
      const std::string file =
          data[0] % 5 == 3 ? text : "<ZIVAZ version=\"1\">" + text + "</ZIVAZ>";
      const auto problems = vek::CheckConfigText(file, CheckOptions());
      for (size_t i = 0; i < problems.size(); ++i) {
        const auto& p = problems[i];
        Check(p.line >= 1 && p.column >= 1 && !p.where.empty() && !p.what.empty());
        if (i > 0) {
          const auto& q = problems[i - 1];
          Check(q.line < p.line || (q.line == p.line && q.column <= p.column));
        }
      }
      if (!vek::HasConfigErrors(problems)) {
        auto [config, err] = vek::ParseConfig(file, "/opt/app");
        Check(config != nullptr && err == nullptr);
      }
      break;
    }
    default: {
      int n = 7;
      if (!vek::ParseConfigInt(text, n)) Check(n == 7);
      bool b = true;
      if (!vek::ParseConfigBool(text, b)) Check(b);
      break;
    }
  }
  return 0;
}
