// The demo's shell: opens the window with its OpenGL context, gives the
// application its one-time set-up, then runs the render loop until Escape is
// pressed or the window is closed, keeping the frame rate in the title.
//
// The shell is written against GLFW 3 but keeps the behaviour of the GLFW 2
// calls it was designed around: events are processed once per pass, just
// before the buffer swap; key codes are GLFW 2 style (see keys.h) and key
// repeat never reaches the application; Escape is read as a sticky key.
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cstdio>

#include "keep_loaded.h"
#include "keys.h"
#include "triangleApp.h"

// The one application object. Being a static global, it (and the library
// object inside it, with its banner) is built before main runs and destroyed
// after main returns, once GLFW has been shut down.
static triangleApp app;

static GLFWwindow* window = nullptr;

// Receives GLFW 2 style codes: see keys.h. action is 1 for a press, 0 for a
// release.
void keyCallback(int key, int action) {
  if (action != GLFW_PRESS) return;
  if (key == DEMO_KEY_ESC) printf("ESC => quit program\n");
  app.keyPressed(static_cast<char>(key));
  fflush(stdout);
}

// Adapts GLFW 3's key events: drops auto-repeat and keys that have no code.
static void glfwKeyEvent(GLFWwindow*, int key, int scancode, int action, int) {
  if (action == GLFW_REPEAT) return;
  const char* name = key == GLFW_KEY_UNKNOWN ? nullptr : glfwGetKeyName(key, scancode);
  int code = demoKeyCode(key, name);
  if (code < 0) return;
  keyCallback(code, action == GLFW_PRESS ? 1 : 0);
}

// Opens the 1024 x 768 window, 24 bits asked for each of the six depths
// (GLFW picks the nearest format the display offers), and makes its
// context current. False when no window could be opened.
static bool openWindow() {
  glfwWindowHint(GLFW_RED_BITS, 24);
  glfwWindowHint(GLFW_GREEN_BITS, 24);
  glfwWindowHint(GLFW_BLUE_BITS, 24);
  glfwWindowHint(GLFW_ALPHA_BITS, 24);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_STENCIL_BITS, 24);
  // The title until the first pass sets the frame rate (GLFW 2's default).
  window = glfwCreateWindow(1024, 768, "GLFW Window", nullptr, nullptr);
  if (!window) return false;
  glfwMakeContextCurrent(window);
  return true;
}

// Processes the pending window events (key callback, close request), then
// shows the frame.
static void swapBuffers() {
  glfwPollEvents();
  glfwSwapBuffers(window);
}

int main(int, char**) {
  glfwInit();  // a failed start shows up as a failed window open
  bool opened = openWindow();
  keepLoadedObjectsUntilExit();  // leak-checking builds only: see keep_loaded.h
  if (!opened) {
    glfwTerminate();
    return 0;
  }
  glfwSetKeyCallback(window, glfwKeyEvent);

  app.setup();

  glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
  glfwSwapInterval(1);

  double reference = glfwGetTime();
  int counter = 0;
  char title[200];
  int width = 0, height = 0;

  do {
    double now = glfwGetTime();
    double elapsed = now - reference;
    if (elapsed > 1.0 || counter == 0) {
      // Both readings of the first pass can be equal; show 0.0 then, not nan.
      double rate = elapsed > 0.0 ? counter / elapsed : 0.0;
      snprintf(title, sizeof title, "lumaGrab Demo App (%.1f FPS)", rate);
      glfwSetWindowTitle(window, title);
      reference = now;
      counter = 0;
    }
    counter++;

    app.update();

    glfwGetFramebufferSize(window, &width, &height);
    if (height < 1) height = 1;
    glViewport(0, 0, width, height);

    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    app.draw();

    swapBuffers();
  } while (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_RELEASE && !glfwWindowShouldClose(window));

  glfwTerminate();
  return 0;
}
