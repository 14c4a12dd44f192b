// A console check of the library on Windows: lists the capture devices and,
// when there is one, sets up device 0 in direct-grab mode, fetches a few
// frames and prints the size and the mean of each colour channel.
// Exit code: 0 on success (also when no device is present and the set-up is
// refused), 1 when a set-up or a frame fetch fails.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lumagrab.h"

int main(int argc, char** argv) {
  int width = argc > 1 ? std::atoi(argv[1]) : 640;
  int height = argc > 2 ? std::atoi(argv[2]) : 480;

  lumaGrab grab;
  int count = lumaGrab::listDevices();
  std::printf("console: %d device(s)\n", count);
  if (count == 0) {
    // With no device a set-up must be refused (with its two lines).
    return grab.setupDevice(0, width, height, CONN_COMPOSITE) ? 1 : 0;
  }

  grab.setUseCallback(false);
  if (!grab.setupDevice(0, width, height, CONN_COMPOSITE)) {
    std::printf("console: set-up of device 0 failed\n");
    return 1;
  }
  std::vector<unsigned char> frame(static_cast<size_t>(grab.getSize(0)));
  for (int i = 0; i < 10; i++) {
    while (!grab.isFrameNew(0)) Sleep(5);
    if (!grab.GetPixels(0, frame.data(), true, false)) {
      std::printf("console: frame %d could not be fetched\n", i);
      return 1;
    }
  }
  unsigned long long sum[3] = {0, 0, 0};
  for (size_t i = 0; i + 2 < frame.size(); i += 3)
    for (int c = 0; c < 3; c++) sum[c] += frame[i + c];
  size_t pixels = frame.size() / 3;
  std::printf("console: %d x %d, mean R %llu G %llu B %llu\n", grab.getWidth(0), grab.getHeight(0),
              pixels ? sum[0] / pixels : 0, pixels ? sum[1] / pixels : 0, pixels ? sum[2] / pixels : 0);
  grab.stopDevice(0);
  return 0;
}
