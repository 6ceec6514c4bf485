// Slots of the service's handler table (router.h) and the scenario bot that slot BOT_FUNC serves.
#pragma once

#include "scenario_bot.h"

namespace vek {

inline constexpr int TTS_FUNC1 = 0;  // GET  /tts/1
inline constexpr int TTS_FUNC2 = 1;  // GET  /tts/2
inline constexpr int TTS_FUNC3 = 2;  // POST /tts/3
inline constexpr int TTS_FUNC4 = 3;  // POST /tts/4
inline constexpr int BOT_FUNC = 4;   // POST /platform/api/call/process

inline constexpr const char* BOT_PROCESS_PATH = "/platform/api/call/process";

// The one scenario bot of the process (scenarios of gVekConfig), created with the table.
ScenarioSession& BotScenarioSession();

}  // namespace vek
