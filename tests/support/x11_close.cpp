// Closes an X window the way a person does with the title bar's close
// control: the WM_DELETE_WINDOW message of the window manager protocol.
// Kept apart from the tests so that Xlib's macros stay out of them. Bare
// Xvfb runs no window manager, and xdotool can only destroy windows.
#include "x11_close.h"

#include <X11/Xlib.h>

bool sendWindowClose(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return sent != 0;
}
