// The capture library's own header: the media framework it runs on, the
// device record, the grabber callback object and shared helpers.
#ifndef LUMAGRAB_INTERNAL_H
#define LUMAGRAB_INTERNAL_H

#include "lumagrab.h"

#ifdef _WIN32
#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <dshow.h>
#include <process.h>
#include <qedit.h>
// The framework's libraries define these classes, but no header declares them.
EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;
#define LG_WIDE(text) L##text
#else
#include <mediafw/dshow.h>
#define LG_WIDE(text) u##text
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>

// Library lines that only print while lumaGrab::verbose is set.
#define LG_LOG(...)                            \
  do {                                         \
    if (lumaGrab::verbose) printf(__VA_ARGS__); \
  } while (0)

// Copies a UTF-16 name: every code unit into wide (when given) and its low
// byte into narrow, at most capacity - 1 units, both terminated.
void copyDeviceName(const WCHAR* name, WCHAR* wide, char* narrow, int capacity);

// The framework's deletion of a media type it handed out in task memory:
// format block, held object, structure.
void deleteMediaType(AM_MEDIA_TYPE* type);

// The device's frame hand-off object. It is not reference-counted: the
// device record owns it and destroys it in its teardown.
class SampleGrabberCallback : public ISampleGrabberCB {
 public:
  SampleGrabberCallback();
  virtual ~SampleGrabberCallback();
  SampleGrabberCallback(const SampleGrabberCallback&) = delete;
  SampleGrabberCallback& operator=(const SampleGrabberCallback&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

  long sampleLength;
  long frameBytes;
  bool hasNewFrame;
  bool bufferAllocated;
  unsigned char* frameBuffer;
  unsigned char* sampleData;
  CRITICAL_SECTION frameLock;
  HANDLE frameEvent;
};

// Everything that belongs to one device slot.
class captureDevice {
 public:
  captureDevice();
  ~captureDevice();
  captureDevice(const captureDevice&) = delete;
  captureDevice& operator=(const captureDevice&) = delete;

  void disconnectDownstream(IBaseFilter* filter);
  void removeAllFilters();

  int videoSize;
  int width;
  int height;
  int requestedWidth;
  int requestedHeight;
  ICaptureGraphBuilder2* pCaptureGraph;
  IGraphBuilder* pGraph;
  IMediaControl* pControl;
  IBaseFilter* pCaptureSource;
  IBaseFilter* pGrabberFilter;
  IBaseFilter* pRenderer;
  IAMStreamConfig* pStreamConfig;
  ISampleGrabber* pGrabber;
  AM_MEDIA_TYPE* pAmMediaType;
  SampleGrabberCallback* pCallback;
  bool sizeRequested;
  bool connectionRequested;
  bool setupDone;
  bool sizeSet;
  bool setupStarted;
  int connectionType;
  int connectionCode;
  int deviceId;
  char deviceName[255];
  WCHAR wideDeviceName[255];
  unsigned char* pixels;
  unsigned char* grabBuffer;
};

// What format negotiation needs from the set-up sequence.
struct formatContext {
  int defaultWidth;
  int defaultHeight;
  AM_MEDIA_TYPE* saved;  // the pin's format before negotiation; may be null
};

// The connection-code table: code -> physical connector type.
int connectionTypeForCode(int code);
// The suffix printed after "SETUP: Found Physical Interface" for a type, or "".
const char* connectionSuffix(long physicalType);

// Settings windows that are open; teardown detaches a record from them.
void detachSettingsWindows(captureDevice* record);

#endif
