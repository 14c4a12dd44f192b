// Frame hand-off: the grabber callback on the streaming thread, the
// application's isFrameNew and GetPixels, and the pixel conversion.
#include <cstdint>
#include <cstring>

#include "internal.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define LG_HAVE_SSSE3_PATH 1
#endif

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
  if (!device->sizeSet) return nullptr;
  if (isDeviceSetup(deviceNumber)) GetPixels(deviceNumber, device->pixels, swapRedBlue, flipVertical);
  return device->pixels;
}

// ---- pixel conversion ----

namespace {

void swapPixelsScalar(const unsigned char* src, unsigned char* dst, size_t count) {
  for (size_t i = 0; i < count; i++) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    src += 3;
    dst += 3;
  }
}

#ifdef LG_HAVE_SSSE3_PATH
// Five pixels per 16-byte shuffle. Each step writes one byte past its five
// pixels; the next step (or the scalar tail) overwrites it, and the loop
// stops while at least six pixels remain so no access leaves the buffers.
__attribute__((target("ssse3"))) void swapPixelsSSSE3(const unsigned char* src, unsigned char* dst, size_t count) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 11 <= count; i += 10) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(a, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 15), _mm_shuffle_epi8(b, order));
  }
  for (; i + 6 <= count; i += 5) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(a, order));
  }
  swapPixelsScalar(src + 3 * i, dst + 3 * i, count - i);
}

bool haveSSSE3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Swaps bytes 0 and 2 of each of count pixels.
void swapPixels(const unsigned char* src, unsigned char* dst, size_t count) {
#ifdef LG_HAVE_SSSE3_PATH
  if (haveSSSE3()) {
    swapPixelsSSSE3(src, dst, count);
    return;
  }
#endif
  swapPixelsScalar(src, dst, count);
}

}  // namespace

void lumaGrab::processPixels(const unsigned char* src, unsigned char* dst, int width, int height, bool swapRedBlue,
                             bool flipVertical) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const size_t row = static_cast<size_t>(width) * 3;
  const size_t total = row * static_cast<size_t>(height);

  if (!swapRedBlue && !flipVertical) {
    std::memcpy(dst, src, total);
  } else if (!swapRedBlue) {
    for (int y = 0; y < height; y++) std::memcpy(dst + row * y, src + row * (height - 1 - y), row);
  } else if (!flipVertical) {
    // Rows are packed, so the whole frame is one run of pixels.
    swapPixels(src, dst, static_cast<size_t>(width) * static_cast<size_t>(height));
  } else {
    for (int y = 0; y < height; y++)
      swapPixels(src + row * (height - 1 - y), dst + row * y, static_cast<size_t>(width));
  }
}
