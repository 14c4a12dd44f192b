// mediafw virtual backend: the objects behind the device enumerator.
//
//  - SystemDeviceEnum (CLSID_SystemDeviceEnum, ICreateDevEnum): monikers
//    for the video input category, in the order of the device file.
//  - A moniker per device: a property bag ("FriendlyName", "Description",
//    "DevicePath") and, on every BindToObject, a new capture filter.
//  - The capture filter: a "Capture" output pin, optionally a "Preview"
//    pin, both with IAMStreamConfig; an analog input pin when the device
//    has a crossbar; IAMVideoProcAmp and ISpecifyPropertyPages; a streaming
//    thread that renders the test pattern in the pins' formats.
//  - The crossbar filter (IAMCrossbar) that the capture filter of an analog
//    card adds upstream of itself when the capture graph builder looks
//    upstream.
#ifndef MEDIAFW_VIRTUAL_CAPTURE_H
#define MEDIAFW_VIRTUAL_CAPTURE_H

#include "virtual/devices.h"

namespace mediafw {

// A new capture filter for the device (one reference for the caller).
IBaseFilter* createCaptureFilter(const DeviceConfigPtr& device);

// Applies a configured fault to a call that hands out an interface or
// fills a result: "null" gives S_OK with *out null, a failure code returns
// at once (with *out null), a success code runs work() and returns that
// code; no fault runs work() and returns its result.
template <class Work>
HRESULT withFault(const Fault& f, void** out, Work work) {
  if (f.active && (f.nullOut || FAILED(f.hr))) {
    if (out) *out = nullptr;
    return f.nullOut ? S_OK : f.hr;
  }
  HRESULT hr = work();
  return f.active && SUCCEEDED(hr) ? f.hr : hr;
}

// The framework's analog video major type, used between the crossbar and
// the capture filter's analog input.
extern const GUID kMediaTypeAnalogVideo;

}  // namespace mediafw

#endif
