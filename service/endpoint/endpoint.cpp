/*
 * Translates end-pointer modes to and from their names, and builds the end-pointer that the
 * settings select.
 */
#include "endpoint/endpoint.h"

#include "endpoint/energy_endpointer.h"
#include "endpoint/vad_endpointer.h"

namespace vek {

std::optional<EndPointMode> ParseEndPointMode(std::string_view name) {
  if (name == "energy") return EndPointMode::kEnergy;
  if (name == "vad") return EndPointMode::kVad;
  return std::nullopt;
}

std::string_view EndPointModeName(EndPointMode mode) {
  return mode == EndPointMode::kVad ? "vad" : "energy";
}

std::unique_ptr<EndPointer> MakeEndPointer(const EndPointSettings& settings) {
  if (settings.mode == EndPointMode::kVad) return std::make_unique<VadEndPointer>(settings);
  // The energy rule runs on fixed constants, so the settings are not handed on.
  return std::make_unique<EnergyEndPointer>();
}

}  // namespace vek
