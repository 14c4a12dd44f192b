// Frame hand-off: the grabber callback on the streaming thread and the
// application's isFrameNew and GetPixels.
#include <cstring>

#include "internal.h"

// ---- streaming thread ----

STDMETHODIMP SampleGrabberCallback::SampleCB(double, IMediaSample* sample) {
  // A frame that has not been taken yet: drop this sample.
  if (WaitForSingleObject(frameEvent, 0) == WAIT_OBJECT_0) return S_OK;

  BYTE* data = nullptr;
  if (!sample || sample->GetPointer(&data) != S_OK) return S_OK;
  sampleData = data;
  sampleLength = sample->GetActualDataLength();

  if (bufferAllocated && frameBytes > 0 && sampleLength == frameBytes) {
    EnterCriticalSection(&frameLock);
    std::memcpy(frameBuffer, sampleData, static_cast<size_t>(sampleLength));
    hasNewFrame = true;
    LeaveCriticalSection(&frameLock);
    SetEvent(frameEvent);
  } else {
    printf("ERROR: SampleCB() - buffer sizes do not match\n");
  }
  sampleData = nullptr;
  return S_OK;
}

// ---- application thread ----

bool lumaGrab::isFrameNew(int deviceNumber) {
  if (!isDeviceSetup(deviceNumber)) return false;
  if (!useCallback) return true;
  SampleGrabberCallback* callback = devices[deviceNumber]->pCallback;
  if (!callback) return false;
  EnterCriticalSection(&callback->frameLock);
  bool fresh = callback->hasNewFrame;
  LeaveCriticalSection(&callback->frameLock);
  return fresh;
}

bool lumaGrab::GetPixels(int deviceNumber, unsigned char* dst, bool swapRedBlue, bool flipVertical) {
  if (!isDeviceSetup(deviceNumber)) return false;
  captureDevice* device = devices[deviceNumber];

  if (useCallback) {
    SampleGrabberCallback* callback = device->pCallback;
    if (!callback) return false;
    if (WaitForSingleObject(callback->frameEvent, 1000) != WAIT_OBJECT_0) return false;
    // A frame is only ever accepted into a buffer of exactly videoSize bytes.
    if (!dst || !device->sizeSet || callback->frameBytes != device->videoSize) return false;
    EnterCriticalSection(&callback->frameLock);
    processPixels(callback->frameBuffer, dst, device->width, device->height, swapRedBlue, flipVertical);
    callback->hasNewFrame = false;
    LeaveCriticalSection(&callback->frameLock);
    ResetEvent(callback->frameEvent);
    return true;
  }

  if (!device->sizeSet || !device->pGrabber) {
    LG_LOG("ERROR: GetPixels() - Unable to grab frame for device %i\n", deviceNumber);
    return false;
  }
  LONG bytes = device->videoSize;
  HRESULT hr = device->pGrabber->GetCurrentBuffer(&bytes, reinterpret_cast<LONG*>(device->grabBuffer));
  if (hr != S_OK) {
    LG_LOG("ERROR: GetPixels() - Unable to grab frame for device %i\n", deviceNumber);
    return false;
  }
  if (bytes != device->videoSize) {
    LG_LOG("ERROR: GetPixels() - bufferSizes do not match!\n");
    return false;
  }
  if (!dst) return false;
  processPixels(device->grabBuffer, dst, device->width, device->height, swapRedBlue, flipVertical);
  return true;
}

unsigned char* lumaGrab::GetPixels(int deviceNumber, bool swapRedBlue, bool flipVertical) {
  if (deviceNumber < 0 || deviceNumber >= DEVICE_SLOTS) return nullptr;
  captureDevice* device = devices[deviceNumber];
  // Without a settled size there is no buffer: the copy fails with its line
  // and the result is null.
  if (isDeviceSetup(deviceNumber)) GetPixels(deviceNumber, device->pixels, swapRedBlue, flipVertical);
  return device->pixels;
}
