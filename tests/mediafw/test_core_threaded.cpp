// Events, critical sections, apartments and _beginthread across threads.
#include "core/internal.h"
#include "live_check.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace mediafw;

namespace {

// Starts helper threads around the runtime's calls and asserts on the test thread, after a join or
// a wait has ordered the results. The thread bodies use locals of the test by reference or
// pointer, so a test must join them, or wait for their signal, before those locals go. Short
// sleeps give a wrongly admitted call time to show itself.
class CoreThreads : public mediafw_test::LiveCheck {};

TEST_F(CoreThreads, ApartmentsArePerThread) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  HRESULT other = E_FAIL, otherAgain = E_FAIL;
  std::thread t([&] {
    // This thread has no apartment yet, so STA succeeds although the test thread is in the MTA.
    other = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    otherAgain = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
  });
  t.join();
  EXPECT_EQ(other, S_OK);
  EXPECT_EQ(otherAgain, RPC_E_CHANGED_MODE);
  // S_FALSE shows that the other thread's CoUninitialize did not lower this thread's level. The
  // two calls below balance the two successful ones here.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

TEST_F(CoreThreads, ManualResetReleasesEveryWaiterAutoResetOne) {
  for (BOOL manual : {TRUE, FALSE}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    HANDLE e = CreateEventA(nullptr, manual, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        if (WaitForSingleObject(e, 2000) == WAIT_OBJECT_0) ++woken;
      });
    // The signal may come before any waiter has begun to wait. It isn't lost, since the event
    // stays signalled until a wait uses it.
    SetEvent(e);
    if (!manual) {
      // One waiter per signal: signal again for each of the others.
      while (woken < 1) std::this_thread::yield();
      EXPECT_EQ(woken.load() <= 1, true);
      // An auto-reset event holds at most one signal. Signalling again before a waiter has taken
      // the last one would merge the two and leave a thread asleep, hence the loops on woken.
      SetEvent(e);
      while (woken < 2) std::this_thread::yield();
      SetEvent(e);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 3);
    // A manual-reset event stays signalled; an auto-reset one was consumed.
    EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    CloseHandle(e);
  }
}

TEST_F(CoreThreads, CriticalSectionExcludesOtherThreadsAcrossReentry) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  std::atomic<bool> entered{false};
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  std::thread t([&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  });
  LeaveCriticalSection(&cs);  // still held once
  Sleep(30);
  EXPECT_FALSE(entered.load());
  LeaveCriticalSection(&cs);
  t.join();
  EXPECT_TRUE(entered.load());

  // A plain long on purpose: the section alone protects it, and lost updates would leave it below
  // 4 * 1000.
  long counter = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, 4000);
  DeleteCriticalSection(&cs);
}

TEST_F(CoreThreads, BeginThreadRunsDetached) {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Arg {
    HANDLE done;
    int value;
  } arg{done, 0};
  uintptr_t r = _beginthread(
      [](void* p) {
        auto* a = static_cast<Arg*>(p);
        a->value = 42;
        SetEvent(a->done);
      },
      0, &arg);
  ASSERT_NE(r, static_cast<uintptr_t>(-1));
  // The thread is detached and can't be joined, so this wait is what keeps arg alive while it is
  // used. The value is written before the signal and can be read afterwards.
  ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(arg.value, 42);
  EXPECT_EQ(_beginthread(nullptr, 0, nullptr), static_cast<uintptr_t>(-1));
  CloseHandle(done);
}

TEST_F(CoreThreads, WaitEndsWithTheSignalFromAnotherThread) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread t([&] {
    // The delay makes it likely that the test thread is already blocked when the signal comes.
    Sleep(20);
    SetEvent(e);
  });
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
  t.join();
  CloseHandle(e);
}

TEST_F(CoreThreads, StreamThreadCallsUntilStopped) {
  std::atomic<int> calls{0};
  {
    StreamThread st;
    st.start(200, [&] { ++calls; });
    while (calls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    st.stop();
    int after = calls;
    // At 200 calls a second, 30 ms leaves room for about six more calls if the thread were still
    // running.
    Sleep(30);
    EXPECT_EQ(calls, after);  // joined: no call after stop
    EXPECT_FALSE(st.running());
    // Also shows that a stopped StreamThread can be started again.
    st.start(0, [&] { ++calls; });  // fps 0: never calls
    Sleep(30);
    EXPECT_EQ(calls, after);
  }  // the destructor stops it
}

}  // namespace
