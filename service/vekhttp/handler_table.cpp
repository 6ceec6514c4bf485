// The fixed table of the service's HTTP handlers.
#include "handler_table.h"

#include <utility>

#include "test_endpoints.h"

namespace vek {

ServiceHandlers::ServiceHandlers(ScenarioBotOptions bot) : bot_(std::move(bot)) {
  handles_[TTS_FUNC1] = {0, "GET", "/tts/1", TTSFunc1};
  handles_[TTS_FUNC2] = {0, "GET", "/tts/2", TTSFunc2};
  handles_[TTS_FUNC3] = {0, "POST", "/tts/3", TTSFunc3};
  handles_[TTS_FUNC4] = {0, "POST", "/tts/4", TTSFunc4};
  handles_[BOT_FUNC] = {0, "POST", BOT_PROCESS_PATH,
                        [this](HttpResponse& w, const HttpRequest& r) { bot_.BOTPFunc(w, r); }};
}

}  // namespace vek
