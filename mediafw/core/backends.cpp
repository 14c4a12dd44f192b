// mediafw core: calls the registration functions of the device backends
// that are part of this build (ensureRegistered runs this once).
#include "core/internal.h"
#include "virtual/backend.h"

namespace mediafw {

void registerBackends() { registerVirtualBackend(); }

}  // namespace mediafw
