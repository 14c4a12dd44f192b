// mediafw core: the sample grabber (CLSID_SampleGrabber).
//
// It passes every sample on to its output and, on the streaming thread:
//  - with SetBufferSamples(TRUE), copies the sample into a buffer of its own
//    (grown only when a sample is larger than any before, so steady
//    streaming allocates nothing); GetCurrentBuffer hands out that copy;
//  - with a callback set, calls SampleCB (0) or BufferCB (1) once per sample.
//
// SetCallback (with null or another callback) returns only after a delivery
// that is inside the old callback at that moment has left it, so the caller
// may destroy the old callback object right afterwards. Called from inside
// the callback itself (on the streaming thread) it does not wait, since that
// delivery is the caller.
#include "core/graph.h"

namespace mediafw {

namespace {

// Samples arrive at the input pin on the streaming thread and go through onSample, which copies,
// calls back and then delivers to the output pin. Application calls change the settings from other
// threads, so the wanted type, the copied buffer and the callback each have their own mutex, and
// the one-shot flags are atomic. No two of these mutexes are held together, and none is held
// during a callback or a delivery, so a callback may call back into the grabber.
class SampleGrabber final : public BaseFilter, public ISampleGrabber, public LiveCount<SampleGrabber> {
 public:
  static constexpr const char* kLiveName = "SampleGrabber";
  SampleGrabber() : BaseFilter(u"SampleGrabber") {
    in_ = addPin<In>(u"Input");
    out_ = addPin<Out>(u"Output");
  }
  ~SampleGrabber() override {
    if (cb_) cb_->Release();
  }
  CLSID classId() const override { return CLSID_SampleGrabber; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (ppv && iid == IID_ISampleGrabber) {
      // Only requests for ISampleGrabber consult the fault table. A null-out fault gives S_OK with
      // a null pointer, so callers must test the pointer as well as the result.
      Fault f = faultFor("SampleGrabber::QueryInterface:ISampleGrabber");
      if (f.nullOut || f.fails()) {
        *ppv = nullptr;
        return f.nullOut ? S_OK : f.hr;
      }
    }
    return queryImpl(iid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return releaseImpl(); }

  HRESULT STDMETHODCALLTYPE SetOneShot(BOOL OneShot) override {
    if (tracing()) trace("ISampleGrabber::SetOneShot(" + std::to_string(OneShot ? 1 : 0) + ")");
    Fault f = faultFor("ISampleGrabber::SetOneShot");
    if (f.fails()) return f.hr;
    oneShot_ = OneShot != FALSE;
    // Every successful call re-arms the one-shot, so the next sample passes again even if one was
    // already taken.
    oneShotDone_ = false;
    return result(f);
  }

  HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* pType) override {
    if (tracing()) {
      std::string major = !pType                                 ? "null"
                          : pType->majortype == MEDIATYPE_Video  ? "Video"
                          : pType->majortype == GUID{}           ? "any"
                                                                 : guidString(pType->majortype);
      std::string sub = !pType ? "null" : pType->subtype == GUID{} ? "any" : subtypeName(pType->subtype);
      trace("ISampleGrabber::SetMediaType(" + major + "," + sub + ")");
    }
    Fault f = faultFor("ISampleGrabber::SetMediaType");
    if (f.fails()) return f.hr;
    if (!pType) return E_POINTER;
    std::lock_guard<std::mutex> lock(typeMutex_);
    // The type is only stored here. It takes effect when the input pin next checks a type and
    // leaves an existing connection as it is.
    wanted_ = MediaType(*pType);
    hasWanted_ = true;
    return result(f);
  }

  HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* pType) override {
    if (!pType) return E_POINTER;
    return in_->ConnectionMediaType(pType);
  }

  HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL BufferThem) override {
    if (tracing()) trace("ISampleGrabber::SetBufferSamples(" + std::to_string(BufferThem ? 1 : 0) + ")");
    Fault f = faultFor("ISampleGrabber::SetBufferSamples");
    if (f.fails()) return f.hr;
    std::lock_guard<std::mutex> lock(bufMutex_);
    buffering_ = BufferThem != FALSE;
    return result(f);
  }

  HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer) override {
    if (tracing()) trace("ISampleGrabber::GetCurrentBuffer");
    Fault f = faultFor("ISampleGrabber::GetCurrentBuffer");
    if (f.fails()) return f.hr;
    if (!pBufferSize) return E_POINTER;
    std::lock_guard<std::mutex> lock(bufMutex_);
    // Buffering must be on and at least one sample must have been copied, otherwise there is
    // nothing to hand out.
    if (!buffering_ || !hasSample_) return VFW_E_WRONG_STATE;
    // A null pBuffer is the size query: callers ask for the length first, allocate, then call
    // again. A larger sample may arrive in between, so the size is checked again below.
    if (!pBuffer) {
      *pBufferSize = bufLen_;
      return result(f);
    }
    if (*pBufferSize < bufLen_) return E_OUTOFMEMORY;
    std::memcpy(pBuffer, buffer_.data(), static_cast<size_t>(bufLen_));
    *pBufferSize = bufLen_;
    return result(f);
  }

  HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** ppSample) override {
    if (ppSample) *ppSample = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* pCallback, LONG WhichMethodToCallback) override {
    if (tracing())
      trace(std::string("ISampleGrabber::SetCallback(") + (pCallback ? "set" : "null") + "," +
            std::to_string(WhichMethodToCallback) + ")");
    Fault f = faultFor("ISampleGrabber::SetCallback");
    if (f.fails()) return f.hr;
    if (WhichMethodToCallback != 0 && WhichMethodToCallback != 1) return E_INVALIDARG;
    // The new reference is taken before the old one is dropped, so setting the same callback again
    // never brings its count to zero in between.
    if (pCallback) pCallback->AddRef();
    ISampleGrabberCB* old = nullptr;
    {
      std::unique_lock<std::mutex> lock(cbMutex_);
      old = cb_;
      cb_ = pCallback;
      which_ = WhichMethodToCallback;
      // Wait for the delivery now inside the callback (if any) to leave it,
      // unless that delivery is this very call.
      if (inCallback_ && callbackThread_ != std::this_thread::get_id()) {
        // The sequence number tells this delivery from later ones. If delivery 7 ends and 8 begins
        // before this thread wakes, inCallback_ is true again, but 8 differs from 7 and the wait
        // ends. Delivery 8 already uses the new callback.
        unsigned long seq = callbackSeq_;
        cbDone_.wait(lock, [&] { return !inCallback_ || callbackSeq_ != seq; });
      }
    }
    // Released outside cbMutex_, because the last Release may run the callback's destructor, which
    // is foreign code.
    if (old) old->Release();
    return result(f);
  }

 protected:
  void* getInterface(REFIID iid) override {
    // The cast matters: with several base classes the ISampleGrabber part has its own address,
    // which a plain this converted to void* would lose.
    if (iid == IID_ISampleGrabber) return static_cast<ISampleGrabber*>(this);
    return BaseFilter::getInterface(iid);
  }

 private:
  // For use after the fails() check, so a configured code here is a success code such as S_FALSE
  // and replaces S_OK. A null-out fault has no meaning for these calls and gives S_OK.
  static HRESULT result(const Fault& f) { return f.active && !f.nullOut ? f.hr : S_OK; }

  class In : public InputPin {
   public:
    using InputPin::InputPin;
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
      auto* g = static_cast<SampleGrabber*>(filter());
      std::lock_guard<std::mutex> lock(g->typeMutex_);
      if (!g->hasWanted_) return S_OK;
      const AM_MEDIA_TYPE& w = g->wanted_.get();
      // An all-zero GUID in the wanted type matches anything. With Video, RGB24 and a zero format
      // type, every RGB24 video type passes whatever its format block, while YUY2 is refused.
      const GUID zero{};
      if (w.majortype != zero && w.majortype != mt.majortype) return VFW_E_TYPE_NOT_ACCEPTED;
      if (w.subtype != zero && w.subtype != mt.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
      if (w.formattype != zero && w.formattype != mt.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
      return S_OK;
    }
    HRESULT receive(IMediaSample* sample) override { return static_cast<SampleGrabber*>(filter())->onSample(sample); }
  };

  class Out : public OutputPin {
   public:
    using OutputPin::OutputPin;
    std::vector<MediaType> mediaTypes() const override {
      auto* g = static_cast<SampleGrabber*>(filter());
      // The output offers exactly what the input agreed on, so the input has to be connected
      // first.
      if (!g->in_->isConnected()) return {};
      return {g->in_->connectionType()};
    }
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
      auto* g = static_cast<SampleGrabber*>(filter());
      if (!g->in_->isConnected()) return VFW_E_NOT_CONNECTED;
      MediaType c = g->in_->connectionType();
      // Only major type and subtype are compared; the format blocks may differ.
      return c->majortype == mt.majortype && c->subtype == mt.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
  };

  HRESULT onSample(IMediaSample* sample) {
    if (state() == State_Stopped) return VFW_E_WRONG_STATE;
    // Once the one-shot sample has passed, later ones are dropped before any copy, callback or
    // delivery.
    if (oneShot_ && oneShotDone_) return S_FALSE;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    LONG len = sample->GetActualDataLength();
    {
      std::lock_guard<std::mutex> lock(bufMutex_);
      if (buffering_) {
        // The vector never shrinks, so its size can exceed the current sample. After 600 bytes and
        // then 400, it still holds 600 while bufLen_ is 400; readers must go by bufLen_.
        if (buffer_.size() < static_cast<size_t>(len)) buffer_.resize(static_cast<size_t>(len));
        std::memcpy(buffer_.data(), data, static_cast<size_t>(len));
        bufLen_ = len;
        hasSample_ = true;
      }
    }
    ISampleGrabberCB* cb = nullptr;
    LONG which = 0;
    {
      std::lock_guard<std::mutex> lock(cbMutex_);
      // No reference is added to cb. It stays valid because SetCallback, when called from another
      // thread, waits for inCallback_ to clear before releasing it.
      cb = cb_;
      which = which_;
      if (cb) {
        inCallback_ = true;
        ++callbackSeq_;
        callbackThread_ = std::this_thread::get_id();
      }
    }
    if (cb) {
      REFERENCE_TIME t0 = 0, t1 = 0;
      // Sample times count 100 ns units, so dividing by 1e7 gives seconds: 400000 becomes 0.04. A
      // sample without a time reports 0.
      double t = SUCCEEDED(sample->GetTime(&t0, &t1)) ? static_cast<double>(t0) / 1e7 : 0.0;
      if (which == 0)
        cb->SampleCB(t, sample);
      else
        cb->BufferCB(t, data, len);
      {
        std::lock_guard<std::mutex> lock(cbMutex_);
        inCallback_ = false;
        callbackThread_ = std::thread::id();
      }
      // Notified after cbMutex_ is free, so a woken SetCallback can take it at once.
      cbDone_.notify_all();
    }
    // Delivery follows the callback, and its result is ignored: an unconnected output does not
    // make the grabber fail upstream.
    out_->deliver(sample);
    if (oneShot_) oneShotDone_ = true;
    return S_OK;
  }

  // Both pins are owned by the base class's pin list and live as long as the filter.
  InputPin* in_ = nullptr;
  OutputPin* out_ = nullptr;

  std::mutex typeMutex_;
  MediaType wanted_;
  bool hasWanted_ = false;

  std::atomic<bool> oneShot_{false};
  std::atomic<bool> oneShotDone_{false};

  std::mutex bufMutex_;
  bool buffering_ = false;
  bool hasSample_ = false;
  std::vector<BYTE> buffer_;
  LONG bufLen_ = 0;

  std::mutex cbMutex_;
  std::condition_variable cbDone_;
  ISampleGrabberCB* cb_ = nullptr;  // counted
  LONG which_ = 0;
  bool inCallback_ = false;
  unsigned long callbackSeq_ = 0;
  std::thread::id callbackThread_;
};

}  // namespace

// The caller receives the reference the object was created with and must release it.
IBaseFilter* createSampleGrabber() { return static_cast<IBaseFilter*>(new SampleGrabber); }

}  // namespace mediafw
