// Hand-made filters for the graph tests: a source with a capture pin (and,
// on request, a preview pin and an analog input fed by a crossbar that it
// adds upstream when asked), a sink that accepts one subtype or anything,
// and a tiny crossbar.
#ifndef MEDIAFW_TEST_GRAPH_FILTERS_H
#define MEDIAFW_TEST_GRAPH_FILTERS_H

#include "core/convert.h"
#include "core/graph.h"
#include "core/internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace mediafw_test {

using namespace mediafw;

// Has no input pin, although get_PinCounts reports one input and one output: the output is what
// TestSource::addUpstream connects, and nothing flows through it.
class TestCrossbar final : public BaseFilter, public IAMCrossbar, public LiveCount<TestCrossbar> {
 public:
  static constexpr const char* kLiveName = "TestCrossbar";
  TestCrossbar() : BaseFilter(u"Test Crossbar") { addPin<Out>(u"Video Decoder Out"); }
  MEDIAFW_IUNKNOWN_IMPL
  CLSID classId() const override { return CLSID_CrossbarFilter; }

  HRESULT STDMETHODCALLTYPE get_PinCounts(LONG* o, LONG* i) override {
    *o = 1;
    *i = 1;
    return S_OK;
  }
  // Accepts all routes without storing any, so get_IsRoutedTo answers input 0 whatever was passed
  // to Route.
  HRESULT STDMETHODCALLTYPE CanRoute(LONG, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Route(LONG, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRoutedTo(LONG, LONG* i) override {
    *i = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CrossbarPinInfo(BOOL, LONG, LONG* related, LONG* type) override {
    *related = 0;
    *type = PhysConn_Video_Composite;
    return S_OK;
  }

 protected:
  void* getInterface(REFIID iid) override {
    // The cast matters: IAMCrossbar is a second base at its own offset, and a plain this turned
    // into void* would point at the wrong vtable.
    if (iid == IID_IAMCrossbar) return static_cast<IAMCrossbar*>(this);
    return BaseFilter::getInterface(iid);
  }

 private:
  class Out : public OutputPin {
   public:
    Out(BaseFilter* f, const std::u16string& n) : OutputPin(f, n) {}
    std::vector<MediaType> mediaTypes() const override {
      AM_MEDIA_TYPE mt{};
      mt.majortype = MEDIATYPE_Video;  // analog video: no format block
      return {MediaType(mt)};
    }
    // Together with AnalogIn, which also takes any type, this leaves no format that could make the
    // crossbar connection fail.
    HRESULT checkMediaType(const AM_MEDIA_TYPE&) const override { return S_OK; }
  };
};

class TestSource final : public BaseFilter, public LiveCount<TestSource> {
 public:
  static constexpr const char* kLiveName = "TestSource";

  struct Options {
    GUID subtype = MEDIASUBTYPE_RGB24;
    int width = 8;
    int height = 4;
    bool preview = false;
    bool analog = false;  // an analog input, fed by a crossbar added upstream
    // Sets only the pace of the thread. The media type still says 30 frames per second and the
    // sample times advance by 333333 whatever this value is.
    double fps = 0;       // > 0: a streaming thread pushes frames while running
    FaultTablePtr faults;
  };

  // The optional pins stay null unless asked for, so code using preview_ or analogIn_ has to test
  // them first. The initial frame is sized from the options and filled with 0x40; setFrame may
  // replace it with one of another length.
  explicit TestSource(const Options& o) : BaseFilter(u"Test Source"), opt_(o) {
    capture_ = addPin<Pin>(u"Capture", PIN_CATEGORY_CAPTURE);
    if (o.preview) preview_ = addPin<Pin>(u"Preview", PIN_CATEGORY_PREVIEW);
    if (o.analog) analogIn_ = addPin<AnalogIn>(u"Analog Video In");
    fill_.assign(sampleBytes(formatFromSubtype(o.subtype), o.width, o.height), 0x40);
  }
  CLSID classId() const override { return CLSID_VideoCaptureFilter; }
  FaultTablePtr faults() const override { return opt_.faults; }

  // The frame bytes pushed by push() and the streaming thread.
  void setFrame(const std::vector<BYTE>& bytes) { fill_ = bytes; }

  // Pushes one frame to every connected output pin, on the caller's thread.
  void push() {
    // The sample takes its size from fill_, not from the options. Both pins are handed the same
    // sample, and the reference obtained here is given back only after the last delivery.
    MediaSample* s = pool_.get(static_cast<LONG>(fill_.size()));
    std::memcpy(s->data(), fill_.data(), fill_.size());
    // Times are in 100 ns units, about 33.3 ms a frame: the third frame (sequence_ 2) runs from
    // 666666 to 999999.
    s->setTime(sequence_ * 333333, (sequence_ + 1) * 333333);
    ++sequence_;
    capture_->deliver(s);
    if (preview_) preview_->deliver(s);
    s->Release();
  }

  // Counts the call even when there is nothing to add. Without an analog input, or with one
  // already connected, it returns S_OK and leaves the graph alone, so repeated calls do not stack
  // up crossbars.
  HRESULT addUpstream(IGraphBuilder* graph) override {
    ++upstreamCalls;
    if (!analogIn_ || analogIn_->isConnected()) return S_OK;
    auto* xbar = new TestCrossbar;
    HRESULT hr = graph->AddFilter(xbar, u"Test Crossbar");
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(xbar->firstOutput(), analogIn_, nullptr);
    // Drops the reference from creation. After a successful AddFilter the graph holds its own;
    // after a failed one this is what frees the crossbar.
    xbar->Release();
    return hr;
  }

  HRESULT startStreaming() override {
    ++starts;
    // With fps 0 no thread exists and frames come only from a test calling push().
    if (opt_.fps > 0)
      thread_.start(opt_.fps, [this] {
        // The thread may already be ticking while the graph is not running; those ticks push
        // nothing. The lambda uses this, so the thread has to be stopped before the source goes
        // away.
        if (state() == State_Running) push();
      });
    return S_OK;
  }
  void onRun() override { ++runs; }
  void onPause() override { ++pauses; }
  void stopStreaming() override {
    ++stops;
    // Called even if no thread was started, as with fps 0.
    thread_.stop();
  }

  OutputPin* capturePin() const { return capture_; }
  OutputPin* previewPin() const { return preview_; }
  InputPin* analogPin() const { return analogIn_; }

  // Atomic because a test reads them on its own thread while state changes, such as a delayed Run,
  // may happen on another.
  std::atomic<int> starts{0}, runs{0}, pauses{0}, stops{0}, upstreamCalls{0};

 private:
  // Capture and preview pins carry IAMStreamConfig, as capture pins do.
  class Pin : public OutputPin, public IAMStreamConfig {
   public:
    Pin(BaseFilter* f, const std::u16string& n, const GUID& cat) : OutputPin(f, n, cat) {}
    // Both bases derive from IUnknown. Forwarding these three to OutputPin gives the pin one
    // identity and one reference count, whichever interface the caller holds.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override { return OutputPin::QueryInterface(iid, ppv); }
    ULONG STDMETHODCALLTYPE AddRef() override { return OutputPin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return OutputPin::Release(); }
    void* getInterface(REFIID iid) override {
      return iid == IID_IAMStreamConfig ? static_cast<IAMStreamConfig*>(this) : nullptr;
    }
    std::vector<MediaType> mediaTypes() const override {
      // The cast holds because only TestSource creates this pin.
      auto& o = static_cast<TestSource*>(filter())->opt_;
      return {MediaType::adopt(makeVideoType(o.subtype, o.width, o.height, 30))};
    }
    // Compares the subtype alone; a different picture size or major type is not refused here.
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
      return mt.subtype == static_cast<TestSource*>(filter())->opt_.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // The list from mediaTypes() is a temporary that dies at the end of the statement, so the
    // caller gets a newly created type, which it must free.
    HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** pp) override {
      *pp = createMediaType(mediaTypes().front().get());
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* c, int* s) override {
      *c = 0;
      *s = 128;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }
  };

  class AnalogIn : public InputPin {
   public:
    using InputPin::InputPin;
    HRESULT checkMediaType(const AM_MEDIA_TYPE&) const override { return S_OK; }
    HRESULT receive(IMediaSample*) override { return S_OK; }
  };

  Options opt_;
  OutputPin* capture_ = nullptr;
  OutputPin* preview_ = nullptr;
  InputPin* analogIn_ = nullptr;
  std::vector<BYTE> fill_;
  SamplePool pool_;
  StreamThread thread_;
  long long sequence_ = 0;
};

// Accepts video of one subtype (all zero: anything), or nothing at all.
class TestSink final : public BaseFilter, public LiveCount<TestSink> {
 public:
  static constexpr const char* kLiveName = "TestSink";
  explicit TestSink(GUID accepts = GUID{}, bool refuseAll = false)
      : BaseFilter(u"Test Sink"), accepts_(accepts), refuseAll_(refuseAll) {
    addPin<In>(u"In");
  }
  CLSID classId() const override { return GUID{0x7E575111, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}}; }
  std::atomic<long> samples{0};

 private:
  class In : public InputPin {
   public:
    using InputPin::InputPin;
    // refuseAll_ is tested first and wins over any subtype. A sink made for RGB24 turns down YUY2,
    // which is how a test can force a converter in between. The major type is not looked at.
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
      auto* s = static_cast<TestSink*>(filter());
      if (s->refuseAll_) return VFW_E_TYPE_NOT_ACCEPTED;
      if (s->accepts_ != GUID{} && mt.subtype != s->accepts_) return VFW_E_TYPE_NOT_ACCEPTED;
      return S_OK;
    }
    HRESULT receive(IMediaSample*) override {
      auto* s = static_cast<TestSink*>(filter());
      // A sample reaching a stopped sink is refused and not counted; a paused sink still counts.
      if (s->state() == State_Stopped) return VFW_E_WRONG_STATE;
      s->samples.fetch_add(1);
      return S_OK;
    }
  };
  GUID accepts_;
  bool refuseAll_;
};

// Names of the filters in a graph, in EnumFilters order.
inline std::vector<std::string> filterNames(IGraphBuilder* graph) {
  std::vector<std::string> names;
  IEnumFilters* e = nullptr;
  // A failed enumeration yields an empty list, the same as an empty graph.
  if (FAILED(graph->EnumFilters(&e)) || !e) return names;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK && got == 1) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo hands out a counted reference to the graph; keeping it would stop the graph
    // from ever being destroyed. info starts zeroed, so the test for null is meaningful.
    if (info.pGraph) info.pGraph->Release();
    names.push_back(toUtf8(info.achName));
    f->Release();
  }
  e->Release();
  return names;
}

// Sets the global fault table to the given op -> value pairs ("0x..." or "null").
inline void setFaults(const std::vector<std::pair<std::string, std::string>>& faults) {
  // Replaces the whole global table instead of adding to it. If an op is listed twice, the later
  // value wins. The table stays in force until the next setGlobalFaults call.
  auto t = std::make_shared<FaultTable>();
  for (auto& kv : faults) {
    Fault f;
    if (!parseFault(kv.second, &f)) ADD_FAILURE() << "bad fault value " << kv.second;
    (*t)[kv.first] = f;
  }
  setGlobalFaults(t);
}

// Builds a table without installing it, for use as TestSource::Options::faults, so that faults can
// be tied to one filter.
inline FaultTablePtr faultTable(const std::vector<std::pair<std::string, std::string>>& faults) {
  auto t = std::make_shared<FaultTable>();
  for (auto& kv : faults) {
    Fault f;
    parseFault(kv.second, &f);
    (*t)[kv.first] = f;
  }
  return t;
}

// Returns null on failure, otherwise a reference the caller must release. The iid has to be that
// of T, since the cast from void* checks nothing.
template <class T>
T* create(const CLSID& clsid, const IID& iid) {
  void* p = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &p))) return nullptr;
  return static_cast<T*>(p);
}

}  // namespace mediafw_test

#endif
