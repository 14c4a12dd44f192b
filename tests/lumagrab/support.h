// Shared fixture for the library's tests: virtual devices from a JSON text,
// the library's console output captured line by line, and a check that
// every framework object was freed once the library object is gone.
#ifndef LUMAGRAB_TESTS_SUPPORT_H
#define LUMAGRAB_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <mediafw/testing.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "lumagrab.h"

namespace lgtest {

// Captures what the process writes to standard output.
class Transcript {
 public:
  Transcript() {
    fflush(stdout);
    saved_ = dup(1);
    file_ = tmpfile();
    dup2(fileno(file_), 1);
  }
  ~Transcript() { finish(); }
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Stops capturing (once) and returns everything written meanwhile.
  std::string text() {
    finish();
    return text_;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(text());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }

 private:
  void finish() {
    if (!file_) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file_)) > 0) text_.append(buffer, n);
    fclose(file_);
    file_ = nullptr;
  }
  int saved_ = -1;
  FILE* file_ = nullptr;
  std::string text_;
};

inline int countOf(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return countOf(lines, line) > 0;
}

// Index of the first line equal to line at or after from, or -1.
inline int indexOf(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < lines.size(); i++)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

// True when every line of expected appears in lines in this order.
inline ::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected) {
  int at = 0;
  for (const auto& e : expected) {
    int found = indexOf(lines, e, at);
    if (found < 0) {
      std::string all;
      for (const auto& l : lines) all += "  |" + l + "\n";
      return ::testing::AssertionFailure() << "missing (in order): \"" << e << "\"\ntranscript:\n" << all;
    }
    at = found + 1;
  }
  return ::testing::AssertionSuccess();
}

// A 640x480 device description; extra is appended inside the object.
inline std::string webcam(const std::string& name, const std::string& extra = "") {
  return "{\"name\": \"" + name +
         "\", \"format\": {\"subtype\": \"YUY2\", \"width\": 640, \"height\": 480},"
         " \"capabilities\": [{\"subtype\": \"YUY2\", \"min\": [160, 120], \"max\": [1280, 960], \"step\": [160, 120]}],"
         " \"fps\": 30, \"pattern\": \"bars\"" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

inline std::string devicesJson(const std::vector<std::string>& devices, const std::string& globalFaults = "") {
  std::string s = "{\"devices\": [";
  for (size_t i = 0; i < devices.size(); i++) s += (i ? ", " : "") + devices[i];
  s += "]";
  if (!globalFaults.empty()) s += ", \"faults\": {" + globalFaults + "}";
  return s + "}";
}

// Every test starts with the given devices and ends with no framework
// object alive.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumaGrab::verbose = true;
    ASSERT_EQ(mediafw::liveObjectCount(), 0) << "objects left over from an earlier test";
  }
  void TearDown() override {
    mediafw::useDevicesJson("{\"devices\": []}");
    // Settings windows finish on their own threads; give them a moment.
    for (int i = 0; i < 200 && mediafw::liveObjectCount() != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mediafw::liveObjectCount(), 0) << describeLive();
    EXPECT_EQ(mediafw::overReleases(), 0);
  }
  static void useDevices(const std::vector<std::string>& devices, const std::string& globalFaults = "") {
    mediafw::useDevicesJson(devicesJson(devices, globalFaults));
  }
  static std::string describeLive() {
    std::string s;
    for (const auto& kv : mediafw::liveObjects())
      if (kv.second) s += kv.first + "=" + std::to_string(kv.second) + " ";
    return s;
  }
};

}  // namespace lgtest

#endif
