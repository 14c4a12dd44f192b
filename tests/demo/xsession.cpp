/*
 * Runs the outside programs the tests need and turns what they print into values. Window queries,
 * key input and screenshots are shell commands run through shell(), while the X server and the
 * programs under test are forked directly so that their pids can be signalled and reaped. An
 * XServer has to come first: when it starts its own server it puts DISPLAY into this process's
 * environment, which later children inherit. Failures appear as empty strings, empty vectors, zero
 * sizes or -1, not as exceptions thrown here.
 */
#include "xsession.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace demotest {

std::string shell(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A file that cannot be opened reads as an empty string, so Process::out() and err() can be called
// before the child has created its files.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

int countOf(const std::string& haystack, const std::string& needle) {
  int count = 0;
  // Each search resumes behind the previous match, so matches never overlap: "aa" occurs once in
  // "aaa". The needle must not be empty, or the position would not advance.
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
    count++;
  return count;
}

bool waitFor(const std::function<bool()>& done, double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!done()) {
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

bool onPath(const char* program) {
  int status = -1;
  shell(std::string("command -v ") + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace

XServer::XServer() {
  if (!onPath("Xvfb")) {
    const char* given = getenv("DISPLAY");
    // pid_ stays -1 here, so the destructor leaves this borrowed server running.
    if (given && *given) display_ = given;
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The pipe's write end stays open across exec; Xvfb picks a free display itself and reports
    // its number there.
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  // With the parent's copy closed, the read loop below sees end of file if Xvfb dies early;
  // otherwise it would block forever.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // No digits means Xvfb never came up: display_ stays empty, but pid_ is already set, so the
  // destructor still reaps the child.
  if (number.empty()) return;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

Process::Process(const std::string& program, const std::vector<std::string>& env) {
  char dir[] = "/tmp/demo-test-XXXXXX";
  std::string base = mkdtemp(dir) ? dir : "/tmp";
  outPath_ = base + "/stdout";
  errPath_ = base + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& assignment : env) {
      // The first '=' splits the entry: "A=b=c" sets A to "b=c", and a bare "A" removes A from the
      // child's environment.
      size_t eq = assignment.find('=');
      std::string name = assignment.substr(0, eq);
      if (eq == std::string::npos)
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), assignment.c_str() + eq + 1, 1);
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // execl does not search PATH, so program must be a path. If it cannot be started, wait()
    // returns 127.
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
}

Process::~Process() {
  if (pid_ > 0 && running()) {
    kill(pid_, SIGKILL);
    wait(10);
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
  rmdir(outPath_.substr(0, outPath_.rfind('/')).c_str());
}

// waitpid hands out an exit status only once, so the call that sees the end stores it in status_
// and sets reaped_; later calls never touch the pid again.
bool Process::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return done == 0;
}

int Process::wait(double timeoutSeconds) {
  waitFor([this] { return !running(); }, timeoutSeconds);
  return reaped_ ? status_ : -1;
}

int Process::threads() const {
  int count = 0;
  DIR* dir = opendir(("/proc/" + std::to_string(pid_) + "/task").c_str());
  if (!dir) return 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') count++;
  closedir(dir);
  return count;
}

namespace {

// Single-quotes text for the shell. An inner quote closes the string, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::vector<std::string> findWindows(const std::string& nameRegex) {
  std::istringstream in(shell("xdotool search --onlyvisible --name " + quoted(nameRegex) + " 2>/dev/null"));
  std::vector<std::string> ids;
  std::string id;
  while (in >> id) ids.push_back(id);
  return ids;
}

std::string windowName(const std::string& id) {
  std::string name = shell("xdotool getwindowname " + id + " 2>/dev/null");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

Geometry windowGeometry(const std::string& id) {
  Geometry g;
  std::istringstream in(shell("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int value = atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// keys goes in unquoted, so "a Return" reaches xdotool as two keys.
void sendKeys(const std::string& id, const std::string& keys) {
  shell("xdotool windowfocus " + id + " key --delay 30 " + keys + " >/dev/null 2>&1");
}

void holdKey(const std::string& id, const std::string& key, double seconds) {
  shell("xdotool windowfocus " + id + " keydown " + key + " sleep " + std::to_string(seconds) + " keyup " + key +
        " >/dev/null 2>&1");
}

// The int casts print numbers; a uint8_t would be written as a character.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

Screen screenshot() {
  Screen screen;
  std::string ppm = shell("import -window root -depth 8 ppm:- 2>/dev/null");
  // P6 header: magic, width, height, maxval, each separated by white space
  // (comments start with #), then one white-space byte and the pixels.
  size_t at = 0;
  auto token = [&]() {
    while (at < ppm.size()) {
      if (ppm[at] == '#') {
        while (at < ppm.size() && ppm[at] != '\n') at++;
      } else if (isspace(static_cast<unsigned char>(ppm[at]))) {
        at++;
      } else {
        break;
      }
    }
    size_t start = at;
    while (at < ppm.size() && !isspace(static_cast<unsigned char>(ppm[at]))) at++;
    return ppm.substr(start, at - start);
  };
  if (token() != "P6") return screen;
  int width = atoi(token().c_str());
  int height = atoi(token().c_str());
  int maxval = atoi(token().c_str());
  // Skips exactly one byte, since the first pixel bytes may themselves look like white space or
  // '#'.
  at++;
  size_t bytes = static_cast<size_t>(width) * height * 3;
  // The length check keeps the copy below inside ppm: 1280 x 1024 needs 3932160 bytes after the
  // header.
  if (maxval != 255 || width <= 0 || height <= 0 || ppm.size() < at + bytes) return screen;
  screen.width = width;
  screen.height = height;
  screen.rgb.assign(ppm.begin() + at, ppm.begin() + at + bytes);
  return screen;
}

}  // namespace demotest
