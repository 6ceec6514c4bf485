// The fixed table of the service's HTTP handlers.
#include "handler_table.h"

#include "router.h"
#include "test_endpoints.h"

namespace vek {

namespace {

struct Table {
  HandlerTable handles;
  ScenarioSession bot;  // scenarios of the process configuration

  Table() {
    handles[TTS_FUNC1] = {0, "GET", "/tts/1", TTSFunc1};
    handles[TTS_FUNC2] = {0, "GET", "/tts/2", TTSFunc2};
    handles[TTS_FUNC3] = {0, "POST", "/tts/3", TTSFunc3};
    handles[TTS_FUNC4] = {0, "POST", "/tts/4", TTSFunc4};
    handles[BOT_FUNC] = {0, "POST", BOT_PROCESS_PATH,
                         [this](HttpResponse& w, const HttpRequest& r) { bot.BOTPFunc(w, r); }};
  }
};

Table& TheTable() {
  static Table* table = new Table;  // lives until the process ends: handlers may still run at exit
  return *table;
}

}  // namespace

HandlerTable& Handles() { return TheTable().handles; }

ScenarioSession& BotScenarioSession() { return TheTable().bot; }

}  // namespace vek
