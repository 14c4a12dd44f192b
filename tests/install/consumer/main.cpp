// Sets up device 0 and fetches one frame through the installed package.
#include <cstdio>
#include <vector>

#include <lumagrab.h>

int main() {
  lumaGrab grab;
  int count = lumaGrab::listDevices(true);
  grab.setUseCallback(false);
  if (count < 1 || !grab.setupDevice(0, 320, 240, CONN_COMPOSITE)) return 1;
  std::vector<unsigned char> frame(static_cast<size_t>(grab.getSize(0)));
  if (frame.empty() || !grab.GetPixels(0, frame.data(), false, false)) return 2;
  std::printf("consumer: %d device(s), frame %d x %d\n", count, grab.getWidth(0), grab.getHeight(0));
  return 0;
}
