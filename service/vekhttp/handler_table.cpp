// The fixed table of the service's HTTP handlers.
#include "vekhttp/handler_table.h"

#include <utility>

#include "vekhttp/test_endpoints.h"

namespace vek {

// None of these handlers waits on a peer: the scenario bot's relay passes texts through its own
// token map, and the diagnostic endpoints only format what they received. They run on the network
// threads.
ServiceHandlers::ServiceHandlers(ScenarioBotOptions bot) : bot_(std::move(bot)) {
  constexpr Dispatch kInline = Dispatch::Inline;
  handles_[TTS_FUNC1] = {0, "GET", "/tts/1", TTSFunc1, kInline};
  handles_[TTS_FUNC2] = {0, "GET", "/tts/2", TTSFunc2, kInline};
  handles_[TTS_FUNC3] = {0, "POST", "/tts/3", TTSFunc3, kInline};
  handles_[TTS_FUNC4] = {0, "POST", "/tts/4", TTSFunc4, kInline};
  handles_[BOT_FUNC] = {0, "POST", kBotProcessPath,
                        [this](HttpResponse& w, const HttpRequest& r) { bot_.BOTPFunc(w, r); },
                        kInline};
}

}  // namespace vek
