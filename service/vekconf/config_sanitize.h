// The last step of the reading: the values read become the typed, complete records the modules
// are handed (the way a store sanitises its options before it opens). Every default that stands
// for a value written as "none" (0, empty), every value derived from others, and every relative
// path made absolute, in one place.
#pragma once

#include <string>

#include "vekconf/vekconf.h"

namespace vek {

// `c` as read from the file (every value already judged by its row of the table) becomes the
// configuration the service runs with; `homeDir` is where relative paths are.
void SanitizeConfig(VekConfig& c, const std::string& homeDir);

}  // namespace vek
