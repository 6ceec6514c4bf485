// The fixed table of the service's HTTP handlers.
#include "router.h"

namespace vek {

HandlerTable& Handles() {
  static HandlerTable table;
  return table;
}

}  // namespace vek
