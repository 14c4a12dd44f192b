// mediafw core: the Win32 subset: events, re-entrant critical sections,
// Sleep and the C runtime's detached thread start.
//
// Event handles are small numbers looked up in a table, never pointers, so
// a handle closed twice (or a stale one) is recognised and counted as an
// over-release instead of touching freed memory.
#include "core/internal.h"

#include <chrono>
#include <system_error>
#include <unordered_map>

using namespace mediafw;

namespace {

struct Event : LiveCount<Event> {
  static constexpr const char* kLiveName = "Event";
  std::mutex mutex;
  std::condition_variable cv;
  bool manualReset = false;
  bool signalled = false;
};

struct HandleTable {
  std::mutex mutex;
  uintptr_t next = 0x100;
  std::unordered_map<uintptr_t, std::shared_ptr<Event>> events;
};
HandleTable& handles() {
  static HandleTable* t = new HandleTable;
  return *t;
}

std::shared_ptr<Event> lookup(HANDLE h) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.events.find(reinterpret_cast<uintptr_t>(h));
  return it == t.events.end() ? nullptr : it->second;
}

struct CriticalSectionImpl : LiveCount<CriticalSectionImpl> {
  static constexpr const char* kLiveName = "CriticalSection";
  std::recursive_mutex mutex;
};

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  auto e = std::make_shared<Event>();
  e->manualReset = manualReset != FALSE;
  e->signalled = initialState != FALSE;
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t id = t.next;
  t.next += 4;
  t.events.emplace(id, std::move(e));
  return reinterpret_cast<HANDLE>(id);
}

BOOL SetEvent(HANDLE event) {
  auto e = lookup(event);
  if (!e) return FALSE;
  {
    std::lock_guard<std::mutex> lock(e->mutex);
    e->signalled = true;
  }
  if (e->manualReset)
    e->cv.notify_all();
  else
    e->cv.notify_one();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = lookup(event);
  if (!e) return FALSE;
  std::lock_guard<std::mutex> lock(e->mutex);
  e->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto e = lookup(handle);
  if (!e) return WAIT_FAILED;
  std::unique_lock<std::mutex> lock(e->mutex);
  auto ready = [&] { return e->signalled; };
  if (milliseconds == 0) {
    // A poll: no timed wait, which would sleep for the timer slack.
    if (!ready()) return WAIT_TIMEOUT;
  } else if (milliseconds == INFINITE) {
    e->cv.wait(lock, ready);
  } else if (!e->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  if (!e->manualReset) e->signalled = false;  // an auto-reset event releases one waiter
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<Event> e;
  {
    HandleTable& t = handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.events.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.events.end()) {
      countOverRelease();
      return FALSE;
    }
    e = std::move(it->second);
    t.events.erase(it);
  }
  return TRUE;  // the event itself goes when the last waiter lets go of it
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  if (!section) return;
  section->impl = new CriticalSectionImpl;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  if (section && section->impl) static_cast<CriticalSectionImpl*>(section->impl)->mutex.lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (section && section->impl) static_cast<CriticalSectionImpl*>(section->impl)->mutex.unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (!section) return;
  if (!section->impl) {
    countOverRelease();
    return;
  }
  delete static_cast<CriticalSectionImpl*>(section->impl);
  section->impl = nullptr;
}

uintptr_t _beginthread(void (*startAddress)(void*), unsigned, void* argList) {
  if (!startAddress) return static_cast<uintptr_t>(-1);
  static std::atomic<uintptr_t> counter{1};
  try {
    std::thread t(startAddress, argList);
    t.detach();
  } catch (const std::system_error&) {
    return static_cast<uintptr_t>(-1);
  }
  return counter.fetch_add(1);
}
