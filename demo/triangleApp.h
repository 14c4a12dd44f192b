// The demo's application: sets up capture devices 0 and 1, refreshes one
// texture from each on every pass and draws them side by side in a camera
// where one unit is one window pixel.
#ifndef DEMO_TRIANGLEAPP_H
#define DEMO_TRIANGLEAPP_H

#include "camera.h"
#include "imageTexture.h"
#include "lumagrab.h"
#include "simpleApp.h"

// The device number of the left image; the right one shows the next device.
extern int firstDevice;

class triangleApp : public simpleApp {
 public:
  void update() override;
  void setup() override;
  void draw() override;
  void keyPressed(char key) override;
  void spareHandlerA(int32_t, int32_t) override {}
  void spareHandlerB(int32_t, int32_t) override {}
  void spareHandlerC(int32_t, int32_t, int32_t) override {}
  void spareHandlerD(int32_t, int32_t, int32_t) override {}

  imageTexture* leftTexture = nullptr;
  imageTexture* rightTexture = nullptr;
  lumaGrab capture;
  unsigned char* leftPixels = nullptr;
  // Bytes allocated for leftPixels. A restart can make the left device settle
  // on a larger frame than the one measured in setup; the buffer then grows
  // so that the copy never runs past it.
  int leftPixelsSize = 0;
};

#endif
