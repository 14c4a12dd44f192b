// The device record, its teardown, and the grabber callback object's
// life cycle (its frame hand-off lives in frames.cpp).
#include "internal.h"

// Stops at capacity - 1 units to leave room for the terminator: capacity 255 copies at most 254.
// Only the low byte reaches narrow, so U+0141 turns into 0x41, the letter A. A null name yields
// empty strings.
void copyDeviceName(const WCHAR* name, WCHAR* wide, char* narrow, int capacity) {
  int i = 0;
  if (name) {
    for (; i < capacity - 1 && name[i] != 0; i++) {
      if (wide) wide[i] = name[i];
      narrow[i] = static_cast<char>(name[i] & 0xFF);
    }
  }
  if (wide) wide[i] = 0;
  narrow[i] = 0;
}

// The format block and the held object go first, since their pointers live inside the structure
// that is freed last.
void deleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  if (type->cbFormat != 0) {
    CoTaskMemFree(type->pbFormat);
    type->cbFormat = 0;
    type->pbFormat = nullptr;
  }
  if (type->pUnk) {
    type->pUnk->Release();
    type->pUnk = nullptr;
  }
  CoTaskMemFree(type);
}

// ---- SampleGrabberCallback ----

SampleGrabberCallback::SampleGrabberCallback() {
  InitializeCriticalSection(&frameLock);
  // Until a buffer is attached and this flag is set, SampleCB copies nothing.
  bufferAllocated = false;
  hasNewFrame = false;
  sampleLength = 0;
  // A manual-reset event, initially unset. Waiting on it doesn't clear it, so SampleCB can poll it
  // with a zero timeout and it stays set until GetPixels resets it after taking the frame.
  frameEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  frameBytes = 0;
  frameBuffer = nullptr;
  sampleData = nullptr;
}

SampleGrabberCallback::~SampleGrabberCallback() {
  sampleData = nullptr;
  DeleteCriticalSection(&frameLock);
  CloseHandle(frameEvent);
  // The flag, not the pointer, decides whether there is a buffer to free.
  if (bufferAllocated) {
    delete[] frameBuffer;
    frameBuffer = nullptr;
  }
}

STDMETHODIMP SampleGrabberCallback::QueryInterface(REFIID, void** ppvObject) {
  *ppvObject = static_cast<void*>(this);
  return S_OK;
}

// The counts are constants: AddRef and Release never destroy the object, and only the owning
// record's delete ends its life.
STDMETHODIMP_(ULONG) SampleGrabberCallback::AddRef() { return 1; }

STDMETHODIMP_(ULONG) SampleGrabberCallback::Release() { return 2; }

STDMETHODIMP SampleGrabberCallback::BufferCB(double, BYTE*, LONG) { return E_NOTIMPL; }

// ---- captureDevice ----

captureDevice::captureDevice() {
  // Teardown may run after a set-up that got only part of the way, so null marks each interface
  // that was never obtained.
  pCaptureGraph = nullptr;
  pGraph = nullptr;
  pControl = nullptr;
  pCaptureSource = nullptr;
  pGrabberFilter = nullptr;
  pRenderer = nullptr;
  pStreamConfig = nullptr;
  pGrabber = nullptr;
  pAmMediaType = nullptr;

  // The callback object exists from construction on, so even a record that was never set up has
  // one to delete.
  pCallback = new SampleGrabberCallback();

  connectionType = PhysConn_Video_Composite;
  connectionCode = CONN_COMPOSITE;

  videoSize = 0;
  width = 0;
  height = 0;
  requestedWidth = 0;
  requestedHeight = 0;
  deviceId = -1;

  sizeRequested = false;
  connectionRequested = false;
  setupDone = false;
  sizeSet = false;
  // While this is false, the destructor takes its short path.
  setupStarted = false;

  for (int i = 0; i < 255; i++) {
    wideDeviceName[i] = 0;
    deviceName[i] = 0;
  }
  pixels = nullptr;
  grabBuffer = nullptr;
}

namespace {

template <class T>
void releaseMember(T*& member, const char* line) {
  // Clearing the member after the release keeps a second call from releasing it twice.
  if (member) {
    LG_LOG("%s", line);
    member->Release();
    member = nullptr;
  }
}

}  // namespace

captureDevice::~captureDevice() {
  // No set-up was begun, so there is no graph to stop or take apart and only the callback object
  // goes.
  if (!setupStarted) {
    if (pCallback) {
      pCallback->Release();
      delete pCallback;
      pCallback = nullptr;
    }
    return;
  }

  // A settings window still open on this device keeps its own filter
  // reference; from now on it no longer touches this record.
  detachSettingsWindows(this);

  LG_LOG("\nSETUP: Disconnecting device %i\n", deviceId);

  if (pCallback && pGrabber) {
    pGrabber->SetCallback(nullptr, 1);
    LG_LOG("SETUP: freeing Grabber Callback\n");
  }

  // The callback object is destroyed only once the graph has been stopped:
  // a delivery that was already under way when the callback was detached
  // may still be inside it until then.
  SampleGrabberCallback* retiredCallback = nullptr;
  if (pCallback) {
    pCallback->Release();
    // The two pixel buffers belong to a settled frame size, hence the check.
    if (sizeSet) {
      delete[] pixels;
      delete[] grabBuffer;
      pixels = nullptr;
      grabBuffer = nullptr;
    }
    retiredCallback = pCallback;
    pCallback = nullptr;
  }

  if (pControl) {
    HRESULT hr = pControl->Pause();
    if (FAILED(hr)) LG_LOG("ERROR - Could not pause pControl\n");
    hr = pControl->Stop();
    if (FAILED(hr)) LG_LOG("ERROR - Could not stop pControl\n");
  }
  delete retiredCallback;

  // This walk calls into pGraph, so it has to come before the graph is released below.
  if (pCaptureSource) disconnectDownstream(pCaptureSource);

  releaseMember(pRenderer, "SETUP: freeing Renderer \n");
  releaseMember(pCaptureSource, "SETUP: freeing Capture Source \n");
  releaseMember(pGrabberFilter, "SETUP: freeing Grabber Filter  \n");
  releaseMember(pGrabber, "SETUP: freeing Grabber  \n");
  releaseMember(pControl, "SETUP: freeing Control   \n");
  releaseMember(pStreamConfig, "SETUP: freeing Stream  \n");

  // This is a task-memory structure, not an interface, so it needs its own deletion instead of
  // Release.
  if (pAmMediaType) {
    LG_LOG("SETUP: freeing Media Type  \n");
    deleteMediaType(pAmMediaType);
    pAmMediaType = nullptr;
  }

  if (pGraph) removeAllFilters();

  releaseMember(pCaptureGraph, "SETUP: freeing Capture Graph \n");
  releaseMember(pGraph, "SETUP: freeing Main Graph \n");

  LG_LOG("SETUP: Device %i disconnected and freed\n\n", deviceId);
}

// Takes apart everything fed by this filter, deepest first. For source, grabber, renderer, the
// call on the source recurses into the grabber, which recurses into the renderer; the renderer is
// removed first, then the grabber. The starting filter itself stays in the graph.
void captureDevice::disconnectDownstream(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  HRESULT hr = filter->EnumPins(&pins);
  if (hr != S_OK) {
    if (pins) pins->Release();
    return;
  }
  pins->Reset();

  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    hr = pins->Next(1, &pin, &fetched);
    if (hr != S_OK) break;
    if (pin) {
      IPin* peer = nullptr;
      pin->ConnectedTo(&peer);
      if (peer) {
        PIN_INFO info;
        std::memset(&info, 0, sizeof(info));
        hr = peer->QueryPinInfo(&info);
        if (hr == S_OK) {
          // Only a peer that is an input pin lies downstream. Without this test the recursion
          // would follow the grabber's input back to the source and never end.
          if (info.dir == PINDIR_INPUT && info.pFilter) {
            disconnectDownstream(info.pFilter);
            pGraph->Disconnect(peer);
            pGraph->Disconnect(pin);
            pGraph->RemoveFilter(info.pFilter);
          }
          // QueryPinInfo adds a reference to the filter it reports, so it is released whichever
          // way the pin points.
          if (info.pFilter) info.pFilter->Release();
        }
        peer->Release();
      }
      pin->Release();
    }
    if (hr != S_OK) break;
  }
  pins->Release();
}

void captureDevice::removeAllFilters() {
  // Removing a filter makes an open enumerator stale, so each round creates a new one and takes
  // the first filter left.
  for (;;) {
    IEnumFilters* filters = nullptr;
    HRESULT hr = pGraph->EnumFilters(&filters);
    if (FAILED(hr) || !filters) {
      LG_LOG("SETUP: pGraph->EnumFilters() failed. \n");
      return;
    }
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    if (filters->Next(1, &filter, &fetched) != S_OK || !filter) {
      if (filter) filter->Release();
      filters->Release();
      return;
    }

    FILTER_INFO info;
    std::memset(&info, 0, sizeof(info));
    filter->QueryFilterInfo(&info);
    // QueryFilterInfo adds a reference to the graph. The cleared structure keeps this pointer null
    // if the query failed.
    if (info.pGraph) info.pGraph->Release();

    char name[255];
    std::memset(name, 0, sizeof(name));
    // achName holds 128 units; ending the last one by force bounds the copy below.
    info.achName[127] = 0;
    copyDeviceName(info.achName, nullptr, name, 128);

    LG_LOG("SETUP: removing filter %s...\n", name);
    hr = pGraph->RemoveFilter(filter);
    // Without leaving here, the next round would meet the same first filter again and loop
    // forever.
    if (FAILED(hr)) {
      LG_LOG("SETUP: pGraph->RemoveFilter() failed. \n");
      filter->Release();
      filters->Release();
      return;
    }
    LG_LOG("SETUP: filter removed %s  \n", name);
    filter->Release();
    filters->Release();
    if (hr != S_OK) return;
  }
}
