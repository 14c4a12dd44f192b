// Device settings windows: the driver's property pages in the framework's
// modal property frame, each on a thread of its own so that capture goes on.
//
// A window may outlive its device record: the device can be stopped or
// restarted, or the library object destroyed, while the person still has
// the window open. So each window keeps its own reference on the filter it
// shows, and the record it was opened for is looked up through a registry
// that teardown clears: after that the window's thread never touches the
// record again, and every filter reference is released exactly once.
#include <atomic>
#include <vector>

#include "internal.h"

namespace {

struct settingsWindow {
  IBaseFilter* filter;     // the window's own reference
  captureDevice* record;   // null once the record has been torn down
};

// A small lock that needs no construction or destruction, so a window's
// thread may still take it while the process exits.
std::atomic_flag windowsBusy = ATOMIC_FLAG_INIT;

struct windowsGuard {
  windowsGuard() {
    while (windowsBusy.test_and_set(std::memory_order_acquire)) Sleep(0);
  }
  ~windowsGuard() { windowsBusy.clear(std::memory_order_release); }
  windowsGuard(const windowsGuard&) = delete;
  windowsGuard& operator=(const windowsGuard&) = delete;
};

std::vector<settingsWindow*>& openWindows() {
  static std::vector<settingsWindow*>* windows = new std::vector<settingsWindow*>;
  return *windows;
}

bool windowOpenFor(captureDevice* record) {
  for (settingsWindow* w : openWindows())
    if (w->record == record) return true;
  return false;
}

HRESULT showFilterPropertyPages(IBaseFilter* filter) {
  ISpecifyPropertyPages* pages = nullptr;
  HRESULT hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages));
  if (FAILED(hr) || !pages) return FAILED(hr) ? hr : E_NOINTERFACE;

  FILTER_INFO info;
  std::memset(&info, 0, sizeof(info));
  HRESULT result = filter->QueryFilterInfo(&info);
  info.achName[127] = 0;

  IUnknown* unknown = nullptr;
  filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));

  CAUUID caGUID;
  std::memset(&caGUID, 0, sizeof(caGUID));
  if (FAILED(pages->GetPages(&caGUID))) std::memset(&caGUID, 0, sizeof(caGUID));
  pages->Release();

  if (unknown && caGUID.cElems > 0 && caGUID.pElems)
    OleCreatePropertyFrame(nullptr, 0, 0, info.achName, 1, &unknown, caGUID.cElems, caGUID.pElems, 0, 0, nullptr);

  if (unknown) unknown->Release();
  if (info.pGraph) info.pGraph->Release();
  if (caGUID.pElems) CoTaskMemFree(caGUID.pElems);
  return result;
}

}  // namespace

void detachSettingsWindows(captureDevice* record) {
  windowsGuard guard;
  for (settingsWindow* w : openWindows())
    if (w->record == record) w->record = nullptr;
}

void lumaGrab::showSettingsWindow(int deviceNumber) {
  if (!isDeviceSetup(deviceNumber)) return;
  captureDevice* record = devices[deviceNumber];

  windowsGuard guard;
  // One window per device: a second would share the record's one filter
  // reference.
  if (record->pCaptureSource || windowOpenFor(record)) return;

  HRESULT hr = getDevice(&record->pCaptureSource, deviceNumber, record->wideDeviceName, record->deviceName);
  if (hr != S_OK || !record->pCaptureSource) {
    if (record->pCaptureSource) {
      record->pCaptureSource->Release();
      record->pCaptureSource = nullptr;
    }
    return;
  }

  settingsWindow* window = new settingsWindow{record->pCaptureSource, record};
  window->filter->AddRef();
  openWindows().push_back(window);
  if (_beginthread(settingsThread, 0, window) == static_cast<uintptr_t>(-1)) {
    openWindows().pop_back();
    window->filter->Release();
    record->pCaptureSource->Release();
    record->pCaptureSource = nullptr;
    delete window;
  }
}

void lumaGrab::settingsThread(void* slot) {
  settingsWindow* window = static_cast<settingsWindow*>(slot);
  showFilterPropertyPages(window->filter);

  {
    windowsGuard guard;
    captureDevice* record = window->record;
    if (record && record->pCaptureSource == window->filter) {
      record->pCaptureSource->Release();
      record->pCaptureSource = nullptr;
    }
    std::vector<settingsWindow*>& windows = openWindows();
    for (size_t i = 0; i < windows.size(); i++) {
      if (windows[i] == window) {
        windows.erase(windows.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  window->filter->Release();
  delete window;
}
