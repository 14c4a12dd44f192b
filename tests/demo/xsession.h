// Support for the demo's end-to-end tests: a private Xvfb server, running
// programs with their output in files, reading windows with xdotool and the
// screen with ImageMagick's import.
#ifndef DEMO_TESTS_XSESSION_H
#define DEMO_TESTS_XSESSION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace demotest {

// Runs a shell command; returns its standard output and sets *status to its
// exit status (-1 when it did not exit normally).
std::string shell(const std::string& command, int* status = nullptr);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
// How often needle occurs in haystack.
int countOf(const std::string& haystack, const std::string& needle);

// Calls done() every 20 ms until it is true or timeoutSeconds have passed;
// returns its last answer. The timeouts only keep a broken run from hanging.
bool waitFor(const std::function<bool()>& done, double timeoutSeconds = 30);

// A private X server: Xvfb on a free display of 1280 x 1024 x 24. Tests get
// their own server so that they can run in parallel and read the root
// window without other programs' windows in the way. With no Xvfb on the
// machine, an X server named by DISPLAY is used instead; with neither,
// available() is false and the tests skip.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool available() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  int pid_ = -1;
};

// A program started with the given environment additions (NAME=value) on
// top of this process's, its standard output and error going to files.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& env);
  ~Process();  // kills the program if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  std::string out() const { return readFile(outPath_); }
  std::string err() const { return readFile(errPath_); }
  bool running();
  // Waits for the program to end; returns its exit status, or -1 when it
  // did not exit normally (or is still running after the timeout).
  int wait(double timeoutSeconds = 30);
  // Number of threads the program runs now (from /proc).
  int threads() const;

 private:
  int pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string outPath_, errPath_;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Window ids of the mapped windows whose name matches the regular
// expression (xdotool search --onlyvisible --name).
std::vector<std::string> findWindows(const std::string& nameRegex);
std::string windowName(const std::string& id);
Geometry windowGeometry(const std::string& id);
// Focuses the window, then types the keys (xdotool key names).
void sendKeys(const std::string& id, const std::string& keys);
// Focuses the window, then holds the key down for about the given time,
// long enough for the X server's auto-repeat to start.
void holdKey(const std::string& id, const std::string& key, double seconds);

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Rgb& c);

// The root window's pixels.
struct Screen {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  }
};
Screen screenshot();

}  // namespace demotest

#endif
