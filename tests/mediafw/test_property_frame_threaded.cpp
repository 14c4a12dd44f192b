// OleCreatePropertyFrame from other threads: it is modal on its thread while
// the helper's changes reach the object live, two frames run at once without
// crossing, and (with a display) the real helper shows its window.
#include "property_frame_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>

#include <thread>

extern char** environ;
#ifdef MEDIAFW_TEST_HAVE_X11
#include "x11_close.h"
#endif

using namespace pftest;

namespace {

using namespace std::chrono_literals;

const LONG B = VideoProcAmp_Brightness, C = VideoProcAmp_Contrast;

TEST_F(PropertyFrameTest, ModalWhileTheHelperRunsAndChangesApplyAtOnce) {
  ASSERT_EQ(mkfifo(file("go").c_str(), 0600), 0);
  // The helper sets one value, then waits for the test before its second
  // value and "closed".
  useScript(
      "cat > /dev/null\n"
      "echo 'set Brightness 10'\n"
      "read go < \"$PF_DIR/go\"\n"
      "echo 'set Contrast 7'\n"
      "echo closed\n");
  FakeFilter filter(usualRanges());
  std::atomic<bool> returned{false};
  HRESULT hr = E_UNEXPECTED;
  std::thread frame([&] {
    hr = showFrame(&filter, u"Modal");
    returned = true;
  });

  bool live = filter.waitForSets(1);
  EXPECT_TRUE(live) << "the first change did not arrive while the window was open";
  EXPECT_FALSE(returned) << "the frame returned while its helper was still open";

  // Let the helper go on: the reader of the FIFO is there (or about to be).
  int fd = -1;
  for (int i = 0; i < 2000 && fd < 0; ++i) {
    fd = open(file("go").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
  }
  frame.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(filter.sets(), (std::vector<SetCall>{{B, 10}, {C, 7}}));
  EXPECT_TRUE(noChildLeft());
}

TEST_F(PropertyFrameTest, TwoFramesAtOnceEachTalkToTheirOwnObject) {
  // Each helper waits until both helpers run (so the frames must be open at
  // the same time), then raises the brightness it was given by one.
  useScript(
      "desc=$(cat)\n"
      "touch \"$PF_DIR/started.$$\"\n"
      "n=0\n"
      "while [ \"$(ls \"$PF_DIR\" | grep -c '^started\\.')\" -lt 2 ]; do\n"
      "  n=$((n + 1)); [ $n -gt 400 ] && exit 4\n"
      "  sleep 0.05\n"
      "done\n"
      "cur=$(printf '%s\\n' \"$desc\" | sed -n 's/^property Brightness .* \\(-*[0-9]*\\)$/\\1/p')\n"
      "echo \"set Brightness $((cur + 1))\"\n"
      "echo closed\n");
  FakeFilter first(usualRanges(-30)), second(usualRanges(20));
  HRESULT hr1 = E_UNEXPECTED, hr2 = E_UNEXPECTED;
  std::thread t1([&] { hr1 = showFrame(&first, u"First camera"); });
  std::thread t2([&] { hr2 = showFrame(&second, u"Second camera"); });
  t1.join();
  t2.join();
  EXPECT_EQ(hr1, S_OK);
  EXPECT_EQ(hr2, S_OK);
  EXPECT_EQ(first.sets(), (std::vector<SetCall>{{B, -29}}));
  EXPECT_EQ(second.sets(), (std::vector<SetCall>{{B, 21}}));
  EXPECT_EQ(first.refs(), 1u);
  EXPECT_EQ(second.refs(), 1u);
  EXPECT_TRUE(noChildLeft());
}

// Runs a program (no shell) and returns its exit status and standard output.
std::pair<int, std::string> run(std::vector<std::string> args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  return {rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// How the person closes the real helper's window.
enum class CloseBy { kEscapeKey, kCloseControl };

class RealHelper : public PropertyFrameTest, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(RealHelper, ShowsTheCaptionFollowsTheKeysAndCloses) {
#ifndef MEDIAFW_TEST_HAVE_HELPER
  GTEST_SKIP() << "mediafw-propframe is not built";
#endif
#ifndef MEDIAFW_TEST_HAVE_X11
  if (GetParam() == CloseBy::kCloseControl) GTEST_SKIP() << "built without Xlib";
#endif
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  if (run({"xdotool", "version"}).first != 0) GTEST_SKIP() << "xdotool is not available";

  unsetenv("MEDIAFW_PROPFRAME");  // the helper of the build
  std::string tag = "propframe-gui-" + std::to_string(getpid());
  std::u16string caption = u"Camera \u2713 ";
  for (char ch : tag) caption += static_cast<char16_t>(ch);
  std::string captionUtf8 = "Camera \xe2\x9c\x93 " + tag;

  FakeFilter filter(usualRanges(5));
  std::atomic<bool> returned{false};
  HRESULT hr = E_UNEXPECTED;
  std::thread frame;
  std::string window;
  // A loaded X server now and then refuses a window: the helper says so and
  // the frame returns at once with E_FAIL. Such an attempt is made once more.
  for (int attempt = 0; attempt < 2 && window.empty() && (attempt == 0 || returned); ++attempt) {
    if (frame.joinable()) frame.join();
    returned = false;
    frame = std::thread([&] {
      hr = showFrame(&filter, caption.c_str());
      returned = true;
    });
    for (int i = 0; i < 200 && window.empty() && !returned; ++i) {
      std::string found = run({"xdotool", "search", "--name", tag}).second;
      window = found.substr(0, found.find('\n'));
      if (window.empty()) std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_FALSE(window.empty()) << "no window appeared";
  if (!window.empty()) {
    EXPECT_EQ(run({"xdotool", "getwindowname", window}).second, captionUtf8 + "\n");
    run({"xdotool", "key", "--window", window, "Right"});
    EXPECT_TRUE(filter.waitForSets(1));
    run({"xdotool", "key", "--window", window, "Home"});
    EXPECT_TRUE(filter.waitForSets(2));
    EXPECT_FALSE(returned);
    if (GetParam() == CloseBy::kEscapeKey) {
      run({"xdotool", "keydown", "--window", window, "Escape"});  // the window is gone before a release
    } else {
#ifdef MEDIAFW_TEST_HAVE_X11
      EXPECT_TRUE(sendWindowClose(std::stoul(window)));
#endif
    }
  }
  frame.join();
  EXPECT_EQ(hr, S_OK);
  // One step up from 5, then back to the default 0.
  EXPECT_EQ(filter.sets(), (std::vector<SetCall>{{B, 6}, {B, 0}}));
  EXPECT_TRUE(noChildLeft());
}

INSTANTIATE_TEST_SUITE_P(PropertyFrame, RealHelper, ::testing::Values(CloseBy::kEscapeKey, CloseBy::kCloseControl),
                         [](const ::testing::TestParamInfo<CloseBy>& info) {
                           return std::string(info.param == CloseBy::kEscapeKey ? "EscapeKey" : "CloseControl");
                         });

// Without the frame: the helper's caller (this test) goes away while the
// window is open, and the window must not stay behind.
TEST_F(PropertyFrameTest, RealHelperLeavesWhenItsCallerIsGone) {
#ifndef MEDIAFW_TEST_HELPER_PATH
  GTEST_SKIP() << "mediafw-propframe is not built";
#else
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  if (run({"xdotool", "version"}).first != 0) GTEST_SKIP() << "xdotool is not available";
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  std::string path = MEDIAFW_TEST_HELPER_PATH;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  ASSERT_EQ(rc, 0);

  std::string tag = "propframe-orphan-" + std::to_string(getpid());
  std::string description = "caption " + tag + "\nproperty Gain 0 255 5 100 120\nend\n";
  EXPECT_EQ(write(ends[0], description.data(), description.size()), static_cast<ssize_t>(description.size()));
  shutdown(ends[0], SHUT_WR);
  bool shown = false;
  for (int i = 0; i < 200 && !shown; ++i) {
    shown = !run({"xdotool", "search", "--name", tag}).second.empty();
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(shown) << "no window appeared";

  close(ends[0]);  // the caller is gone
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 2000 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(10ms);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_EQ(done, pid) << "the helper stayed after its caller had gone";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

}  // namespace
