// Checks that a test leaves no object of the framework layer alive and
// releases nothing twice. Two ways to use it:
//
//   class MyTest : public mediafw_test::LiveCheck {};   // a fixture base
//   TEST_F(MyTest, ...) { ... }
//
// or, for a whole test program, in one test file:
//   MEDIAFW_LIVE_CHECK_EVERY_TEST();
// which registers a listener that checks after every test of the program.
//
// Objects released by threads that end shortly after the test body (a
// delayed graph start, a detached helper) get up to two seconds to go.
#ifndef MEDIAFW_TEST_LIVE_CHECK_H
#define MEDIAFW_TEST_LIVE_CHECK_H

#include <mediafw/testing.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace mediafw_test {

inline std::string describeLiveObjects() {
  std::ostringstream out;
  for (const auto& kv : mediafw::liveObjects()) out << " " << kv.first << "=" << kv.second;
  return out.str();
}

// Waits (bounded) until no layer object is alive; returns the final count.
inline long settleLiveObjects() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (mediafw::liveObjectCount() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return mediafw::liveObjectCount();
}

class LiveCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    overBefore_ = mediafw::overReleases();
    ASSERT_EQ(settleLiveObjects(), 0) << "objects alive before the test:" << describeLiveObjects();
  }
  void TearDown() override {
    EXPECT_EQ(settleLiveObjects(), 0) << "objects left alive:" << describeLiveObjects();
    EXPECT_EQ(mediafw::overReleases() - overBefore_, expectedOverReleases_) << "over-releases during the test";
  }
  // For a test that provokes over-releases on purpose.
  void expectOverReleases(long n) { expectedOverReleases_ = n; }

 private:
  long overBefore_ = 0;
  long expectedOverReleases_ = 0;
};

class LiveCheckListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { overBefore_ = mediafw::overReleases(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    long left = settleLiveObjects();
    long over = mediafw::overReleases() - overBefore_;
    if (left != 0 || over != 0) {
      std::fprintf(stderr, "%s.%s: %ld layer objects left alive (%s), %ld over-releases\n", info.test_suite_name(),
                   info.name(), left, describeLiveObjects().c_str(), over);
      failed_ = true;
    }
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (failed_) std::_Exit(1);
  }

 private:
  long overBefore_ = 0;
  bool failed_ = false;
};

inline bool installLiveCheckListener() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LiveCheckListener);
  return true;
}

}  // namespace mediafw_test

#define MEDIAFW_LIVE_CHECK_EVERY_TEST() \
  static const bool mediafw_live_check_installed_ = ::mediafw_test::installLiveCheckListener()

#endif
