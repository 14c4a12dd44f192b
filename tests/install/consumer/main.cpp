// Sets up device 0 and fetches a frame through the installed package; the
// framework headers are included to show they stand on their own there.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <lumagrab.h>
#include <mediafw/dshow.h>
#include <mediafw/testing.h>

int main() {
  lumaGrab grab;
  int count = lumaGrab::listDevices(true);
  grab.setUseCallback(false);
  if (count < 1 || !grab.setupDevice(0, 320, 240, CONN_COMPOSITE)) return 1;
  std::vector<unsigned char> frame(static_cast<size_t>(grab.getSize(0)));
  // The first sample may still be on its way: try for up to 10 s.
  bool got = false;
  for (int i = 0; i < 500 && !got && !frame.empty(); i++) {
    got = grab.GetPixels(0, frame.data(), false, false);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!got) return 2;
  std::printf("consumer: %d device(s), frame %d x %d\n", count, grab.getWidth(0), grab.getHeight(0));
  return 0;
}
