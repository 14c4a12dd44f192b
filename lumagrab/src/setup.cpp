// Device set-up: the entry operations and the capture graph of one device
// (source -> [converter] -> sample grabber (RGB24 only) -> null renderer).
#include <climits>
#include <cstdint>

#include "internal.h"

namespace {

// How long direct-grab mode waits for the first frame of a graph whose
// start was still under way: polls of 10 ms.
const int FIRST_FRAME_POLLS = 300;

// The largest frame the library allocates buffers for: the byte count of an
// RGB frame must fit an int.
bool usableFrameSize(int w, int h) {
  if (w <= 0 || h <= 0) return false;
  // Widening w first keeps the product out of int: 640 by 480 gives 921600 and passes, while 32768
  // by 32768 gives 3221225472 and is refused instead of wrapping.
  return static_cast<int64_t>(w) * h * 3 <= INT_MAX;
}

}  // namespace

bool lumaGrab::setupDevice(int deviceNumber, int w, int h, int connection) {
  if (deviceNumber < 0 || deviceNumber >= DEVICE_SLOTS) return false;
  // Tested before setSize and setConnection, so a refused call leaves the running device's
  // recorded request untouched.
  if (devices[deviceNumber]->setupDone) return false;
  setSize(deviceNumber, w, h);
  setConnection(deviceNumber, connection);
  return setupCore(deviceNumber);
}

// Only records the request. The values are not checked here; negotiateFormat later replaces a side
// below 1 or above its limit with the device's default size.
void lumaGrab::setSize(int deviceNumber, int w, int h) {
  if (deviceNumber < 0 || deviceNumber >= DEVICE_SLOTS) return;
  captureDevice* device = devices[deviceNumber];
  device->requestedWidth = w;
  device->requestedHeight = h;
  device->sizeRequested = true;
}

void lumaGrab::setConnection(int deviceNumber, int code) {
  if (deviceNumber < 0 || deviceNumber >= DEVICE_SLOTS) return;
  int type = connectionTypeForCode(code);
  // An unknown code leaves connectionRequested as it was, so on a fresh record set-up goes on
  // without crossbar routing.
  if (type < 0) return;
  captureDevice* device = devices[deviceNumber];
  device->connectionType = type;
  device->connectionCode = code;
  device->connectionRequested = true;
}

bool lumaGrab::setupCore(int deviceNumber) {
  // Recounted on each set-up, and isDeviceSetup compares against the result. With 2 devices the
  // highest usable number is 1.
  devicesFound = countDevices();
  if (deviceNumber > devicesFound - 1) {
    LG_LOG("SETUP: device[%i] not found - you have %i devices available\n", deviceNumber, devicesFound);
    LG_LOG("SETUP: this means that the last device you can use is device[%i] \n", devicesFound - 1);
    return false;
  }
  // Compares with S_OK rather than using SUCCEEDED, because buildGraph can report a failed set-up
  // as S_FALSE.
  return buildGraph(deviceNumber, devices[deviceNumber]) == S_OK;
}

bool lumaGrab::restartDevice(int deviceNumber) {
  if (!isDeviceSetup(deviceNumber)) return false;
  captureDevice* device = devices[deviceNumber];
  // These are copied out first because stopDevice deletes the record that device points to.
  int code = device->connectionCode;
  int w = device->width;
  int h = device->height;
  stopDevice(deviceNumber);
  // The size passed on is the one settled last time, which may differ from the size first
  // requested.
  return setupDevice(deviceNumber, w, h, code);
}

// Meant to run once per record, since it overwrites pixels and grabBuffer without freeing earlier
// ones. Each path through negotiateFormat calls it once.
void lumaGrab::settleFrameSize(captureDevice* device, int w, int h) {
  if (!usableFrameSize(w, h)) {
    // A size no frame buffer can hold: the device runs without buffers and
    // the frame hand-off refuses every frame.
    LG_LOG("ERROR: frame size %i by %i is not usable - no frame buffers allocated\n", w, h);
    // sizeSet is not set on this path, which also makes buildGraph skip its wait for a first
    // frame.
    return;
  }
  device->width = w;
  device->height = h;
  // Cannot overflow after the check above; 640 by 480 gives 921600 bytes.
  device->videoSize = w * h * 3;
  device->sizeSet = true;
  device->pixels = new unsigned char[device->videoSize];
  device->grabBuffer = new unsigned char[device->videoSize];
  std::memset(device->pixels, 0, device->videoSize);

  SampleGrabberCallback* callback = device->pCallback;
  // The callback owns a separate buffer of the same size, and bufferAllocated keeps it from being
  // allocated twice.
  if (callback && !callback->bufferAllocated) {
    callback->frameBytes = device->videoSize;
    callback->frameBuffer = new unsigned char[callback->frameBytes];
    callback->bufferAllocated = true;
    callback->hasNewFrame = false;
    callback->sampleLength = 0;
  }
}

HRESULT lumaGrab::buildGraph(int deviceNumber, captureDevice* device) {
  device->deviceId = deviceNumber;
  device->setupStarted = true;
  // captureMode belongs to the library object, not the device, so it is reset here; otherwise a
  // preview choice made for an earlier device would carry over.
  captureMode = PIN_CATEGORY_CAPTURE;
  // Freezes the hand-off mode, since the steps below read useCallback several times and must
  // agree.
  callbackModeSet = 1;

  // A failed step prints its message, resets the slot (which frees every
  // object made so far) and returns the step's result.
  auto fail = [&](HRESULT result, const char* message) {
    LG_LOG("%s", message);
    // This deletes the record, so device is dangling afterwards and a caller of fail must return
    // at once.
    stopDevice(deviceNumber);
    return result;
  };

  LG_LOG("SETUP: Setting up device %i\n", deviceNumber);

  HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void**>(&device->pCaptureGraph));
  // A success code with a null pointer is turned into E_POINTER, so it cannot pass for S_OK. The
  // later creation steps do the same.
  if (FAILED(hr) || !device->pCaptureGraph) {
    device->pCaptureGraph = nullptr;
    LG_LOG("ERROR - Could not create the Filter Graph Manager\n");
    return FAILED(hr) ? hr : E_POINTER;
  }

  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&device->pGraph));
  if (FAILED(hr) || !device->pGraph)
    return fail(FAILED(hr) ? hr : E_POINTER, "ERROR - Could not add the graph builder!\n");

  // The builder must know the graph before it can search for pins or render a stream in it.
  hr = device->pCaptureGraph->SetFiltergraph(device->pGraph);
  if (FAILED(hr)) return fail(hr, "ERROR - Could not set filtergraph\n");

  hr = device->pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&device->pControl));
  if (FAILED(hr) || !device->pControl)
    return fail(FAILED(hr) ? hr : E_POINTER, "ERROR - Could not create the Media Control object\n");

  // Also supplies the device names; the wide one becomes the filter's name in the graph.
  hr = getDevice(&device->pCaptureSource, deviceNumber, device->wideDeviceName, device->deviceName);
  if (FAILED(hr) || !device->pCaptureSource)
    return fail(FAILED(hr) ? hr : E_POINTER, "ERROR - Could not find specified video device\n");

  LG_LOG("SETUP: %s\n", device->deviceName);
  device->pGraph->AddFilter(device->pCaptureSource, device->wideDeviceName);

  IAMStreamConfig* probe = nullptr;
  hr = device->pCaptureGraph->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device->pCaptureSource,
                                            IID_IAMStreamConfig, reinterpret_cast<void**>(&probe));
  // The probe only shows whether a preview pin can be configured. It is released below, and the
  // interface actually used is fetched again once captureMode is final.
  if (SUCCEEDED(hr) && probe) {
    captureMode = PIN_CATEGORY_PREVIEW;
  } else {
    LG_LOG("SETUP: Couldn't find preview pin using SmartTee\n");
  }
  if (probe) probe->Release();

  if (device->connectionRequested) {
    LG_LOG("SETUP: Checking crossbar\n");
    routeCrossbar(&device->pCaptureGraph, &device->pCaptureSource, device->connectionType, captureMode);
  }

  hr = device->pCaptureGraph->FindInterface(&captureMode, &MEDIATYPE_Video, device->pCaptureSource,
                                            IID_IAMStreamConfig, reinterpret_cast<void**>(&device->pStreamConfig));
  if (FAILED(hr)) return fail(hr, "ERROR: Couldn't config the stream!\n");

  // A driver may report success without handing out the interface; such a
  // pin cannot be configured and the set-up ends below as a busy device.
  if (device->pStreamConfig) {
    hr = device->pStreamConfig->GetFormat(&device->pAmMediaType);
    if (FAILED(hr)) return fail(hr, "ERROR: Couldn't getFormat for pAmMediaType!\n");
  } else {
    // S_FALSE is not a failure code, yet it differs from S_OK, so the test below takes the error
    // branch and set-up ends at the later pStreamConfig check.
    hr = S_FALSE;
  }

  // The format block must be large enough for a whole VIDEOINFOHEADER before it is cast to one. If
  // it is not, set-up continues with no size settled and no buffers.
  if (hr != S_OK || !device->pAmMediaType || !device->pAmMediaType->pbFormat ||
      device->pAmMediaType->cbFormat < sizeof(VIDEOINFOHEADER)) {
    LG_LOG("ERROR: Problem setting video size\n");
  } else {
    const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(device->pAmMediaType->pbFormat);
    int defaultWidth = info->bmiHeader.biWidth;
    int defaultHeight = info->bmiHeader.biHeight;
    if (!device->sizeRequested) LG_LOG("SETUP: Default Format is set to %i by %i \n", defaultWidth, defaultHeight);
    printf("EXTRA DEBUG: currentSize is %i by %i\n", defaultWidth, defaultHeight);

    formatContext context = {defaultWidth, defaultHeight, nullptr};
    // A second, separate copy of the format: negotiateFormat edits pAmMediaType in place and needs
    // this one to put the device back if no subtype is accepted. It is freed below.
    device->pStreamConfig->GetFormat(&context.saved);

    if (device->sizeRequested) {
      negotiateFormat(device, context);
    } else {
      settleFrameSize(device, defaultWidth, defaultHeight);
    }
    if (context.saved) deleteMediaType(context.saved);
  }

  hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&device->pGrabberFilter));
  if (FAILED(hr) || !device->pGrabberFilter)
    return fail(FAILED(hr) ? hr : E_POINTER, "Could not Create Sample Grabber - CoCreateInstance()\n");

  hr = device->pGraph->AddFilter(device->pGrabberFilter, LG_WIDE("Sample Grabber"));
  if (FAILED(hr)) return fail(hr, "Could not add Sample Grabber - AddFilter()\n");

  hr = device->pGrabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&device->pGrabber));
  if (FAILED(hr) || !device->pGrabber)
    return fail(FAILED(hr) ? hr : E_POINTER, "ERROR: Could not query SampleGrabber\n");

  device->pGrabber->SetOneShot(FALSE);
  // GetCurrentBuffer works only when the grabber buffers samples, so buffering is on just for
  // direct-grab mode.
  device->pGrabber->SetBufferSamples(useCallback ? FALSE : TRUE);

  if (useCallback) {
    // The 0 selects the callback's SampleCB method rather than BufferCB.
    hr = device->pGrabber->SetCallback(device->pCallback, 0);
    if (FAILED(hr)) return fail(hr, "ERROR: problem setting callback\n");
    LG_LOG("SETUP: Capture callback set\n");
  }

  // Fields left zero are unspecified. Asking for RGB24 before the pins are connected is what makes
  // RenderStream insert a converter when the source delivers another format.
  AM_MEDIA_TYPE grabberType;
  std::memset(&grabberType, 0, sizeof(grabberType));
  grabberType.majortype = MEDIATYPE_Video;
  grabberType.subtype = MEDIASUBTYPE_RGB24;
  grabberType.formattype = FORMAT_VideoInfo;
  device->pGrabber->SetMediaType(&grabberType);

  if (!device->pStreamConfig) return fail(S_FALSE, "ERROR: connecting device - prehaps it is already being used?\n");
  device->pStreamConfig->Release();
  device->pStreamConfig = nullptr;

  hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&device->pRenderer));
  if (FAILED(hr) || !device->pRenderer)
    return fail(FAILED(hr) ? hr : E_POINTER, "ERROR: Could not create filter - NullRenderer\n");

  hr = device->pGraph->AddFilter(device->pRenderer, LG_WIDE("NullRenderer"));
  if (FAILED(hr)) return fail(hr, "ERROR: Could not add filter - NullRenderer\n");

  hr = device->pCaptureGraph->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device->pCaptureSource,
                                           device->pGrabberFilter, device->pRenderer);
  if (FAILED(hr)) return fail(hr, "ERROR: Could not connect pins - RenderStream()\n");

  hr = device->pControl->Run();
  // Run may return S_FALSE while the graph is still starting. That passes here and is handled by
  // the wait below.
  if (FAILED(hr)) return fail(hr, "ERROR: Could not start graph\n");

  if (!useCallback && hr != S_OK) {
    // The graph is still on its way to running: wait for a first frame the
    // grabber can hand over, for a bounded time.
    bool gotFrame = false;
    // Without a settled size there is no grabBuffer to receive a frame.
    if (device->sizeSet) {
      for (int poll = 0; poll < FIRST_FRAME_POLLS && !gotFrame; poll++) {
        // Set again for each poll because GetCurrentBuffer writes the sample's size back into it.
        // At 10 ms a poll, 300 polls wait about 3000 ms, and running out of them does not fail the
        // set-up.
        LONG bytes = device->videoSize;
        gotFrame = device->pGrabber->GetCurrentBuffer(&bytes, reinterpret_cast<LONG*>(device->grabBuffer)) == S_OK;
        Sleep(10);
      }
    }
    if (!gotFrame)
      LG_LOG("SETUP: No frame from device %i after %i ms - it may still start delivering\n", deviceNumber,
             FIRST_FRAME_POLLS * 10);
  }

  LG_LOG("SETUP: Device is setup and ready to capture.\n\n");
  // Set only once the graph has been started, because isDeviceSetup, and through it the size
  // queries, restartDevice and showSettingsWindow, rely on it.
  device->setupDone = true;

  // The graph keeps its own references to the filters added to it, so these can go. pCaptureSource
  // must also end up null, because showSettingsWindow takes a non-null value to mean that a window
  // is already open.
  device->pCaptureSource->Release();
  device->pCaptureSource = nullptr;
  device->pGrabberFilter->Release();
  device->pGrabberFilter = nullptr;
  device->pRenderer->Release();
  device->pRenderer = nullptr;
  // Returns S_OK rather than hr, which may still hold S_FALSE from Run and would make setupCore
  // report failure.
  return S_OK;
}
