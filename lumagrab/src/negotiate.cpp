// Format negotiation: find the requested frame size (or the closest one)
// among the pin's capabilities, then offer it in each subtype of the
// preference table until the pin accepts one. This file is compiled twice:
// with LUMAGRAB_RGB24_RULE set, an exact match on an RGB24 capability does
// not end the capability search.
#include <cstdint>
#include <cstdlib>

#include "internal.h"

#ifndef LUMAGRAB_RGB24_RULE
#define LUMAGRAB_RGB24_RULE 1
#endif

namespace {

const char* const subtypeNames[18] = {"YUY2", "YVYU",  "YUYV",  "IYUV",   "UYVY",   "YV12",
                                      "YVU9", "Y411",  "Y41P",  "Y211",   "AYUV",   "RGB24",
                                      "RGB32", "RGB555", "RGB565", "Y800", "Y8", "GREY"};
const int RGB24_INDEX = 11;

// The largest frame side the library negotiates; larger requests can never
// be allocated as frame buffers anyway.
const int MAX_REQUEST_SIDE = 16384;

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Walks one dimension of a capability's grid (min, min + step, ... <= max)
// for the value closest to target, printing what it finds. The walk stops
// as soon as no later grid value can be closer, and skips ahead over values
// that cannot be closer, so it ends quickly whatever the range.
void searchDimension(int64_t minimum, int64_t maximum, int64_t step, int64_t target, int64_t& closest, bool& exact,
                     const char* exactLine, const char* closerLine) {
  int64_t x = minimum;
  while (x <= maximum) {
    int64_t d = distance(target, x);
    if (x == target) {
      exact = true;
      closest = x;
      printf(exactLine, static_cast<int>(x));
      return;  // nothing later is as close
    }
    if (d < distance(target, closest)) {
      closest = x;
      printf(closerLine, static_cast<int>(x));
    } else if (x > target) {
      return;  // later values are farther still
    } else {
      // Below the target and not closer yet: jump to the first grid value
      // that is closer than the current closest one.
      int64_t bound = target - distance(target, closest);  // closer values lie above bound
      int64_t k = (bound - x) / step + 1;
      x += k * step;
      continue;
    }
    x += step;
  }
}

}  // namespace

void lumaGrab::negotiateFormat(captureDevice* device, formatContext& context) {
  IAMStreamConfig* config = device->pStreamConfig;
  int tryWidth = device->requestedWidth;
  int tryHeight = device->requestedHeight;

  if (tryWidth < 1 || tryHeight < 1 || tryWidth > MAX_REQUEST_SIDE || tryHeight > MAX_REQUEST_SIDE) {
    LG_LOG("SETUP: requested size %i by %i is not usable - using the default size %i by %i\n", tryWidth, tryHeight,
           context.defaultWidth, context.defaultHeight);
    settleFrameSize(device, context.defaultWidth, context.defaultHeight);
    return;
  }

  // ---- capability search ----
  int64_t bestWidth = 9999999, bestHeight = 9999999;
  bool noExactMatch = true;
  bool anyExamined = false;
  int count = 0, recordSize = 0;
  config->GetNumberOfCapabilities(&count, &recordSize);

  if (recordSize == static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)) && count > 0) {
    for (int i = 0; i < count; i++) {
      AM_MEDIA_TYPE* capType = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps;
      std::memset(&caps, 0, sizeof(caps));
      HRESULT hr = config->GetStreamCaps(i, &capType, reinterpret_cast<BYTE*>(&caps));
      if (FAILED(hr) || !capType) {
        if (capType) deleteMediaType(capType);
        continue;
      }

      int subtypeIndex = -1;
      for (int k = 0; k < 18; k++) {
        if (IsEqualGUID(capType->subtype, mediaSubtypes[k])) {
          subtypeIndex = k;
          break;
        }
      }
      if (subtypeIndex == RGB24_INDEX) {
        LG_LOG("\n\n--RGB24 no conversion needed.\n");
      } else {
        LG_LOG("\n\n--%s \n", subtypeIndex >= 0 ? subtypeNames[subtypeIndex] : "OTHER");
      }

      int64_t stepX = caps.OutputGranularityX;
      int64_t stepY = caps.OutputGranularityY;
      int64_t closestWidth = 999999, closestHeight = 999999;
      if (stepX < 1 || stepY < 1) {
        deleteMediaType(capType);
        continue;
      }
      anyExamined = true;
      bool exactWidth = false, exactHeight = false, stop = false;

      searchDimension(caps.MinOutputSize.cx, caps.MaxOutputSize.cx, stepX, tryWidth, closestWidth, exactWidth,
                      "found exact x %i\n", "closest width is %i \n");
      searchDimension(caps.MinOutputSize.cy, caps.MaxOutputSize.cy, stepY, tryHeight, closestHeight, exactHeight,
                      "found exact y %i\n", "closest height is %i \n");

      if (exactWidth && exactHeight) {
        noExactMatch = false;
        stop = true;
        printf("found exact match!!\n");
#if LUMAGRAB_RGB24_RULE
        if (IsEqualGUID(capType->subtype, MEDIASUBTYPE_RGB24)) {
          printf("but it is RGB24 - continuing the search\n");
          stop = false;
        }
#endif
      } else if (distance(tryWidth, closestWidth) + distance(tryHeight, closestHeight) <
                 distance(tryWidth, bestWidth) + distance(tryHeight, bestHeight)) {
        bestWidth = closestWidth;
        bestHeight = closestHeight;
        printf("new closest match %i %i \n", static_cast<int>(bestWidth), static_cast<int>(bestHeight));
      }

      deleteMediaType(capType);
      printf("\n\n");
      if (stop) break;
    }
  }

  // ---- the size to try ----
  // With no capability to go by there is no closest size: the requested size
  // is offered as it is.
  if (noExactMatch && anyExamined) {
    LG_LOG("SETUP: %i by %i not supported closest supported size is %i %i\n", tryWidth, tryHeight,
           static_cast<int>(bestWidth), static_cast<int>(bestHeight));
    tryWidth = static_cast<int>(bestWidth);
    tryHeight = static_cast<int>(bestHeight);
  }

  // ---- subtype attempts ----
  AM_MEDIA_TYPE* type = device->pAmMediaType;
  VIDEOINFOHEADER* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
  bool accepted = false;
  for (int k = 0; k < 18 && !accepted; k++) {
    type->formattype = FORMAT_VideoInfo;
    type->majortype = MEDIATYPE_Video;
    type->subtype = mediaSubtypes[k];
    info->bmiHeader.biWidth = tryWidth;
    info->bmiHeader.biHeight = tryHeight;
    if (config->SetFormat(type) == S_OK) {
      accepted = true;
      LG_LOG("SETUP: Setting capture size to %i by %i \n", tryWidth, tryHeight);
      if (k == RGB24_INDEX) {
        LG_LOG("SETUP: Media Type is RGB24 no conversion needed\n");
      } else {
        LG_LOG("SETUP: Media Type is %s converted to RGB24\n", subtypeNames[k]);
      }
    }
  }

  if (accepted) {
    settleFrameSize(device, tryWidth, tryHeight);
    return;
  }

  // ---- revert ----
  if (context.saved) config->SetFormat(context.saved);
  deleteMediaType(device->pAmMediaType);
  device->pAmMediaType = nullptr;
  config->GetFormat(&device->pAmMediaType);
  settleFrameSize(device, context.defaultWidth, context.defaultHeight);
  LG_LOG("SETUP: Capture Device doesn't support %i by %i.  Reverting to %i by %i\n", tryWidth, tryHeight,
         context.defaultWidth, context.defaultHeight);
}
