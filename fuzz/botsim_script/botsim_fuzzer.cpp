// libFuzzer target for the simulator's decoders: the script reader and the request decoder.
// What the script reader accepts must answer as JSON the service can read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "script.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  vek::ProcessBody body;
  (void)botsim::DecodeProcessBody(text, body);

  std::string why;
  if (auto script = botsim::ParseScript(text, why)) {
    for (const auto& turn : script->turns) {
      vek::ProcessResp back;
      if (vek::UnmarshalProcessResp(botsim::MarshalProcessResp(turn.answer), back)) std::abort();
      if (back.Action != turn.answer.Action || back.Data.MaxDigit != turn.answer.Data.MaxDigit) {
        std::abort();
      }
    }
  }
  return 0;
}
