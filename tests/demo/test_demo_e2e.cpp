// The demo program end to end: the real capture_demo (and
// capture_demo_plain) on a private Xvfb with virtual devices from a file the
// test writes; the window is read with xdotool and the screen with import.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "xsession.h"

namespace {

using namespace demotest;

const char* const kBanner = "***** LUMAGRAB LIBRARY - 0.1991 - KPX09 *****\n";
const char* const kEscLine = "ESC => quit program\n";
const char* const kTitlePattern = "^lumaGrab Demo App \\(([0-9]+\\.[0-9]) FPS\\)$";

const Rgb kBlack{0, 0, 0};
// Channels all different, so that a red/blue mix-up shows.
const Rgb kLeftColour{200, 40, 10};
const Rgb kRightColour{20, 170, 90};

std::string device(const std::string& name, int width, int height, const std::string& pattern, Rgb colour) {
  std::string w = std::to_string(width), h = std::to_string(height);
  return "{\"name\":\"" + name + "\",\"format\":{\"subtype\":\"RGB24\",\"width\":" + w + ",\"height\":" + h +
         "},\"capabilities\":[{\"subtype\":\"RGB24\",\"min\":[" + w + "," + h + "],\"max\":[" + w + "," + h +
         "],\"step\":[1,1]}],\"fps\":30,\"pattern\":\"" + pattern + "\",\"color\":[" + std::to_string(colour.r) +
         "," + std::to_string(colour.g) + "," + std::to_string(colour.b) + "]}";
}

std::string devices(const std::vector<std::string>& list) {
  std::string json = "{\"devices\":[";
  for (size_t i = 0; i < list.size(); i++) json += (i ? "," : "") + list[i];
  return json + "]}";
}

const std::string kTwoSolid = devices({device("Cam A", 640, 480, "solid", kLeftColour),
                                       device("Cam B", 640, 480, "solid", kRightColour)});

// The window's pixels, addressed as the demo's camera does: x from the left,
// y from the bottom.
struct WindowShot {
  Screen screen;
  Geometry g;
  Rgb at(int x, int y) const { return screen.at(g.x + x, g.y + g.height - 1 - y); }
};

// Every pixel of the window against expected(x, y); one failure naming the
// first wrong pixel and how many are wrong.
::testing::AssertionResult windowShows(const WindowShot& shot, const std::function<Rgb(int, int)>& expected) {
  if (shot.screen.width == 0) return ::testing::AssertionFailure() << "no screenshot";
  int wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < shot.g.height; y++) {
    for (int x = 0; x < shot.g.width; x++) {
      Rgb want = expected(x, y), got = shot.at(x, y);
      if (got == want) continue;
      if (wrong++ == 0) first << "pixel (" << x << ", " << y << ") from the bottom is " << got << ", not " << want;
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << first.str() << "; " << wrong << " pixels wrong";
}

class DemoTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!server_.available()) GTEST_SKIP() << "no Xvfb and no DISPLAY";
    char dir[] = "/tmp/demo-devices-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (HasFailure() && demo_) {
      demo_->wait(5);
      std::cerr << "the demo's standard error:\n" << demo_->err();
    }
    demo_.reset();
    if (!dir_.empty()) {
      unlink((dir_ + "/devices.json").c_str());
      rmdir(dir_.c_str());
    }
  }

  const char* program() const { return GetParam(); }

  // Starts the demo with the given device file. Extra environment entries
  // are applied last. Mesa's software renderer draws on the calling thread
  // (no rasteriser threads): tests running in parallel share the machine
  // better, and under ThreadSanitizer the only threads are the demo's and
  // the library's (the driver is not instrumented, so its own threads' locks
  // would read as races).
  void start(const std::string& devicesJson, std::vector<std::string> env = {}) {
    std::string path = dir_ + "/devices.json";
    writeFile(path, devicesJson);
    env.insert(env.begin(), {"MEDIAFW_DEVICES=" + path, "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=0"});
    demo_ = std::make_unique<Process>(program(), env);
  }
  // Starts the demo and waits for its window, which has its title once the
  // first pass has run.
  void startAndShow(const std::string& devicesJson) {
    start(devicesJson);
    ASSERT_TRUE(waitFor([&] {
      std::vector<std::string> ids = findWindows("^lumaGrab Demo App");
      if (!ids.empty()) window_ = ids.front();
      return !ids.empty() || !demo_->running();
    }));
    ASSERT_FALSE(window_.empty()) << "no demo window; output:\n" << demo_->out() << demo_->err();
  }

  WindowShot shot() { return WindowShot{screenshot(), windowGeometry(window_)}; }

  // Waits until the demo's output, from offset on, contains text.
  bool outputShows(const std::string& text, size_t from = 0) {
    return waitFor([&] { return demo_->out().find(text, from) != std::string::npos || !demo_->running(); }) &&
           demo_->out().find(text, from) != std::string::npos;
  }

  // Waits until the window title has changed from its present text, which
  // takes at least one more pass and about a second.
  bool titleChanges() {
    std::string before = windowName(window_);
    return waitFor([&] { return windowName(window_) != before; });
  }

  // Escape, then the program's exit status.
  int quit() {
    sendKeys(window_, "Escape");
    return demo_->wait();
  }

  XServer server_;
  std::string dir_;
  std::unique_ptr<Process> demo_;
  std::string window_;
};

// The expected picture of two devices at sizes wl x hl (left) and wr x hr.
std::function<Rgb(int, int)> sideBySide(int wl, int hl, Rgb left, int wr, int hr, Rgb right) {
  return [=](int x, int y) {
    if (x < wl && y < hl) return left;
    if (x >= wl && x < wl + wr && y < hr) return right;
    return kBlack;
  };
}

TEST_P(DemoTest, BannerFirstThenAWindowWhoseTitleShowsTheFrameRateUntilEscape) {
  start(devices({}));
  // Poll the title from the start: the first pass shows 0.0 for about a
  // second, later titles the rate measured.
  std::vector<std::string> titles;
  ASSERT_TRUE(waitFor([&] {
    std::vector<std::string> ids = findWindows("^lumaGrab Demo App");
    if (!ids.empty()) {
      window_ = ids.front();
      std::string title = windowName(window_);
      if (titles.empty() || titles.back() != title) titles.push_back(title);
    }
    return titles.size() >= 2 || !demo_->running();
  })) << demo_->out() << demo_->err();
  EXPECT_EQ(titles[0], "lumaGrab Demo App (0.0 FPS)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(titles[1], match, std::regex(kTitlePattern))) << titles[1];
  EXPECT_GT(std::stod(match[1]), 0.0);

  Geometry g = windowGeometry(window_);
  EXPECT_EQ(g.width, 1024);
  EXPECT_EQ(g.height, 768);
  // No devices: both quads are empty.
  EXPECT_TRUE(windowShows(shot(), [](int, int) { return kBlack; }));

  EXPECT_EQ(quit(), 0);
  std::string out = demo_->out();
  size_t banner = out.find(kBanner);
  ASSERT_NE(banner, std::string::npos) << out;
  EXPECT_EQ(out.find_first_not_of("\n"), banner) << "something was printed before the banner:\n" << out;
  EXPECT_EQ(countOf(out, kEscLine), 1) << out;
}

TEST_P(DemoTest, ACloseRequestEndsTheProgramWithoutTheEscapeLine) {
  startAndShow(kTwoSolid);
  int status = -1;
  shell(std::string(X_CLOSE_REQUEST) + " " + window_, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(demo_->wait(), 0);
  std::string out = demo_->out();
  EXPECT_EQ(countOf(out, kEscLine), 0) << out;
  // The library object is still torn down at exit.
  EXPECT_NE(out.find("SETUP: Device 1 disconnected and freed"), std::string::npos) << out;
}

TEST_P(DemoTest, WithoutADisplayItExitsAtOnceTouchingNoDevice) {
  // A display number no server listens on.
  int number = 500;
  struct stat st;
  while (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0) number++;
  start(kTwoSolid, {"DISPLAY=:" + std::to_string(number)});
  EXPECT_EQ(demo_->wait(), 0);
  std::string out = demo_->out();
  EXPECT_NE(out.find(kBanner), std::string::npos) << out;
  EXPECT_EQ(out.find("SETUP: Looking For Capture Devices"), std::string::npos) << out;
  EXPECT_EQ(out.find("SETUP: Setting up device"), std::string::npos) << out;
  EXPECT_EQ(demo_->err(), "");
}

// Two 640 x 480 devices in the 1024 x 768 window: the left image in the
// lower-left corner, the right one beside it cut at the window's edge, black
// above. Escape then tears both devices down.
TEST_P(DemoTest, TwoDevicesSideBySideThenTheFullTeardownAtExit) {
  startAndShow(kTwoSolid);
  auto expected = sideBySide(640, 480, kLeftColour, 640, 480, kRightColour);
  // The first passes may come before the first frames: wait for the picture.
  WindowShot last;
  EXPECT_TRUE(waitFor([&] { return windowShows(last = shot(), expected); }, 20)) << windowShows(last, expected);

  size_t before = demo_->out().size();
  EXPECT_EQ(quit(), 0);
  std::string out = demo_->out().substr(before);
  size_t esc = out.find(kEscLine);
  ASSERT_NE(esc, std::string::npos) << out;
  size_t at = esc;
  for (const char* line : {"SETUP: Disconnecting device 0", "SETUP: Device 0 disconnected and freed",
                           "SETUP: Disconnecting device 1", "SETUP: Device 1 disconnected and freed"}) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = found;
  }
}

TEST_P(DemoTest, OneDeviceShowsNothingToTheRightOfItsImage) {
  startAndShow(devices({device("Cam A", 320, 240, "solid", kLeftColour)}));
  auto expected = sideBySide(320, 240, kLeftColour, 0, 0, kBlack);
  WindowShot last;
  EXPECT_TRUE(waitFor([&] { return windowShows(last = shot(), expected); }, 20)) << windowShows(last, expected);
  EXPECT_EQ(quit(), 0);
}

TEST_P(DemoTest, AMovingPatternChangesTheScreenAndShowsUpright) {
  startAndShow(devices({device("Cam A", 640, 480, "bars", kLeftColour)}));
  auto leftImage = [](const WindowShot& s) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++) {
        Rgb c = s.at(x, y);
        pixels.insert(pixels.end(), {c.r, c.g, c.b});
      }
    return pixels;
  };
  std::vector<uint8_t> first = leftImage(shot());
  EXPECT_TRUE(waitFor([&] { return leftImage(shot()) != first; }, 20));

  // Upright: the pattern's fully saturated colour bars fill its upper seven
  // eighths and a ramp of half-saturated colours its lower eighth, which
  // must be at the bottom of the window.
  auto saturatedShare = [](const WindowShot& s, int y) {
    auto full = [](uint8_t v) { return v <= 10 || v >= 245; };
    int count = 0;
    for (int x = 0; x < 640; x++) {
      Rgb c = s.at(x, y);
      count += full(c.r) && full(c.g) && full(c.b);
    }
    return count / 640.0;
  };
  WindowShot upright = shot();
  EXPECT_GT(saturatedShare(upright, 300), 0.9) << "row 300 from the bottom should show the bars";
  EXPECT_LT(saturatedShare(upright, 10), 0.5) << "row 10 from the bottom should show the ramp";
  // Still nothing outside the image.
  WindowShot s = shot();
  EXPECT_EQ(s.at(640, 0), kBlack);
  EXPECT_EQ(s.at(0, 480), kBlack);
  EXPECT_EQ(quit(), 0);
}

TEST_P(DemoTest, TooLargeAFrameIsRefusedOnEveryPassWithoutACrash) {
  startAndShow(devices({device("Cam Big", 1280, 960, "solid", kLeftColour)}));
  const std::string bail = "image data too big - bailing \n";
  // Standard output goes to a file, so it is written out when the demo
  // flushes it after a key press: 'x' is a key that does nothing else.
  sendKeys(window_, "x");
  ASSERT_TRUE(outputShows(bail)) << demo_->out();
  int seen = countOf(demo_->out(), bail);
  // The title changing means more passes ran; each refused the frame again.
  EXPECT_TRUE(titleChanges());
  sendKeys(window_, "x");
  EXPECT_TRUE(waitFor([&] { return countOf(demo_->out(), bail) > seen; })) << seen << " refusals";
  EXPECT_TRUE(demo_->running());
  EXPECT_EQ(quit(), 0);
}

// 'r' (lower case acts as upper) and 'T' restart one device each, at the size
// it settled on; a key held down acts once; 'q' stops both and then 'r' and
// 't' change nothing.
TEST_P(DemoTest, RestartKeysThenStop) {
  startAndShow(kTwoSolid);
  auto both = sideBySide(640, 480, kLeftColour, 640, 480, kRightColour);
  WindowShot last;
  ASSERT_TRUE(waitFor([&] { return windowShows(last = shot(), both); }, 20)) << windowShows(last, both);

  struct Restart {
    const char* key;
    int device;
  };
  for (Restart r : {Restart{"r", 0}, Restart{"T", 1}}) {
    SCOPED_TRACE(r.key);
    std::string n = std::to_string(r.device);
    size_t from = demo_->out().size();
    if (r.device == 0)
      holdKey(window_, r.key, 1.5);  // the X server repeats it meanwhile
    else
      sendKeys(window_, r.key);
    ASSERT_TRUE(outputShows("SETUP: Device is setup and ready to capture.", from)) << demo_->out().substr(from);
    EXPECT_TRUE(titleChanges());  // a repeat, had it come through, would have begun a second restart
    std::string out = demo_->out().substr(from);
    EXPECT_EQ(countOf(out, "SETUP: Disconnecting device " + n), 1) << out;
    size_t at = 0;
    for (std::string line : {"SETUP: Disconnecting device " + n, "SETUP: Device " + n + " disconnected and freed",
                             "SETUP: Setting up device " + n, std::string("SETUP: Setting capture size to 640 by 480"),
                             std::string("SETUP: Device is setup and ready to capture.")}) {
      size_t found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
      at = found;
    }
    // Only that device was restarted.
    EXPECT_EQ(out.find("SETUP: Disconnecting device " + std::to_string(1 - r.device)), std::string::npos) << out;
    EXPECT_TRUE(waitFor([&] { return windowShows(last = shot(), both); }, 20)) << windowShows(last, both);
  }

  size_t from = demo_->out().size();
  sendKeys(window_, "q");
  ASSERT_TRUE(outputShows("SETUP: Device 1 disconnected and freed", from)) << demo_->out().substr(from);
  EXPECT_NE(demo_->out().find("SETUP: Device 0 disconnected and freed", from), std::string::npos);
  auto black = [](int, int) { return kBlack; };
  EXPECT_TRUE(waitFor([&] { return windowShows(last = shot(), black); }, 20)) << windowShows(last, black);

  from = demo_->out().size();
  sendKeys(window_, "r t R T");
  EXPECT_TRUE(titleChanges());  // the keys have been handled by now
  EXPECT_TRUE(windowShows(shot(), black));
  EXPECT_EQ(quit(), 0);
  std::string out = demo_->out().substr(from);
  EXPECT_EQ(out.find("SETUP:"), std::string::npos) << out;
  EXPECT_EQ(countOf(out, kEscLine), 1) << out;
}

// The device file is read again at every set-up: a left device that offers
// only a larger frame by the time 'r' restarts it settles on that frame, and
// the demo shows it whole (its copy buffer grows instead of overflowing).
TEST_P(DemoTest, ARestartOnALargerFrameShowsItWhole) {
  startAndShow(devices({device("Cam A", 320, 240, "solid", kLeftColour)}));
  auto small = sideBySide(320, 240, kLeftColour, 0, 0, kBlack);
  WindowShot last;
  ASSERT_TRUE(waitFor([&] { return windowShows(last = shot(), small); }, 20)) << windowShows(last, small);

  const Rgb newColour{30, 60, 220};
  std::string path = dir_ + "/devices.json";
  writeFile(path + ".new", devices({device("Cam A", 800, 600, "solid", newColour)}));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  size_t from = demo_->out().size();
  sendKeys(window_, "r");
  ASSERT_TRUE(outputShows("SETUP: Device is setup and ready to capture.", from)) << demo_->out().substr(from);
  EXPECT_NE(demo_->out().find("SETUP: Setting capture size to 800 by 600", from), std::string::npos)
      << demo_->out().substr(from);
  auto large = sideBySide(800, 600, newColour, 0, 0, kBlack);
  EXPECT_TRUE(waitFor([&] { return windowShows(last = shot(), large); }, 20)) << windowShows(last, large);
  EXPECT_EQ(quit(), 0);
}

// 's' and 'D' open each device's settings window, on a thread of the
// demo's own, while the demo keeps drawing new frames and updating its
// title; closing a window ends its thread.
TEST_P(DemoTest, SettingsWindowsOpenBesideTheRunningDemo) {
  startAndShow(devices({device("Cam A", 640, 480, "bars", kLeftColour),
                        device("Cam B", 640, 480, "bars", kRightColour)}));
  const int threadsBefore = demo_->threads();

  sendKeys(window_, "s");
  std::vector<std::string> first;
  ASSERT_TRUE(waitFor([&] { return !(first = findWindows("^Cam A$")).empty(); })) << demo_->out() << demo_->err();
  EXPECT_GT(demo_->threads(), threadsBefore);
  EXPECT_TRUE(titleChanges());

  sendKeys(window_, "D");
  std::vector<std::string> second;
  ASSERT_TRUE(waitFor([&] { return !(second = findWindows("^Cam B$")).empty(); })) << demo_->out() << demo_->err();
  EXPECT_EQ(findWindows("^Cam A$").size(), 1u);  // both open at once

  // New frames keep arriving: the demo's pixels outside the settings
  // windows change.
  Geometry a = windowGeometry(first[0]), b = windowGeometry(second[0]);
  auto covered = [](const Geometry& w, int sx, int sy) {
    return sx >= w.x && sx < w.x + w.width && sy >= w.y && sy < w.y + w.height;
  };
  auto visiblePixels = [&](const WindowShot& s) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 1024; x++) {
        int sx = s.g.x + x, sy = s.g.y + s.g.height - 1 - y;
        if (covered(a, sx, sy) || covered(b, sx, sy)) continue;
        Rgb c = s.at(x, y);
        pixels.insert(pixels.end(), {c.r, c.g, c.b});
      }
    return pixels;
  };
  std::vector<uint8_t> picture = visiblePixels(shot());
  ASSERT_FALSE(picture.empty()) << "the settings windows cover the demo's images";
  EXPECT_TRUE(waitFor([&] { return visiblePixels(shot()) != picture; }, 20));

  // Closing both windows ends both settings threads.
  for (const std::string& id : findWindows("^Cam [AB]$")) shell(std::string(X_CLOSE_REQUEST) + " " + id);
  EXPECT_TRUE(waitFor([&] { return findWindows("^Cam [AB]$").empty(); }));
  EXPECT_TRUE(waitFor([&] { return demo_->threads() == threadsBefore; }))
      << demo_->threads() << " threads, " << threadsBefore << " before";
  EXPECT_TRUE(demo_->running());
  EXPECT_EQ(quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, DemoTest, ::testing::Values(CAPTURE_DEMO, CAPTURE_DEMO_PLAIN),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).find("plain") != std::string::npos ? "plain" : "rgb24";
                         });

}  // namespace
