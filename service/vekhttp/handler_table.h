// The service's handler table (router.h): the diagnostic endpoints and the scenario bot in their
// fixed slots.
#pragma once

#include "vekhttp/scenario_bot.h"
#include "vekhttpserver/router.h"

namespace vek {

inline constexpr int TTS_FUNC1 = 0;  // GET  /tts/1
inline constexpr int TTS_FUNC2 = 1;  // GET  /tts/2
inline constexpr int TTS_FUNC3 = 2;  // POST /tts/3
inline constexpr int TTS_FUNC4 = 3;  // POST /tts/4
inline constexpr int BOT_FUNC = 4;   // POST /platform/api/call/process

inline constexpr const char* kBotProcessPath = "/platform/api/call/process";

// The table and the one scenario bot that slot BOT_FUNC serves. Registered handlers call into this
// object: it must outlive every router the table is registered into.
class ServiceHandlers {
 public:
  explicit ServiceHandlers(ScenarioBotOptions bot);
  ServiceHandlers(const ServiceHandlers&) = delete;
  ServiceHandlers& operator=(const ServiceHandlers&) = delete;

  // Slots 0 to BOT_FUNC are filled; every later slot is empty.
  HandlerTable& Table() { return handles_; }
  ScenarioSession& Bot() { return bot_; }

 private:
  HandlerTable handles_;
  ScenarioSession bot_;
};

}  // namespace vek
