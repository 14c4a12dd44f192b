// OleCreatePropertyFrame: the settings window of a capture filter.
//
// A GLFW window belongs to the main thread of its process, while the capture
// library opens this frame from a thread of its own (sometimes two frames at
// once, one per device). So every frame is a small process of its own, the
// helper program mediafw-propframe, and this function is its modal client:
//
//   1. It asks the first object for IAMVideoProcAmp and collects the range and
//      the current value of every picture control the object supports.
//   2. It starts the helper with its stdin and stdout on one end of a socket
//      pair (no shell; every other descriptor is closed in the child) and
//      writes the description below, then shuts down its writing side.
//   3. It reads the helper's lines until the helper says "closed" or ends its
//      output. Every "set <Property> <value>" is clamped to the property's
//      range and applied at once through IAMVideoProcAmp::Set, so the live
//      picture follows the slider while the window is open. Unknown, malformed
//      or overlong lines are ignored.
//   4. It reaps the helper (one that said "closed" or ended its output but
//      lingers is killed after a short grace period) and returns.
//
// Description sent to the helper, one item a line, UTF-8:
//   caption <text>                                       (control characters become spaces)
//   property <Name> <min> <max> <step> <default> <value>  (zero or more)
//   end
//
// Results: E_INVALIDARG when there is no object (cObjects 0, ppUnk or
// ppUnk[0] null) or pages are promised but the page array is null; S_OK without
// a window when cPages is 0 (there is nothing to show); E_FAIL when the helper
// cannot be started, or when it ended without saying "closed" and with a
// status other than 0 (it died or could not open its window); S_OK otherwise.
//
// The helper is the program named by the environment variable
// MEDIAFW_PROPFRAME when that is set and not empty; otherwise the helper of the
// build tree, then the installed one, then "mediafw-propframe" on PATH.
//
// Every frame keeps its state on its own stack, so frames on different
// threads run independently.
#include <mediafw/dshow.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

struct PropertyName {
  LONG id;
  const char* name;
};

const PropertyName kProperties[] = {
    {VideoProcAmp_Brightness, "Brightness"},
    {VideoProcAmp_Contrast, "Contrast"},
    {VideoProcAmp_Hue, "Hue"},
    {VideoProcAmp_Saturation, "Saturation"},
    {VideoProcAmp_Sharpness, "Sharpness"},
    {VideoProcAmp_Gamma, "Gamma"},
    {VideoProcAmp_ColorEnable, "ColorEnable"},
    {VideoProcAmp_WhiteBalance, "WhiteBalance"},
    {VideoProcAmp_BacklightCompensation, "BacklightCompensation"},
    {VideoProcAmp_Gain, "Gain"},
};

struct Control {
  LONG id;
  const char* name;
  LONG min, max, step, def, value;
};

// Longest caption passed on, in UTF-16 code units, and longest helper line
// that is looked at; longer lines are skipped up to their newline.
constexpr size_t kMaxCaptionUnits = 1024;
constexpr size_t kMaxLine = 256;
// How long a helper that said "closed" or ended its output may take to exit
// before it is killed.
constexpr int kExitGraceMs = 1000;

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp < 0x20 || cp == 0x7F ? ' ' : cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string captionUtf8(LPCOLESTR text) {
  std::string out;
  if (!text) return out;
  size_t n = 0;
  while (n < kMaxCaptionUnits && text[n] != 0) ++n;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    appendUtf8(out, u);
  }
  return out;
}

std::vector<Control> collectControls(IAMVideoProcAmp* amp) {
  std::vector<Control> controls;
  if (!amp) return controls;
  for (const PropertyName& p : kProperties) {
    Control c{p.id, p.name, 0, 0, 0, 0, 0};
    LONG caps = 0;
    if (FAILED(amp->GetRange(p.id, &c.min, &c.max, &c.step, &c.def, &caps))) continue;
    if (c.max < c.min) continue;
    if (c.step < 1) c.step = 1;
    LONG flags = 0;
    if (FAILED(amp->Get(p.id, &c.value, &flags))) c.value = c.def;
    controls.push_back(c);
  }
  return controls;
}

std::string describe(const std::string& caption, const std::vector<Control>& controls) {
  std::string d = "caption " + caption + "\n";
  char line[160];
  for (const Control& c : controls) {
    std::snprintf(line, sizeof line, "property %s %ld %ld %ld %ld %ld\n", c.name, static_cast<long>(c.min),
                  static_cast<long>(c.max), static_cast<long>(c.step), static_cast<long>(c.def),
                  static_cast<long>(c.value));
    d += line;
  }
  d += "end\n";
  return d;
}

bool isExecutable(const char* path) { return path && *path && access(path, X_OK) == 0; }

// The helper to start and whether PATH is searched for it.
std::string helperPath(bool* searchPath) {
  *searchPath = false;
  const char* env = std::getenv("MEDIAFW_PROPFRAME");
  if (env && *env) return env;
#ifdef MEDIAFW_PROPFRAME_BUILD_PATH
  if (isExecutable(MEDIAFW_PROPFRAME_BUILD_PATH)) return MEDIAFW_PROPFRAME_BUILD_PATH;
#endif
#ifdef MEDIAFW_PROPFRAME_INSTALL_PATH
  if (isExecutable(MEDIAFW_PROPFRAME_INSTALL_PATH)) return MEDIAFW_PROPFRAME_INSTALL_PATH;
#endif
  *searchPath = true;
  return "mediafw-propframe";
}

// Starts the helper with stdin and stdout on `childEnd`; returns its pid or -1.
pid_t startHelper(const std::string& path, bool searchPath, int childEnd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  bool ok = posix_spawn_file_actions_adddup2(&actions, childEnd, STDIN_FILENO) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, childEnd, STDOUT_FILENO) == 0 &&
            posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
            posix_spawnattr_setsigdefault(&attr, &all) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  pid_t pid = -1;
  if (ok) {
    std::vector<char> arg0(path.begin(), path.end());
    arg0.push_back('\0');
    char* argv[] = {arg0.data(), nullptr};
    int rc = searchPath ? posix_spawnp(&pid, path.c_str(), &actions, &attr, argv, environ)
                        : posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    if (rc != 0) {
      std::fprintf(stderr, "mediafw: cannot start the property frame helper %s: %s\n", path.c_str(),
                   std::strerror(rc));
      pid = -1;
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Writes the description; gives up quietly when the helper stopped reading.
void sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Parses a whole decimal number (digits, an optional leading '-'); false for
// anything else, including numbers beyond 64 bits.
bool parseNumber(const char* text, long long* value) {
  const char* digits = *text == '-' ? text + 1 : text;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  *value = v;
  return true;
}

enum class LineResult { kGoOn, kClosed };

LineResult handleLine(const std::string& line, IAMVideoProcAmp* amp, const std::vector<Control>& controls) {
  if (line == "closed") return LineResult::kClosed;
  if (line.compare(0, 4, "set ") != 0 || line.find('\0') != std::string::npos) return LineResult::kGoOn;
  size_t space = line.find(' ', 4);
  if (space == std::string::npos) return LineResult::kGoOn;
  std::string name = line.substr(4, space - 4);
  long long v = 0;
  if (!parseNumber(line.c_str() + space + 1, &v)) return LineResult::kGoOn;
  for (const Control& c : controls) {
    if (name != c.name) continue;
    if (v < c.min) v = c.min;
    if (v > c.max) v = c.max;
    amp->Set(c.id, static_cast<LONG>(v), VideoProcAmp_Flags_Manual);
    break;
  }
  return LineResult::kGoOn;
}

// Reads helper lines until "closed" or the end of its output. Returns true
// when the helper said "closed".
bool runDialogue(int fd, IAMVideoProcAmp* amp, const std::vector<Control>& controls) {
  std::string line;
  bool skipping = false;  // inside a line that grew past kMaxLine
  char buf[512];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      char ch = buf[i];
      if (ch == '\n') {
        if (!skipping) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (handleLine(line, amp, controls) == LineResult::kClosed) return true;
        }
        line.clear();
        skipping = false;
      } else if (!skipping) {
        if (line.size() >= kMaxLine) {
          skipping = true;
          line.clear();
        } else {
          line += ch;
        }
      }
    }
  }
}

void sleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waits for the helper, which has ended its output; one that is still there
// after `graceMs` is killed. Returns the wait status, or -1 when it could not
// be reaped.
int reap(pid_t pid, int graceMs) {
  int status = 0;
  for (int waited = 0; waited <= graceMs; waited += 10) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    sleepMs(10);
  }
  kill(pid, SIGKILL);
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                               LPUNKNOWN* ppUnk, ULONG cPages, LPCLSID pPageClsID, LCID lcid, DWORD dwReserved,
                               LPVOID pvReserved) {
  // Owner, position, locale and the page identifiers do not matter here: the
  // helper places its own window and shows the object's picture controls.
  (void)hwndOwner;
  (void)x;
  (void)y;
  (void)lcid;
  (void)dwReserved;
  (void)pvReserved;
  if (cObjects == 0 || !ppUnk || !ppUnk[0]) return E_INVALIDARG;
  if (cPages == 0) return S_OK;
  if (!pPageClsID) return E_INVALIDARG;

  IAMVideoProcAmp* amp = nullptr;
  if (FAILED(ppUnk[0]->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&amp)))) amp = nullptr;
  std::vector<Control> controls = collectControls(amp);
  std::string description = describe(captionUtf8(lpszCaption), controls);

  HRESULT hr = E_FAIL;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    // Keep the child's end off 0..2, where the redirections below would not
    // clear its close-on-exec flag (possible when the caller closed stdin).
    if (fds[1] <= STDERR_FILENO) {
      int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      close(fds[1]);
      fds[1] = moved;
    }
    bool searchPath = false;
    std::string path = helperPath(&searchPath);
    pid_t pid = fds[1] >= 0 ? startHelper(path, searchPath, fds[1]) : -1;
    if (fds[1] >= 0) close(fds[1]);
    if (pid > 0) {
      // A helper that stops reading early is still heard out and reaped.
      sendAll(fds[0], description);
      shutdown(fds[0], SHUT_WR);
      bool closed = runDialogue(fds[0], amp, controls);
      close(fds[0]);
      int status = reap(pid, kExitGraceMs);
      bool cleanExit = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      hr = (closed || cleanExit) ? S_OK : E_FAIL;
    } else {
      close(fds[0]);
    }
  }
  if (amp) amp->Release();
  return hr;
}
