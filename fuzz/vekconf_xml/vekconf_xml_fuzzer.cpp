// The XML configuration file (service/vekconf): arbitrary bytes as the file's text, read, checked
// and completed the way callbotd reads its configuration at start-up. Input byte 0 picks what is
// fed: 0 the text as it is, 1 the text inside the root element <ZIVAZ version="1"> (so that most
// inputs get past the root check), 2 one value to the number and boolean rules of the file.
// Checks: a refused file gives no record and an error, an accepted one a record whose derived
// paths are absolute.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vekconf/config_reader.h"
#include "vekconf/vekconf.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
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
  switch (data[0] % 3) {
    case 0:
    case 1: {
      const std::string file =
          data[0] % 3 == 0 ? text : "<ZIVAZ version=\"1\">" + text + "</ZIVAZ>";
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
