// Asks an X window to close the way a window manager's close control does.
#ifndef LUMAGRAB_TESTS_X11_CLOSE_H
#define LUMAGRAB_TESTS_X11_CLOSE_H

// Sends WM_DELETE_WINDOW to window on $DISPLAY; false when it could not be sent.
bool sendWindowClose(unsigned long window);

#endif
