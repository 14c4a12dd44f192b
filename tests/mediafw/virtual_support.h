// Helpers for the virtual backend's tests: device lists from JSON text,
// monikers and filters through the public enumeration path, stderr capture.
#ifndef MEDIAFW_TEST_VIRTUAL_SUPPORT_H
#define MEDIAFW_TEST_VIRTUAL_SUPPORT_H

#include <mediafw/testing.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/internal.h"
#include "live_check.h"

namespace vtest {

using mediafw::ComPtr;

// A webcam-like device description with extra keys appended.
inline std::string cam(const std::string& name, const std::string& extra = "") {
  return "{\"name\": \"" + name +
         "\", \"format\": {\"subtype\": \"YUY2\", \"width\": 640, \"height\": 480},"
         " \"capabilities\": [{\"subtype\": \"YUY2\", \"min\": [160, 120], \"max\": [1280, 960], \"step\": [160, 120]}]" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

inline std::string list(const std::vector<std::string>& devices, const std::string& top = "") {
  std::string s = "{\"devices\": [";
  for (size_t i = 0; i < devices.size(); i++) s += (i ? ", " : "") + devices[i];
  return s + "]" + (top.empty() ? "" : ", " + top) + "}";
}

// Every test ends with an empty device list and no layer object alive.
class VirtualTest : public mediafw_test::LiveCheck {
 protected:
  void TearDown() override {
    mediafw::useDevicesJson("{\"devices\": []}");
    LiveCheck::TearDown();
  }
  static void use(const std::vector<std::string>& devices, const std::string& top = "") {
    mediafw::useDevicesJson(list(devices, top));
  }
};

inline ComPtr<ICreateDevEnum> deviceEnum() {
  ComPtr<ICreateDevEnum> e;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             reinterpret_cast<void**>(e.put())),
            S_OK);
  return e;
}

// The monikers of the video input category, in enumeration order.
inline std::vector<ComPtr<IMoniker>> monikers() {
  std::vector<ComPtr<IMoniker>> out;
  ComPtr<ICreateDevEnum> e = deviceEnum();
  if (!e) return out;
  ComPtr<IEnumMoniker> em;
  if (e->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, em.put(), 0) != S_OK) return out;
  IMoniker* m = nullptr;
  ULONG got = 0;
  while (em->Next(1, &m, &got) == S_OK) out.push_back(ComPtr<IMoniker>::adopt(m));
  return out;
}

// Reads a text property; the HRESULT of Read, value in *text.
inline HRESULT readProperty(IMoniker* m, const char16_t* name, std::u16string* text) {
  ComPtr<IPropertyBag> bag;
  HRESULT hr = m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.put()));
  if (FAILED(hr) || !bag) return FAILED(hr) ? hr : E_POINTER;
  VARIANT v;
  VariantInit(&v);
  hr = bag->Read(name, &v, nullptr);
  if (SUCCEEDED(hr) && v.vt == VT_BSTR && text) *text = v.bstrVal;
  VariantClear(&v);
  return hr;
}

// A newly bound capture filter of device n (null on failure).
inline ComPtr<IBaseFilter> bind(size_t n) {
  auto ms = monikers();
  ComPtr<IBaseFilter> f;
  if (n < ms.size()) {
    EXPECT_EQ(ms[n]->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.put())), S_OK);
  }
  return f;
}

// The pin of a filter with this name (counted), or null.
inline ComPtr<IPin> pinNamed(IBaseFilter* f, const char16_t* name) {
  ComPtr<IPin> p;
  if (f->FindPin(name, p.put()) != S_OK) p.reset();
  return p;
}

template <class I>
ComPtr<I> query(IUnknown* u, const IID& iid) {
  ComPtr<I> out;
  if (!u || u->QueryInterface(iid, reinterpret_cast<void**>(out.put())) != S_OK) out.reset();
  return out;
}

inline ComPtr<IAMStreamConfig> streamConfig(IBaseFilter* f, const char16_t* pin = u"Capture") {
  ComPtr<IPin> p = pinNamed(f, pin);
  return query<IAMStreamConfig>(p.get(), IID_IAMStreamConfig);
}

// Captures what the process writes to stderr.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    saved_ = dup(2);
    file_ = tmpfile();
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() { text(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text() {
    if (file_) {
      fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      rewind(file_);
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
      fclose(file_);
      file_ = nullptr;
    }
    return text_;
  }

 private:
  int saved_ = -1;
  FILE* file_ = nullptr;
  std::string text_;
};

// A video type for SetFormat.
inline mediafw::MediaType videoType(const GUID& subtype, int w, int h) {
  return mediafw::MediaType::adopt(mediafw::makeVideoType(subtype, w, h, 30));
}

}  // namespace vtest

#endif
