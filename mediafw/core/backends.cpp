// mediafw core: calls the registration functions of the device backends
// that are part of this build.
#include "core/internal.h"

#if __has_include("virtual/backend.h")
#include "virtual/backend.h"
#define MEDIAFW_HAVE_VIRTUAL_BACKEND 1
#endif

namespace mediafw {

void registerBackends() {
#ifdef MEDIAFW_HAVE_VIRTUAL_BACKEND
  registerVirtualBackend();
#endif
}

}  // namespace mediafw
