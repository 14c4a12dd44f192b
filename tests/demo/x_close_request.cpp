// Asks a window to close the way a window manager's close control does.
// Usage: x_close_request WINDOW_ID
#include <cstdio>
#include <cstdlib>

#include "x11_close.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x_close_request WINDOW_ID\n");
    return 2;
  }
  if (!sendWindowClose(strtoul(argv[1], nullptr, 0))) {
    fprintf(stderr, "x_close_request: cannot send the close request\n");
    return 1;
  }
  return 0;
}
