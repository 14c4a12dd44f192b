// mediafw virtual backend: the capture filter of a virtual device, its
// pins, and the crossbar of an analog card.
#include "virtual/capture.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace mediafw {

// {0482DDE1-7817-11CF-8A03-00AA006ECB65}
const GUID kMediaTypeAnalogVideo = {0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};

namespace {

// The property pages a capture filter names: picture controls, the
// capture format and, on an analog card, the crossbar.
const GUID kVideoProcAmpPage = {0x71F96464, 0x78F3, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const GUID kStreamFormatPage = {0x6D465650, 0x0001, 0x4D46, {0x80, 0x00, 0x6D, 0x65, 0x64, 0x69, 0x61, 0x66}};
const GUID kCrossbarPage = {0x6D465650, 0x0002, 0x4D46, {0x80, 0x00, 0x6D, 0x65, 0x64, 0x69, 0x61, 0x66}};

// An unsupported property of IAMVideoProcAmp.
constexpr HRESULT kPropIdUnsupported = MF_HR(0x80070490);

// The biggest frame a virtual device renders, in either direction.
constexpr int kMaxSide = 8192;

// The index is the IAMVideoProcAmp property number. The methods trace before they check the
// property, so a number outside 0 to 9 must still give a printable string.
const char* procAmpName(long property) {
  static const char* const names[] = {"Brightness", "Contrast",     "Hue",         "Saturation",
                                      "Sharpness",  "Gamma",        "ColorEnable", "WhiteBalance",
                                      "BacklightCompensation", "Gain"};
  return property >= 0 && property <= 9 ? names[property] : "?";
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Converting a double that LONG can't hold is undefined, so the value is limited before the cast.
// 1920x1080 at 24 bits and 60 fps is 2985984000 bits per second, which becomes 2147483647.
LONG clampLong(double v) { return static_cast<LONG>(std::max<double>(INT_MIN, std::min<double>(INT_MAX, v))); }

// The routes of a crossbar: for every output the input it shows, or -1.
// Shared by the crossbar filter and the capture filter that reads the
// routed input for its pictures.
struct CrossbarState {
  // Guards routes: Route() writes them on a caller's thread while produce() reads them on the
  // streaming thread.
  std::mutex mutex;
  // One entry per output, in the order of crossbarOutputs(). The capture filter sizes it once and
  // it never changes length afterwards, so an index checked against the output list fits here too.
  std::vector<long> routes;
};

// The output pins' connector types of a device's crossbar.
std::vector<long> crossbarOutputs(const DeviceConfig& d) {
  // The order matters: decoderOutput leading outputs come first, which puts the video decoder at
  // index decoderOutput, and the audio decoder is last when there is one. With decoderOutput 1 and
  // audio the list is output0Type, video decoder, audio decoder.
  std::vector<long> outs;
  for (int i = 0; i < d.decoderOutput; i++) outs.push_back(d.output0Type);
  outs.push_back(PhysConn_Video_VideoDecoder);
  if (d.crossbarAudio) outs.push_back(PhysConn_Audio_AudioDecoder);
  return outs;
}

// Relies on the numbering of the physical connector types, where the video connectors lie below
// PhysConn_Audio_Tuner and the audio ones start with it.
bool isAudio(long type) { return type >= PhysConn_Audio_Tuner; }

const char* connectorName(long type) {
  switch (type) {
    case PhysConn_Video_Tuner: return "Video Tuner";
    case PhysConn_Video_Composite: return "Video Composite";
    case PhysConn_Video_SVideo: return "Video SVideo";
    case PhysConn_Video_USB: return "Video USB";
    case PhysConn_Video_1394: return "Video 1394";
    case PhysConn_Video_VideoDecoder: return "Video Decoder";
    case PhysConn_Audio_AudioDecoder: return "Audio Decoder";
    case PhysConn_Audio_Tuner: return "Audio Tuner";
    case PhysConn_Audio_Line: return "Audio Line";
    default: return "Video";
  }
}

AM_MEDIA_TYPE analogType(bool audio) {
  AM_MEDIA_TYPE mt;
  // Clearing the struct leaves it with no format block, so there is nothing to allocate or free
  // for these types.
  std::memset(&mt, 0, sizeof mt);
  mt.majortype = audio ? MEDIATYPE_Audio : kMediaTypeAnalogVideo;
  // A placeholder subtype and format type, so the type counts as complete.
  mt.subtype = kMediaTypeAnalogVideo;
  mt.formattype = kMediaTypeAnalogVideo;
  return mt;
}

class CaptureFilter;
class CrossbarFilter;

// ---------------------------------------------------------------- capture and preview pins
class CapturePin final : public OutputPin, public IAMStreamConfig {
 public:
  CapturePin(BaseFilter* filter, CaptureFilter* owner, const std::u16string& name, const GUID& category);

  // IAMStreamConfig brings its own pure IUnknown methods. Sending them to BasePin gives both
  // interfaces one identity and one reference count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override { return BasePin::QueryInterface(iid, ppv); }
  ULONG STDMETHODCALLTYPE AddRef() override { return BasePin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return BasePin::Release(); }

  void* getInterface(REFIID iid) override {
    // The cast selects the IAMStreamConfig part of the object. A plain this turned into void*
    // would point at a different vtable.
    return iid == IID_IAMStreamConfig ? static_cast<IAMStreamConfig*>(this) : nullptr;
  }
  // Only the current format is offered, so what SetFormat stored decides the next connection.
  std::vector<MediaType> mediaTypes() const override { return {format()}; }
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override;

  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) override;
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* piCount, int* piSize) override;
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  // Returns a copy made under the lock, so a caller can go on using it while SetFormat replaces
  // format_. Don't call it with formatMutex_ held, as the mutex isn't recursive.
  MediaType format() const {
    std::lock_guard<std::mutex> lock(formatMutex_);
    return format_;
  }

 private:
  // A plain back pointer without a reference. The pin takes the device configuration, the faults
  // and the running state from it.
  CaptureFilter* owner_;
  mutable std::mutex formatMutex_;
  // The format this pin proposes and accepts. The type of a live connection is read from
  // connectionType() instead.
  MediaType format_;
};

// The analog video input of a card's capture filter, fed by its crossbar.
class AnalogInPin final : public InputPin {
 public:
  AnalogInPin(BaseFilter* filter) : InputPin(filter, u"Analog Video In") {}
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
    // The major type alone decides, so the placeholder subtype and format type of analogType()
    // play no part.
    return mt.majortype == kMediaTypeAnalogVideo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  std::vector<MediaType> mediaTypes() const override { return {MediaType(analogType(false))}; }
  // Samples are dropped here because the picture is not made from them: produce() renders it and
  // learns the chosen input from the shared crossbar state.
  HRESULT receive(IMediaSample*) override { return S_OK; }
};

// ---------------------------------------------------------------- capture filter
class CaptureFilter final : public BaseFilter,
                            public IAMVideoProcAmp,
                            public ISpecifyPropertyPages,
                            public LiveCount<CaptureFilter> {
 public:
  static constexpr const char* kLiveName = "VirtualCaptureFilter";
  MEDIAFW_IUNKNOWN_IMPL

  explicit CaptureFilter(DeviceConfigPtr d);
  // The thread runs produce() on this object's members, so it is stopped before they are
  // destroyed.
  ~CaptureFilter() override { thread_.stop(); }

  CLSID classId() const override { return CLSID_VideoCaptureFilter; }
  FaultTablePtr faults() const override { return device_->faults; }
  // Nothing starts here. Frames flow only from onRun(), so a paused filter delivers no samples, as
  // is usual for a live source.
  HRESULT startStreaming() override { return S_OK; }
  void onRun() override;
  void onPause() override { thread_.stop(); }
  void stopStreaming() override { thread_.stop(); }
  HRESULT addUpstream(IGraphBuilder* graph) override;

  // IAMVideoProcAmp
  HRESULT STDMETHODCALLTYPE GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                                     LONG* pCapsFlags) override;
  HRESULT STDMETHODCALLTYPE Set(LONG Property, LONG lValue, LONG Flags) override;
  HRESULT STDMETHODCALLTYPE Get(LONG Property, LONG* lValue, LONG* Flags) override;
  // ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

  const DeviceConfig& device() const { return *device_; }
  // A frame rendered at the device's rate (the sample times follow it).
  double fps() const { return device_->fps; }

 protected:
  void* getInterface(REFIID iid) override {
    if (iid == IID_IAMVideoProcAmp) return static_cast<IAMVideoProcAmp*>(this);
    // A device without pages answers null right here and does not ask BaseFilter.
    if (iid == IID_ISpecifyPropertyPages) return device_->pages ? static_cast<ISpecifyPropertyPages*>(this) : nullptr;
    return BaseFilter::getInterface(iid);
  }

 private:
  // One pin's part of a frame, fixed while the filter runs.
  struct PinStream {
    CapturePin* pin;
    PixelFormat format;
    int width, height;
    size_t frameBytes;  // what the encoder writes (MJPG: the most it may write)
  };
  void produce();
  void deliverTo(const PinStream& s, const std::vector<uint8_t>& rgb);

  // Shared with the crossbar filter. Its state member holds the picture controls and has a mutex
  // of its own.
  DeviceConfigPtr device_;
  CapturePin* capture_ = nullptr;
  // Null when the device has no preview pin; onRun() skips it then.
  CapturePin* preview_ = nullptr;
  // Null unless the device has a crossbar, which makes addUpstream() do nothing.
  AnalogInPin* analog_ = nullptr;
  // Null unless the device has a crossbar. Ownership is shared with the CrossbarFilter, so the
  // routes live on whichever of the two filters goes first.
  std::shared_ptr<CrossbarState> crossbar_;

  // Streaming-thread state: set up in onRun before the thread starts.
  std::vector<PinStream> streams_;
  std::vector<uint8_t> rgb_;      // the rendered picture (top-down R,G,B)
  std::vector<uint8_t> scratch_;  // an encoded frame before its rows are padded
  FrameEncoder encoder_;
  SamplePool pool_;
  // Number of the next frame, used for the pattern and the sample times. onRun() doesn't reset it,
  // so numbering goes on across a pause or stop.
  long sequence_ = 0;
  // Declared last, so it is destroyed before the buffers and streams that its callback uses.
  StreamThread thread_;
};

// ---------------------------------------------------------------- crossbar
class CrossbarOutPin final : public OutputPin {
 public:
  CrossbarOutPin(BaseFilter* filter, const std::u16string& name, bool audio) : OutputPin(filter, name), audio_(audio) {}
  std::vector<MediaType> mediaTypes() const override { return {MediaType(analogType(audio_))}; }
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
    // Audio and video outputs accept different major types, so an audio output can't be joined to
    // the capture filter's analog video input.
    return mt.majortype == (audio_ ? MEDIATYPE_Audio : kMediaTypeAnalogVideo) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

 private:
  bool audio_;
};

// A connector of the card: nothing in the graph connects to it.
class CrossbarInPin final : public InputPin {
 public:
  CrossbarInPin(BaseFilter* filter, const std::u16string& name, bool audio) : InputPin(filter, name), audio_(audio) {}
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
    return mt.majortype == (audio_ ? MEDIATYPE_Audio : kMediaTypeAnalogVideo) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT receive(IMediaSample*) override { return S_OK; }

 private:
  bool audio_;
};

// Answers IAMCrossbar from the device configuration and keeps the routes in the shared
// CrossbarState. It passes no samples on: a call to Route() changes the picture because the
// capture filter reads the same state for its next frame.
class CrossbarFilter final : public BaseFilter, public IAMCrossbar, public LiveCount<CrossbarFilter> {
 public:
  static constexpr const char* kLiveName = "VirtualCrossbar";
  MEDIAFW_IUNKNOWN_IMPL

  CrossbarFilter(DeviceConfigPtr d, std::shared_ptr<CrossbarState> state)
      : BaseFilter(d->filterName() + u" Crossbar"),
        device_(std::move(d)),
        state_(std::move(state)),
        outputs_(crossbarOutputs(*device_)) {
    // Pins are added in index order, and the number in a pin's name is the index the IAMCrossbar
    // methods take, for example "0: Video Tuner In".
    for (size_t i = 0; i < device_->crossbarInputs.size(); i++) {
      long t = device_->crossbarInputs[i];
      addPin<CrossbarInPin>(toU16(std::to_string(i) + ": " + connectorName(t) + " In"), isAudio(t));
    }
    for (size_t i = 0; i < outputs_.size(); i++) {
      OutputPin* p = addPin<CrossbarOutPin>(toU16(std::to_string(i) + ": " + connectorName(outputs_[i]) + " Out"),
                                            isAudio(outputs_[i]));
      // Remembers the video decoder's pin, the one that addUpstream() connects to the capture
      // filter.
      if (static_cast<int>(i) == device_->decoderOutput) videoOut_ = p;
    }
  }

  CLSID classId() const override { return CLSID_CrossbarFilter; }
  FaultTablePtr faults() const override { return device_->faults; }
  OutputPin* videoOut() const { return videoOut_; }

  HRESULT STDMETHODCALLTYPE get_PinCounts(LONG* OutputPinCount, LONG* InputPinCount) override {
    if (tracing()) trace("IAMCrossbar::get_PinCounts");
    if (!OutputPinCount || !InputPinCount) return E_POINTER;
    return withFault(faultFor("IAMCrossbar::get_PinCounts"), nullptr, [&]() -> HRESULT {
      *OutputPinCount = static_cast<LONG>(outputs_.size());
      *InputPinCount = static_cast<LONG>(device_->crossbarInputs.size());
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE CanRoute(LONG out, LONG in) override {
    if (tracing()) trace("IAMCrossbar::CanRoute(" + std::to_string(out) + "," + std::to_string(in) + ")");
    return withFault(faultFor("IAMCrossbar::CanRoute"), nullptr, [&] { return canRoute(out, in); });
  }

  HRESULT STDMETHODCALLTYPE Route(LONG out, LONG in) override {
    if (tracing()) trace("IAMCrossbar::Route(" + std::to_string(out) + "," + std::to_string(in) + ")");
    return withFault(faultFor("IAMCrossbar::Route"), nullptr, [&]() -> HRESULT {
      HRESULT hr = canRoute(out, in);
      // canRoute() reports a mix of audio and video as S_FALSE, which is a success code, so
      // testing only for failure would store the route. Routing an audio line to the video decoder
      // therefore ends in VFW_E_NOT_FOUND.
      if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
      std::lock_guard<std::mutex> lock(state_->mutex);
      // The index was checked against outputs_, which has the same length as routes. A value of -1
      // is stored like any other and clears the route.
      state_->routes[static_cast<size_t>(out)] = in;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_IsRoutedTo(LONG out, LONG* in) override {
    if (tracing()) trace("IAMCrossbar::get_IsRoutedTo(" + std::to_string(out) + ")");
    if (!in) return E_POINTER;
    return withFault(faultFor("IAMCrossbar::get_IsRoutedTo"), nullptr, [&]() -> HRESULT {
      if (out < 0 || out >= static_cast<LONG>(outputs_.size())) return E_INVALIDARG;
      std::lock_guard<std::mutex> lock(state_->mutex);
      *in = state_->routes[static_cast<size_t>(out)];
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_CrossbarPinInfo(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated,
                                                LONG* PhysicalType) override {
    if (tracing())
      trace("IAMCrossbar::get_CrossbarPinInfo(" + std::to_string(IsInputPin ? 1 : 0) + "," + std::to_string(PinIndex) + ")");
    if (!PinIndexRelated || !PhysicalType) return E_POINTER;
    return withFault(faultFor("IAMCrossbar::get_CrossbarPinInfo"), nullptr, [&]() -> HRESULT {
      // Inputs and outputs are numbered separately, so the same PinIndex means different pins
      // depending on IsInputPin.
      const std::vector<long>& list = IsInputPin ? device_->crossbarInputs : outputs_;
      if (PinIndex < 0 || PinIndex >= static_cast<LONG>(list.size())) return E_INVALIDARG;
      *PhysicalType = static_cast<LONG>(list[static_cast<size_t>(PinIndex)]);
      *PinIndexRelated = -1;
      // Inputs, and outputs without a partner, keep the -1 set above.
      if (!IsInputPin && device_->crossbarAudio) {
        // The decoder outputs belong together: video with audio.
        LONG video = device_->decoderOutput, audio = static_cast<LONG>(outputs_.size()) - 1;
        // With decoderOutput 1 and audio there are three outputs: 1 reports 2, 2 reports 1, and 0
        // keeps -1. This depends on crossbarOutputs() putting the audio decoder last.
        if (PinIndex == video) *PinIndexRelated = audio;
        if (PinIndex == audio) *PinIndexRelated = video;
      }
      return S_OK;
    });
  }

 protected:
  void* getInterface(REFIID iid) override {
    if (iid == IID_IAMCrossbar) return static_cast<IAMCrossbar*>(this);
    return BaseFilter::getInterface(iid);
  }

 private:
  // Gives E_INVALIDARG for an index out of range, S_FALSE when one side is audio and the other
  // video, and S_OK otherwise. The test for -1 has to come before the range check of the input,
  // which would reject it.
  HRESULT canRoute(LONG out, LONG in) const {
    if (out < 0 || out >= static_cast<LONG>(outputs_.size())) return E_INVALIDARG;
    if (in == -1) return S_OK;  // no input: the output shows nothing
    if (in < 0 || in >= static_cast<LONG>(device_->crossbarInputs.size())) return E_INVALIDARG;
    return isAudio(outputs_[static_cast<size_t>(out)]) == isAudio(device_->crossbarInputs[static_cast<size_t>(in)])
               ? S_OK
               : S_FALSE;
  }

  // Must stay declared before outputs_, because the constructor builds that list from device_ and
  // members are initialized in order of declaration.
  DeviceConfigPtr device_;
  std::shared_ptr<CrossbarState> state_;
  std::vector<long> outputs_;
  OutputPin* videoOut_ = nullptr;
};

// ---------------------------------------------------------------- CapturePin
CapturePin::CapturePin(BaseFilter* filter, CaptureFilter* owner, const std::u16string& name, const GUID& category)
    : OutputPin(filter, name, category), owner_(owner) {
  // Runs inside the capture filter's constructor, so the filter must have set device_ before it
  // adds its pins.
  const DeviceConfig& d = owner->device();
  format_ = MediaType::adopt(makeVideoType(formatSubtype(d.format), d.width, d.height, d.fps));
}

HRESULT CapturePin::checkMediaType(const AM_MEDIA_TYPE& mt) const {
  MediaType cur = format();
  const VIDEOINFOHEADER* v = videoInfo(mt);
  // The header pointer is tested here, before the next line reads the size through it. The frame
  // rate isn't compared, so a type that differs only in its rate is accepted.
  if (mt.majortype != MEDIATYPE_Video || mt.subtype != cur->subtype || !v) return VFW_E_TYPE_NOT_ACCEPTED;
  if (v->bmiHeader.biWidth != cur.width() || v->bmiHeader.biHeight != cur.height()) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Checks the type against the device's capabilities first. An unconnected pin then just stores the
// new format for its next connection, while a connected one is taken apart and reconnected, going
// back to the old format if that fails.
HRESULT CapturePin::SetFormat(AM_MEDIA_TYPE* pmt) {
  const VIDEOINFOHEADER* v = pmt ? videoInfo(*pmt) : nullptr;
  if (tracing()) {
    std::string what = !pmt ? "null" : subtypeName(pmt->subtype) + "," + (v ? sizeText(v->bmiHeader.biWidth, v->bmiHeader.biHeight) : "no format");
    trace("IAMStreamConfig::SetFormat(" + what + ")");
  }
  if (!pmt) return E_POINTER;
  return withFault(owner_->faultFor("IAMStreamConfig::SetFormat"), nullptr, [&]() -> HRESULT {
    if (pmt->majortype != MEDIATYPE_Video || !v) return VFW_E_INVALIDMEDIATYPE;
    const PixelFormat fmt = formatFromSubtype(pmt->subtype);
    const int w = v->bmiHeader.biWidth, h = v->bmiHeader.biHeight;
    if (fmt == PixelFormat::Unknown || !canEncode(fmt)) return VFW_E_INVALIDMEDIATYPE;
    bool listed = false;
    // At least one capability must have this subtype and contain the size in its grid; a match on
    // only one of the two is not enough.
    for (const auto& c : owner_->device().caps)
      if (c.subtype == pmt->subtype && c.onGrid(w, h)) listed = true;
    if (!listed) return VFW_E_INVALIDMEDIATYPE;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return E_FAIL;  // on the grid, but too big to render

    // The type is rebuilt from subtype, size and the device's own rate, so a frame interval or
    // other header field set by the caller is dropped.
    MediaType next = MediaType::adopt(makeVideoType(pmt->subtype, w, h, owner_->fps()));
    IPin* peer = peerPin();
    // A connected pin changes its format only while the filter is stopped.
    if (peer && owner_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!peer) {
      std::lock_guard<std::mutex> lock(formatMutex_);
      format_ = next;
      return S_OK;
    }
    // Connected (and stopped): reconnect with the new type when the peer takes it.
    if (peer->QueryAccept(&next.get()) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    // Disconnecting drops the references the connection holds, so this one keeps the peer alive
    // until the reconnect is over.
    peer->AddRef();
    MediaType old = format();
    // IPin::Disconnect breaks only its own side, so both pins need the call before they can
    // connect again.
    Disconnect();
    peer->Disconnect();
    {
      // format_ must change before Connect, since checkMediaType() compares with it and would
      // refuse the new type. The lock ends with this block because format() takes the same mutex
      // during the connection.
      std::lock_guard<std::mutex> lock(formatMutex_);
      format_ = next;
    }
    HRESULT hr = Connect(peer, &next.get());
    if (FAILED(hr)) {
      {
        // The old format has to be back in place before the reconnect below, or checkMediaType()
        // would refuse the old type.
        std::lock_guard<std::mutex> lock(formatMutex_);
        format_ = old;
      }
      Connect(peer, &old.get());
      // The caller asked for the new type, so the call reports failure even when the old
      // connection is restored.
      hr = VFW_E_INVALIDMEDIATYPE;
    }
    peer->Release();
    return hr;
  });
}

HRESULT CapturePin::GetFormat(AM_MEDIA_TYPE** ppmt) {
  if (tracing()) trace("IAMStreamConfig::GetFormat");
  if (!ppmt) return E_POINTER;
  // The caller receives its own copy in task memory and must free both the struct and its format
  // block.
  return withFault(owner_->faultFor("IAMStreamConfig::GetFormat"), reinterpret_cast<void**>(ppmt), [&]() -> HRESULT {
    *ppmt = createMediaType(format().get());
    return *ppmt ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT CapturePin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  if (tracing()) trace("IAMStreamConfig::GetNumberOfCapabilities");
  if (!piCount || !piSize) return E_POINTER;
  // The size is the device's configured record size, which need not equal
  // sizeof(VIDEO_STREAM_CONFIG_CAPS). GetStreamCaps() limits its copy to it.
  return withFault(owner_->faultFor("IAMStreamConfig::GetNumberOfCapabilities"), nullptr, [&]() -> HRESULT {
    *piCount = static_cast<int>(owner_->device().caps.size());
    *piSize = owner_->device().capsRecordSize;
    return S_OK;
  });
}

HRESULT CapturePin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  if (tracing()) trace("IAMStreamConfig::GetStreamCaps(" + std::to_string(iIndex) + ")");
  if (!ppmt || !pSCC) return E_POINTER;
  *ppmt = nullptr;
  return withFault(owner_->faultFor("IAMStreamConfig::GetStreamCaps"), reinterpret_cast<void**>(ppmt), [&]() -> HRESULT {
    const DeviceConfig& d = owner_->device();
    // A negative index is an error, but one past the end gives S_FALSE, which ends a caller's
    // loop. With 3 capabilities, -1 fails, 2 is the last entry and 3 returns S_FALSE.
    if (iIndex < 0) return E_INVALIDARG;
    if (iIndex >= static_cast<int>(d.caps.size())) return S_FALSE;
    const DeviceCapability& c = d.caps[static_cast<size_t>(iIndex)];

    // A rate of zero or less counts as 30, which keeps the division below valid.
    const double fps = d.fps > 0 ? d.fps : 30;
    // Frame time in units of 100 ns, rounded to the nearest: 30 fps gives 333333 and 60 fps gives
    // 166667.
    const LONGLONG interval = static_cast<LONGLONG>(10000000.0 / fps + 0.5);
    VIDEO_STREAM_CONFIG_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.guid = FORMAT_VideoInfo;
    caps.VideoStandard = d.hasCrossbar ? 1 : 0;  // NTSC M on an analog card
    caps.InputSize = SIZE{c.maxW, c.maxH};
    caps.MinCroppingSize = SIZE{c.minW, c.minH};
    caps.MaxCroppingSize = SIZE{c.maxW, c.maxH};
    caps.CropGranularityX = c.stepX;
    caps.CropGranularityY = c.stepY;
    caps.CropAlignX = 1;
    caps.CropAlignY = 1;
    caps.MinOutputSize = SIZE{c.minW, c.minH};
    caps.MaxOutputSize = SIZE{c.maxW, c.maxH};
    caps.OutputGranularityX = c.stepX;
    caps.OutputGranularityY = c.stepY;
    // Both limits are equal because the device has a single rate, in line with SetFormat(), which
    // puts that rate into each type it builds.
    caps.MinFrameInterval = interval;
    caps.MaxFrameInterval = interval;
    const double bits = formatBitCount(c.format) * fps;
    // The cast to double comes first so that width times height can't overflow an int. 640x480 at
    // 16 bits and 30 fps gives 147456000.
    caps.MinBitsPerSecond = clampLong(static_cast<double>(c.minW) * c.minH * bits);
    caps.MaxBitsPerSecond = clampLong(static_cast<double>(c.maxW) * c.maxH * bits);
    // The caller's buffer holds the record size this pin reports.
    const int record = std::max(0, std::min(d.capsRecordSize, static_cast<int>(sizeof caps)));
    // Copies the smaller of the reported size and the real struct. A reported size of 64 fills
    // only the first 64 bytes, a very large one leaves the rest of the caller's buffer untouched,
    // and a negative one copies nothing.
    std::memcpy(pSCC, &caps, static_cast<size_t>(record));

    // The type of the capability's largest size.
    const bool sane = c.maxW > 0 && c.maxH > 0 && c.maxW <= kMaxSide && c.maxH <= kMaxSide;
    // An impossible size is passed as 0x0, so no image size is computed from it. The real numbers
    // go into the header afterwards.
    AM_MEDIA_TYPE mt = makeVideoType(c.subtype, sane ? c.maxW : 0, sane ? c.maxH : 0, d.fps);
    if (!sane) {
      // Sizes no frame could have: the header carries them, the byte counts stay 0.
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
      vih->rcSource = vih->rcTarget = RECT{0, 0, c.maxW, c.maxH};
      vih->bmiHeader.biWidth = c.maxW;
      vih->bmiHeader.biHeight = c.maxH;
    }
    *ppmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!*ppmt) {
      // mt already has its format block, and on this path nobody else would free it.
      freeMediaType(mt);
      return E_OUTOFMEMORY;
    }
    **ppmt = mt;  // the format block is in task memory already
    return S_OK;
  });
}

// ---------------------------------------------------------------- CaptureFilter
CaptureFilter::CaptureFilter(DeviceConfigPtr d) : BaseFilter(d->filterName()), device_(std::move(d)) {
  // The pins are added in the body, after device_ is set, because their constructor reads the
  // default format from it.
  capture_ = addPin<CapturePin>(this, u"Capture", PIN_CATEGORY_CAPTURE);
  if (device_->previewPin) preview_ = addPin<CapturePin>(this, u"Preview", PIN_CATEGORY_PREVIEW);
  if (device_->hasCrossbar) {
    analog_ = addPin<AnalogInPin>();
    crossbar_ = std::make_shared<CrossbarState>();
    crossbar_->routes.assign(crossbarOutputs(*device_).size(), -1);
    // The decoder shows the first video input until something is routed.
    for (size_t i = 0; i < device_->crossbarInputs.size(); i++) {
      // Audio inputs are passed over. With the inputs audio line, composite and S-Video the
      // decoder starts on input 1; with no video input its route stays at -1.
      if (!isAudio(device_->crossbarInputs[i])) {
        crossbar_->routes[static_cast<size_t>(device_->decoderOutput)] = static_cast<long>(i);
        break;
      }
    }
  }
}

HRESULT CaptureFilter::addUpstream(IGraphBuilder* graph) {
  // An input that is already connected counts as done, so repeated calls don't add a second
  // crossbar.
  if (!graph || !analog_ || analog_->isConnected()) return S_OK;
  // The new filter's first reference belongs to this function, and each way out below releases it.
  auto* crossbar = new CrossbarFilter(device_, crossbar_);
  const std::u16string name = device_->filterName() + u" Crossbar";
  HRESULT hr = graph->AddFilter(crossbar, name.c_str());
  if (FAILED(hr)) {
    crossbar->Release();
    return hr;
  }
  hr = graph->ConnectDirect(crossbar->videoOut(), analog_, nullptr);
  // Without this a failed connection would leave a loose crossbar in the graph.
  if (FAILED(hr)) graph->RemoveFilter(crossbar);
  crossbar->Release();  // the graph holds it
  return FAILED(hr) ? hr : S_OK;
}

void CaptureFilter::onRun() {
  // The old thread reads streams_ and rgb_ without a lock, so it has to stop before they are
  // rebuilt.
  thread_.stop();
  streams_.clear();
  size_t pictureBytes = 0;
  for (CapturePin* pin : {capture_, preview_}) {
    if (!pin || !pin->isConnected()) continue;
    // The negotiated type of the connection sets the stream's format and size, as that is what the
    // peer expects to receive.
    MediaType t = pin->connectionType();
    PinStream s;
    s.pin = pin;
    s.format = formatFromSubtype(t->subtype);
    s.width = t.width();
    s.height = t.height();
    s.frameBytes = sampleBytes(s.format, s.width, s.height);
    if (s.frameBytes == 0) continue;
    streams_.push_back(s);
    // One picture buffer serves both pins in turn, so it is sized for the larger picture.
    pictureBytes = std::max(pictureBytes, patternBytes(s.width, s.height));
  }
  // With no usable pin the filter still runs, but no thread is started.
  if (streams_.empty()) return;
  rgb_.resize(pictureBytes);
  thread_.start(device_->fps, [this] { produce(); });
}

// Makes one frame, called by the streaming thread at the device's rate. Controls and routed input
// are copied under their locks first, so rendering holds no lock and both pins show the same
// settings.
void CaptureFilter::produce() {
  PatternSpec spec;
  spec.kind = device_->pattern;
  spec.solidR = device_->color[0];
  spec.solidG = device_->color[1];
  spec.solidB = device_->color[2];
  {
    std::lock_guard<std::mutex> lock(device_->state->mutex);
    spec.controls = device_->state->controls;
  }
  if (crossbar_) {
    std::lock_guard<std::mutex> lock(crossbar_->mutex);
    // An unrouted decoder has -1 here, which is raised to 0 for the pattern.
    spec.input = static_cast<int>(std::max(0L, crossbar_->routes[static_cast<size_t>(device_->decoderOutput)]));
  }
  int renderedW = 0, renderedH = 0;
  for (const PinStream& s : streams_) {
    // Pins of equal size share one rendering and are only encoded separately. For another size the
    // picture is rendered anew over the old one, which has already been delivered by then.
    if (s.width != renderedW || s.height != renderedH) {
      renderPattern(spec, sequence_, s.width, s.height, rgb_.data());
      renderedW = s.width;
      renderedH = s.height;
    }
    deliverTo(s, rgb_);
  }
  // Raised once per tick, after both pins, so capture and preview samples of a frame carry the
  // same number and times.
  ++sequence_;
}

// Encodes the picture into a pooled sample, applies the device's row padding and fixed sample
// length, then stamps and delivers it.
void CaptureFilter::deliverTo(const PinStream& s, const std::vector<uint8_t>& rgb) {
  const DeviceConfig& d = *device_;
  // padRows counts bytes added after each row, not rows: 16 with a height of 480 adds 7680 bytes.
  const size_t pad = static_cast<size_t>(d.padRows) * static_cast<size_t>(s.height);
  size_t capacity = s.frameBytes + pad;
  // A negative sampleLength means the natural length. Otherwise the buffer must also hold the
  // forced length, because the tail is filled up to it below.
  if (d.sampleLength >= 0) capacity = std::max(capacity, static_cast<size_t>(d.sampleLength));
  MediaSample* sample = pool_.get(static_cast<LONG>(capacity));
  uint8_t* out = sample->data();

  size_t bytes;
  if (d.padRows > 0) {
    // Encode aside, then lay the rows out with the extra bytes after each.
    if (scratch_.size() < s.frameBytes) scratch_.resize(s.frameBytes);
    bytes = encoder_.encodeFrame(s.format, rgb.data(), s.width, s.height, scratch_.data(), scratch_.size());
    if (bytes % static_cast<size_t>(s.height) == 0) {
      // For 640x480 with 2 bytes per pixel, 614400 bytes over 480 rows give a row of 1280. With 16
      // extra bytes, row 1 starts at offset 1296.
      const size_t row = bytes / static_cast<size_t>(s.height);
      for (int y = 0; y < s.height; y++) {
        uint8_t* dst = out + static_cast<size_t>(y) * (row + static_cast<size_t>(d.padRows));
        std::memcpy(dst, scratch_.data() + static_cast<size_t>(y) * row, row);
        std::memset(dst + row, 0, static_cast<size_t>(d.padRows));
      }
    } else {
      // No whole rows (a compressed frame): the extra bytes follow the frame.
      std::memcpy(out, scratch_.data(), bytes);
      std::memset(out + bytes, 0, pad);
    }
    bytes += pad;
  } else {
    // Without padding the encoder writes straight into the sample and no second copy is needed.
    bytes = encoder_.encodeFrame(s.format, rgb.data(), s.width, s.height, out, capacity);
  }
  if (d.sampleLength >= 0) {
    const size_t want = static_cast<size_t>(d.sampleLength);
    // Zeros cover whatever the buffer held beyond the frame. A 614400-byte frame with a
    // sampleLength of 700000 gets 85600 of them, while a sampleLength of 1000 sends just the first
    // 1000 bytes.
    if (want > bytes) std::memset(out + bytes, 0, want - bytes);
    bytes = want;
  }
  sample->SetActualDataLength(static_cast<LONG>(bytes));
  const double fps = d.fps > 0 ? d.fps : 30;
  const REFERENCE_TIME period = static_cast<REFERENCE_TIME>(10000000.0 / fps);
  // A sample ends exactly where the next one starts. At 30 fps the period is 333333, so frame 2
  // runs from 666666 to 999999.
  sample->setTime(sequence_ * period, (sequence_ + 1) * period);
  // The result is ignored, so a peer that refuses a sample doesn't keep the other pin from getting
  // its own.
  s.pin->deliver(sample);
  sample->Release();
}

HRESULT CaptureFilter::GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                                LONG* pCapsFlags) {
  if (tracing()) trace(std::string("IAMVideoProcAmp::GetRange(") + procAmpName(Property) + ")");
  if (!pMin || !pMax || !pSteppingDelta || !pDefault || !pCapsFlags) return E_POINTER;
  return withFault(faultFor("IAMVideoProcAmp::GetRange"), nullptr, [&]() -> HRESULT {
    long lo, hi, step, def;
    // An unsupported property returns before any of the caller's values is written.
    if (!pictureControlRange(Property, &lo, &hi, &step, &def)) return kPropIdUnsupported;
    *pMin = static_cast<LONG>(lo);
    *pMax = static_cast<LONG>(hi);
    *pSteppingDelta = static_cast<LONG>(step);
    *pDefault = static_cast<LONG>(def);
    *pCapsFlags = VideoProcAmp_Flags_Manual;
    return S_OK;
  });
}

// The flags are ignored, since GetRange() and Get() report manual control only.
HRESULT CaptureFilter::Set(LONG Property, LONG lValue, LONG) {
  if (tracing()) trace(std::string("IAMVideoProcAmp::Set(") + procAmpName(Property) + "," + std::to_string(lValue) + ")");
  return withFault(faultFor("IAMVideoProcAmp::Set"), nullptr, [&]() -> HRESULT {
    long lo, hi, step, def;
    if (!pictureControlRange(Property, &lo, &hi, &step, &def)) return kPropIdUnsupported;
    // A value out of range is refused, not clamped, and the stepping delta isn't checked.
    if (lValue < lo || lValue > hi) return E_INVALIDARG;
    // The controls live in the device's state, not in this filter. produce() copies them under the
    // same lock, so a change shows from the next frame on.
    std::lock_guard<std::mutex> lock(device_->state->mutex);
    setPictureControl(device_->state->controls, Property, lValue);
    return S_OK;
  });
}

HRESULT CaptureFilter::Get(LONG Property, LONG* lValue, LONG* Flags) {
  if (tracing()) trace(std::string("IAMVideoProcAmp::Get(") + procAmpName(Property) + ")");
  if (!lValue || !Flags) return E_POINTER;
  return withFault(faultFor("IAMVideoProcAmp::Get"), nullptr, [&]() -> HRESULT {
    long v;
    {
      std::lock_guard<std::mutex> lock(device_->state->mutex);
      if (!getPictureControl(device_->state->controls, Property, &v)) return kPropIdUnsupported;
    }
    *lValue = static_cast<LONG>(v);
    *Flags = VideoProcAmp_Flags_Manual;
    return S_OK;
  });
}

HRESULT CaptureFilter::GetPages(CAUUID* pPages) {
  if (tracing()) trace("ISpecifyPropertyPages::GetPages");
  if (!pPages) return E_POINTER;
  // Cleared before anything can fail, so the caller finds an empty list after an error.
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  return withFault(faultFor("ISpecifyPropertyPages::GetPages"), nullptr, [&]() -> HRESULT {
    std::vector<GUID> pages = {kVideoProcAmpPage, kStreamFormatPage};
    if (device_->hasCrossbar) pages.push_back(kCrossbarPage);
    // The array must come from task memory because the caller frees it with CoTaskMemFree.
    auto* elems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * pages.size()));
    if (!elems) return E_OUTOFMEMORY;
    std::copy(pages.begin(), pages.end(), elems);
    pPages->cElems = static_cast<ULONG>(pages.size());
    pPages->pElems = elems;
    return S_OK;
  });
}

}  // namespace

// The caller owns the first reference and must release it. The crossbar isn't created here but in
// addUpstream(), once there is a graph to put it in.
IBaseFilter* createCaptureFilter(const DeviceConfigPtr& device) {
  return static_cast<IBaseFilter*>(new CaptureFilter(device));
}

}  // namespace mediafw
