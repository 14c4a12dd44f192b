// Frame hand-off in both modes, the pixel conversion, and devices being
// stopped and restarted while their frames stream in.
#include "support.h"

using lgtest::contains;
using lgtest::LibraryTest;
using lgtest::Transcript;
using lgtest::webcam;

namespace {

// Tests of how a frame gets from the sample grabber into the application's buffer, either through
// the callback or by a direct grab. Destination buffers are often filled with a marker byte first,
// so a refused copy can be told from one that wrote something. Where the order of frames or their
// wholeness matters, mediafw::frameSequence reads a number back out of the bars pattern, and a
// negative result means the frame is not whole.
class Frames : public LibraryTest {};

// Describes a device with one capability whose minimum and maximum are both w by h, so a set-up at
// that size finds an exact match and the frame size is known in advance. An fps of 0 gives a
// device that runs but delivers no sample. The extra text is appended as further JSON members and
// must not start with a comma.
std::string sized(const std::string& name, int w, int h, const std::string& subtype, int fps,
                  const std::string& extra = "") {
  std::string size = std::to_string(w) + ", " + std::to_string(h);
  return "{\"name\": \"" + name + "\", \"format\": {\"subtype\": \"" + subtype + "\", \"width\": " +
         std::to_string(w) + ", \"height\": " + std::to_string(h) + "}, \"capabilities\": [{\"subtype\": \"" +
         subtype + "\", \"min\": [" + size + "], \"max\": [" + size + "], \"step\": [1, 1]}], \"fps\": " +
         std::to_string(fps) + ", \"pattern\": \"bars\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

TEST_F(Frames, ProcessPixelsCases) {
  // 2x2, first row first: p00 p01 / p10 p11.
  const unsigned char src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    bool swap, flip;
    unsigned char expected[12];
  };
  // Swapping reverses the three bytes inside a pixel, so 1 2 3 becomes 3 2 1. Flipping reverses
  // the order of the rows and leaves the pixels within a row in place, so 7 to 12 come first. With
  // both set, the first output pixel is 9 8 7: the first pixel of the last row, swapped.
  const Case cases[] = {
      {false, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {false, true, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
      {true, false, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
      {true, true, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
  };
  for (const Case& c : cases) {
    unsigned char dst[12] = {};
    lumaGrab::processPixels(src, dst, 2, 2, c.swap, c.flip);
    EXPECT_EQ(std::memcmp(dst, c.expected, 12), 0) << c.swap << c.flip;
  }
  // Height 1: flipping changes nothing.
  unsigned char one[6] = {};
  lumaGrab::processPixels(src, one, 2, 1, false, true);
  EXPECT_EQ(std::memcmp(one, src, 6), 0);
}

TEST_F(Frames, SwapMatchesAPlainLoopForEveryWidth) {
  // The vectorised swap works in blocks: every tail length must come out
  // right in both row orders, and nothing past the frame may be written.
  const int height = 3;
  // Sized for the widest case, 97 pixels by 3 rows or 873 bytes, with 64 spare bytes behind the
  // destination to catch a block write that runs over the end.
  std::vector<unsigned char> src(3 * 97 * height), dst(src.size() + 64);
  // The multiplier is odd, so the byte values repeat only after 256 positions and a pixel taken
  // from a neighbouring place shows up as a difference.
  for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<unsigned char>(i * 31 + 7);
  for (int w = 1; w <= 97; w++) {
    for (bool flip : {false, true}) {
      std::fill(dst.begin(), dst.end(), 0xEE);
      lumaGrab::processPixels(src.data(), dst.data(), w, height, true, flip);
      for (int y = 0; y < height; y++) {
        // With flip set, output row y comes from source row height - 1 - y, so row 0 is read from
        // row 2. Rows are packed at 3 * w bytes without padding.
        const unsigned char* from = src.data() + 3 * w * (flip ? height - 1 - y : y);
        const unsigned char* to = dst.data() + 3 * w * y;
        for (int p = 0; p < w; p++)
          for (int b = 0; b < 3; b++)
            ASSERT_EQ(to[3 * p + b], from[3 * p + 2 - b]) << "w " << w << " flip " << flip << " row " << y;
      }
      // Starts right behind the frame, so for narrow widths it covers the unused part of the
      // buffer as well as the 64 spare bytes.
      for (size_t i = 3 * static_cast<size_t>(w) * height; i < dst.size(); i++) ASSERT_EQ(dst[i], 0xEE) << "w " << w;
    }
  }
}

TEST_F(Frames, CallbackObjectStubs) {
  SampleGrabberCallback callback;
  // The object answers to each of these interface ids with its own address, even to IBaseFilter,
  // which it is not.
  const IID ids[] = {IID_IUnknown, IID_ISampleGrabberCB, IID_IBaseFilter};
  for (const IID& id : ids) {
    void* object = nullptr;
    EXPECT_EQ(callback.QueryInterface(id, &object), S_OK);
    EXPECT_EQ(object, static_cast<void*>(&callback));
  }
  // The returned counts are not a real reference count: Release after a single AddRef gives 2, not
  // 0. The object lives on the stack here, so its lifetime does not depend on them.
  EXPECT_EQ(callback.AddRef(), 1u);
  EXPECT_EQ(callback.Release(), 2u);
  EXPECT_EQ(callback.BufferCB(0, nullptr, 0), E_NOTIMPL);
}

TEST_F(Frames, CallbackModeWithNoFrame) {
  useDevices({sized("Still", 64, 48, "RGB24", 0)});
  lumaGrab grab;
  ASSERT_TRUE(grab.setupDevice(0, 64, 48, 0));
  EXPECT_FALSE(grab.isFrameNew(0));
  std::vector<unsigned char> dst(64 * 48 * 3, 0x5A);
  Transcript out;
  // In callback mode a missing frame is an ordinary result: the call returns false, prints nothing
  // and leaves the buffer alone. The direct grab prints an error in the same situation.
  EXPECT_FALSE(grab.GetPixels(0, dst.data(), true, false));
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](unsigned char b) { return b == 0x5A; }));
  EXPECT_FALSE(grab.isFrameNew(0));
}

TEST_F(Frames, CallbackModeDeliversTheFirstFrameAfterThePreviousCall) {
  useDevices({sized("Fast", 128, 96, "RGB24", 100)});
  lumaGrab grab;
  ASSERT_TRUE(grab.setupDevice(0, 128, 96, 0));
  std::vector<unsigned char> frame(static_cast<size_t>(grab.getSize(0)));
  ASSERT_TRUE(grab.GetPixels(0, frame.data(), false, false));
  long first = mediafw::frameSequence(frame.data(), 128, 96, false);
  ASSERT_GE(first, 0);
  // Many frames arrive meanwhile; the one kept is the first of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // About 30 frames arrive in 300 ms at 100 fps. If the latest were kept, the second number would
  // be about 30 above the first; keeping the first arrival bounds it to first + 2, with one frame
  // of slack for timing.
  EXPECT_TRUE(grab.isFrameNew(0));
  ASSERT_TRUE(grab.GetPixels(0, frame.data(), false, false));
  long second = mediafw::frameSequence(frame.data(), 128, 96, false);
  EXPECT_GT(second, first);
  EXPECT_LE(second, first + 2);
  // Taking the frame clears the new-frame state, and at this rate the next one is not expected
  // between the two calls.
  EXPECT_FALSE(grab.isFrameNew(0));
}

TEST_F(Frames, OddWidthSamplesAreRefusedInBothModes) {
  // 322 pixels make 966-byte rows, which the framework pads to 968.
  useDevices({sized("Odd", 322, 240, "RGB24", 60)});
  {
    lumaGrab grab;
    ASSERT_TRUE(grab.setupDevice(0, 322, 240, 0));
    std::vector<unsigned char> dst(static_cast<size_t>(grab.getSize(0)), 0x11);
    // Opened after set-up so that the lines come from samples arriving during GetPixels.
    Transcript out;
    EXPECT_FALSE(grab.GetPixels(0, dst.data(), false, false));
    auto lines = out.lines();
    // At least one, because the number of samples that land during the call depends on timing.
    // Over 240 rows the two padding bytes make a sample 480 bytes larger than packed rows would
    // be.
    EXPECT_GE(lgtest::countOf(lines, "ERROR: SampleCB() - buffer sizes do not match"), 1);
    EXPECT_EQ(dst[0], 0x11);
  }
  {
    lumaGrab grab;
    // Has to come before setupDevice, since the mode can't be changed after it.
    grab.setUseCallback(false);
    ASSERT_TRUE(grab.setupDevice(0, 322, 240, 0));
    std::vector<unsigned char> dst(static_cast<size_t>(grab.getSize(0)), 0x11);
    // Room for about six samples at 60 fps, so the direct grab is not refused merely for being too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Transcript out;
    EXPECT_FALSE(grab.GetPixels(0, dst.data(), false, false));
    auto lines = out.lines();
    // Either refusal is accepted: the grabber may fail to hand over the sample, or the size check
    // may reject it. What counts is that nothing is copied.
    EXPECT_TRUE(contains(lines, "ERROR: GetPixels() - Unable to grab frame for device 0") ||
                contains(lines, "ERROR: GetPixels() - bufferSizes do not match!"));
    EXPECT_EQ(dst[0], 0x11);
  }
}

TEST_F(Frames, DirectGrabBeforeTheFirstSample) {
  useDevices({sized("Still", 64, 48, "RGB24", 0)});
  lumaGrab grab;
  grab.setUseCallback(false);
  ASSERT_TRUE(grab.setupDevice(0, 64, 48, 0));
  // In direct mode isFrameNew answers true even though no sample has come, so it can't be used to
  // wait for the first one; the result of GetPixels tells.
  EXPECT_TRUE(grab.isFrameNew(0));
  std::vector<unsigned char> dst(64 * 48 * 3, 0x22);
  Transcript out;
  EXPECT_FALSE(grab.GetPixels(0, dst.data(), false, false));
  EXPECT_EQ(out.text(), "ERROR: GetPixels() - Unable to grab frame for device 0\n");
  EXPECT_EQ(dst[0], 0x22);
}

TEST_F(Frames, DirectGrabCopiesTheLatestSampleConverted) {
  useDevices({"{\"name\": \"Red\", \"format\": {\"subtype\": \"RGB24\", \"width\": 64, \"height\": 48},"
              " \"capabilities\": [{\"subtype\": \"RGB24\", \"min\": [64, 48], \"max\": [64, 48], \"step\": [1, 1]}],"
              " \"fps\": 60, \"pattern\": \"solid\", \"color\": [200, 100, 50]}"});
  lumaGrab grab;
  grab.setUseCallback(false);
  ASSERT_TRUE(grab.setupDevice(0, 64, 48, 0));
  std::vector<unsigned char> dst(static_cast<size_t>(grab.getSize(0)));
  bool got = false;
  // Direct mode does not wait for a sample, so the test polls for up to about a second.
  for (int i = 0; i < 100 && !got; i++) {
    got = grab.GetPixels(0, dst.data(), true, false);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(got);
  // The grabber's B,G,R swapped into R,G,B.
  for (size_t i = 0; i < dst.size(); i += 3) {
    // The device colour is given as red, green, blue; without the swap the buffer would read 50,
    // 100, 200.
    ASSERT_EQ(dst[i], 200);
    ASSERT_EQ(dst[i + 1], 100);
    ASSERT_EQ(dst[i + 2], 50);
  }
}

TEST_F(Frames, PointerFormKeepsItsAddressAndItsLastFrame) {
  useDevices({sized("Cam", 64, 48, "RGB24", 60)});
  lumaGrab grab;
  EXPECT_EQ(grab.GetPixels(0, false, false), nullptr);   // not set up
  EXPECT_EQ(grab.GetPixels(-1, false, false), nullptr);
  EXPECT_EQ(grab.GetPixels(20, false, false), nullptr);
  ASSERT_TRUE(grab.setupDevice(0, 64, 48, 0));
  unsigned char* first = grab.GetPixels(0, false, false);
  ASSERT_NE(first, nullptr);
  // The returned pointer is the record's own buffer: the caller does not free it, and a later call
  // writes over it.
  EXPECT_EQ(first, grab.devices[0]->pixels);
  // Copied out because the second call may write to the same memory.
  std::vector<unsigned char> kept(first, first + grab.getSize(0));
  EXPECT_GE(mediafw::frameSequence(kept.data(), 64, 48, false), 0);
  // With the graph paused nothing arrives: the copy fails, the buffer keeps
  // the previous frame.
  ASSERT_TRUE(SUCCEEDED(grab.devices[0]->pControl->Pause()));
  unsigned char* second = grab.GetPixels(0, false, false);
  // A failed copy still returns the buffer, so a non-null pointer does not prove that the picture
  // is new.
  EXPECT_EQ(second, first);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), second));
}

TEST_F(Frames, StopAndRestartWhileStreaming) {
  // Two devices streaming fast in callback mode, restarted over and over
  // while the application keeps taking frames: every frame taken is whole.
  useDevices({sized("A", 64, 48, "YUY2", 250), sized("B", 64, 48, "RGB24", 250)});
  // One device needs conversion from YUY2 and the other does not, so both kinds of graph go
  // through the restarts.
  lumaGrab grab;
  lumaGrab::verbose = false;
  ASSERT_TRUE(grab.setupDevice(0, 64, 48, 0));
  ASSERT_TRUE(grab.setupDevice(1, 64, 48, 0));
  std::vector<unsigned char> frame(64 * 48 * 3);
  int taken = 0, torn = 0;
  for (int cycle = 0; cycle < 200; cycle++) {
    int d = cycle % 2;
    for (int k = 0; k < 2; k++) {
      // GetPixels is reached only when a frame is waiting, so the loop does not stall on a device
      // that has just been restarted. The second pass asks for swapped bytes.
      if (grab.isFrameNew(d) && grab.GetPixels(d, frame.data(), k == 1, false)) {
        taken++;
        // Swapped frames count as taken but are not examined; the sequence number is read from
        // unswapped ones.
        if (k == 0 && mediafw::frameSequence(frame.data(), 64, 48, false) < 0) torn++;
      }
    }
    // Every third cycle goes through a full stop and set-up, the others through restartDevice. As
    // 3 is odd and d alternates, both devices meet both paths: cycle 0 stops device 0, cycle 3
    // stops device 1.
    if (cycle % 3 == 0) {
      grab.stopDevice(d);
      ASSERT_TRUE(grab.setupDevice(d, 64, 48, 0));
    } else {
      ASSERT_TRUE(grab.restartDevice(d));
    }
  }
  lumaGrab::verbose = true;
  // Without a frame taken, the check for torn frames would pass without having tested anything.
  EXPECT_GT(taken, 0);
  EXPECT_EQ(torn, 0);
}

}  // namespace
