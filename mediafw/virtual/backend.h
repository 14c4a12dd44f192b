// mediafw virtual backend: its entry point for the core's class registry.
// registerVirtualBackend (declared in core/internal.h, defined in
// enumerator.cpp) registers CLSID_SystemDeviceEnum.
#ifndef MEDIAFW_VIRTUAL_BACKEND_H
#define MEDIAFW_VIRTUAL_BACKEND_H

#include "core/internal.h"

#endif
