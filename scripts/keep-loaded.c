/* Preloaded into the AddressSanitizer test run by scripts/test: dlclose does
 * nothing, so the OpenGL driver modules that GLFW and libglvnd load stay
 * mapped until exit. LeakSanitizer then still sees the driver's own pointers
 * to its allocations, and a leak that is really there still has a stack with
 * module names that scripts/lsan.supp can match, instead of frames in an
 * unloaded "<unknown module>". */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
