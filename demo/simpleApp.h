// The contract between the demo's shell and its application: eight handlers,
// all empty here. The shell calls them on its one thread.
#ifndef DEMO_SIMPLEAPP_H
#define DEMO_SIMPLEAPP_H

#include <cstdint>

class simpleApp {
 public:
  // Slot order matters to nobody but is kept stable: update comes first.
  virtual void update() {}
  virtual void setup() {}
  virtual void draw() {}
  virtual void keyPressed(char /*key*/) {}
  virtual void spareHandlerA(int32_t /*a*/, int32_t /*b*/) {}
  virtual void spareHandlerB(int32_t /*a*/, int32_t /*b*/) {}
  virtual void spareHandlerC(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/) {}
  virtual void spareHandlerD(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/) {}
};

#endif
