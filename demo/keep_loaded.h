// For leak-checking builds only: keeps every shared object loaded now in
// memory until the process ends. The OpenGL driver that GLFW loads keeps
// allocations it never frees; when glfwTerminate unloads it, the leak
// checker can no longer tell by module that they are the driver's, and its
// suppressions for the driver stop matching. Pinned, they still do.
#ifndef DEMO_KEEP_LOADED_H
#define DEMO_KEEP_LOADED_H

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

inline void keepLoadedObjectsUntilExit() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name && info->dlpi_name[0]) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}
#else
inline void keepLoadedObjectsUntilExit() {}
#endif

#endif
