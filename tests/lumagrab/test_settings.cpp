// Settings windows: opened on their own thread while capture goes on, and
// safe against the device being stopped, restarted or destroyed meanwhile.
// A scripted settings program stands in for the window: it records its
// caption and stays open until the test releases it.
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>

#include "support.h"

using lgtest::LibraryTest;
using lgtest::Transcript;
using lgtest::webcam;

namespace {

class Settings : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    char pattern[] = "/tmp/lumagrab-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string script = dir_ + "/frame.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "cap=''\n"
                             "while IFS= read -r line; do\n"
                             "  case \"$line\" in\n"
                             "    'caption '*) cap=\"${line#caption }\";;\n"
                             "    end) break;;\n"
                             "  esac\n"
                             "done\n"
                             "echo \"$cap\" > \"" + dir_ + "/open.$$\"\n"
                             "while [ ! -e \"" + dir_ + "/release\" ]; do sleep 0.02; done\n"
                             "echo 'set Brightness 10'\n"
                             "echo closed\n"
                             "rm -f \"" + dir_ + "/open.$$\"\n";
    chmod(script.c_str(), 0755);
    setenv("MEDIAFW_PROPFRAME", script.c_str(), 1);
  }
  void TearDown() override {
    release();
    waitForOpen(0);
    LibraryTest::TearDown();
    unsetenv("MEDIAFW_PROPFRAME");
    std::string cleanup = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
  }
  std::vector<std::string> captions() {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("open.", 0) != 0) continue;
      std::ifstream in(dir_ + "/" + e->d_name);
      std::string line;
      std::getline(in, line);
      out.push_back(line);
    }
    closedir(d);
    return out;
  }
  // Waits (bounded) until n windows are open; returns how many are.
  size_t waitForOpen(size_t n) {
    for (int i = 0; i < 500; i++) {
      auto c = captions();
      if (c.size() == n && (n == 0 || std::all_of(c.begin(), c.end(), [](const std::string& s) { return !s.empty(); })))
        return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return captions().size();
  }
  void release() { std::ofstream(dir_ + "/release") << "1\n"; }
  std::string dir_;
};

TEST_F(Settings, OpensOnItsOwnThreadWhileFramesKeepComing) {
  useDevices({webcam("Cam One"), webcam("Cam Two")});
  lumaGrab grab;
  ASSERT_TRUE(grab.setupDevice(0, 640, 480, 0));
  ASSERT_TRUE(grab.setupDevice(1, 640, 480, 0));
  Transcript out;
  grab.showSettingsWindow(0);
  grab.showSettingsWindow(1);
  ASSERT_EQ(waitForOpen(2), 2u);
  auto open = captions();
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"Cam One", "Cam Two"}));
  std::vector<unsigned char> frame(static_cast<size_t>(grab.getSize(0)));
  EXPECT_TRUE(grab.GetPixels(0, frame.data(), true, false));
  EXPECT_TRUE(grab.GetPixels(1, frame.data(), true, false));
  // A second window for a device whose window is open is not started.
  grab.showSettingsWindow(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(captions().size(), 2u);
  release();
  ASSERT_EQ(waitForOpen(0), 0u);
  EXPECT_EQ(out.text(), "");  // opening settings prints nothing

  // The value the window set reached the device.
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(grab.getDevice(&filter, 0, grab.devices[0]->wideDeviceName, grab.devices[0]->deviceName), S_OK);
  IAMVideoProcAmp* amp = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&amp)), S_OK);
  LONG value = 0, flags = 0;
  EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 10);
  amp->Release();
  filter->Release();

  // Once its window has closed, the device can open one again.
  unlink((dir_ + "/release").c_str());
  for (int i = 0; i < 100 && captions().empty(); i++) {
    grab.showSettingsWindow(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(waitForOpen(1), 1u);
}

TEST_F(Settings, NothingForDevicesThatAreNotSetUpOrHaveNoPages) {
  useDevices({webcam("Cam"), webcam("Plain", "\"pages\": false")});
  lumaGrab grab;
  grab.showSettingsWindow(0);
  grab.showSettingsWindow(-1);
  grab.showSettingsWindow(20);
  ASSERT_TRUE(grab.setupDevice(1, 640, 480, 0));
  grab.showSettingsWindow(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(captions().empty());
}

TEST_F(Settings, DeviceGoesAwayWhileItsWindowIsOpen) {
  useDevices({webcam("Cam A"), webcam("Cam B"), webcam("Cam C")});
  {
    lumaGrab grab;
    for (int d = 0; d < 3; d++) ASSERT_TRUE(grab.setupDevice(d, 640, 480, 0));
    for (int d = 0; d < 3; d++) grab.showSettingsWindow(d);
    ASSERT_EQ(waitForOpen(3), 3u);
    {
      // The record holds the window's filter: its teardown releases it.
      Transcript out;
      grab.stopDevice(0);
      EXPECT_TRUE(lgtest::inOrder(out.lines(), {"SETUP: Disconnecting device 0", "SETUP: freeing Capture Source ",
                                                "SETUP: Device 0 disconnected and freed"}));
    }
    EXPECT_TRUE(grab.restartDevice(1));
    std::vector<unsigned char> frame(static_cast<size_t>(grab.getSize(1)));
    EXPECT_TRUE(grab.GetPixels(1, frame.data(), true, false));
    // The library object goes with device 2's window still open.
  }
  EXPECT_EQ(captions().size(), 3u);
  release();
  ASSERT_EQ(waitForOpen(0), 0u);
  // TearDown proves that every filter reference was given back once.
}

}  // namespace
