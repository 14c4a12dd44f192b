// Shared pieces of the property frame tests: an object with picture controls
// that records what the frame sets, and a fixture that plugs a scripted
// helper (a small shell script written per test) in through MEDIAFW_PROPFRAME.
#ifndef TESTS_MEDIAFW_PROPERTY_FRAME_FIXTURE_H
#define TESTS_MEDIAFW_PROPERTY_FRAME_FIXTURE_H

#include <mediafw/dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pftest {

struct Range {
  LONG min, max, step, def, value;
};

using SetCall = std::pair<LONG, LONG>;

// An object that offers IAMVideoProcAmp for the properties it is given, or
// (withControls false) only IUnknown.
class FakeFilter : public IAMVideoProcAmp {
 public:
  explicit FakeFilter(std::map<LONG, Range> ranges, bool withControls = true)
      : ranges_(std::move(ranges)), withControls_(withControls) {}
  virtual ~FakeFilter() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || (withControls_ && riid == IID_IAMVideoProcAmp)) {
      *ppv = static_cast<IAMVideoProcAmp*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack

  HRESULT STDMETHODCALLTYPE GetRange(LONG p, LONG* mn, LONG* mx, LONG* step, LONG* def, LONG* caps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ranges_.find(p);
    if (it == ranges_.end()) return E_INVALIDARG;
    *mn = it->second.min;
    *mx = it->second.max;
    *step = it->second.step;
    *def = it->second.def;
    *caps = VideoProcAmp_Flags_Manual;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Set(LONG p, LONG v, LONG /*flags*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sets_.emplace_back(p, v);
    auto it = ranges_.find(p);
    if (it != ranges_.end()) it->second.value = v;
    changed_.notify_all();
    return it == ranges_.end() ? E_INVALIDARG : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Get(LONG p, LONG* v, LONG* flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ranges_.find(p);
    if (it == ranges_.end()) return E_INVALIDARG;
    *v = it->second.value;
    *flags = VideoProcAmp_Flags_Manual;
    return S_OK;
  }

  std::vector<SetCall> sets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sets_;
  }
  // Waits until `count` Set calls arrived; false after the (failure) limit.
  bool waitForSets(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sets_.size() >= count; });
  }
  ULONG refs() const { return refs_; }

 private:
  std::map<LONG, Range> ranges_;
  bool withControls_;
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SetCall> sets_;
};

// The usual controls of the tests: Brightness, Contrast and Gain; the other
// properties are not supported.
inline std::map<LONG, Range> usualRanges(LONG brightness = 5) {
  return {{VideoProcAmp_Brightness, {-64, 64, 1, 0, brightness}},
          {VideoProcAmp_Contrast, {0, 100, 1, 50, 50}},
          {VideoProcAmp_Gain, {0, 255, 5, 100, 120}}};
}

inline HRESULT showFrame(IUnknown* object, const WCHAR* caption, ULONG pages = 1) {
  CLSID page{};
  IUnknown* objects[] = {object};
  return OleCreatePropertyFrame(nullptr, 0, 0, caption, 1, objects, pages, &page, 0, 0, nullptr);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// True when this process has no child left, neither running nor a zombie.
inline bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

inline int openDescriptorCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A temporary directory (PF_DIR for the scripts) and MEDIAFW_PROPFRAME
// pointing at the script that `useScript` writes.
class PropertyFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/propframe-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("PF_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MEDIAFW_PROPFRAME");
    unsetenv("PF_DIR");
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // Writes a /bin/sh script with `body` and makes it the helper.
  void useScript(const std::string& body) {
    std::string path = dir_ + "/helper.sh";
    writeFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    setenv("MEDIAFW_PROPFRAME", path.c_str(), 1);
  }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  bool exists(const std::string& name) const { return access(file(name).c_str(), F_OK) == 0; }

  std::string dir_;
};

}  // namespace pftest

#endif
