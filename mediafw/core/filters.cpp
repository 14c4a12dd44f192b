// mediafw core: the framework filters that capture graphs are built from
// (Smart Tee, Color Space Converter, MJPEG Decompressor, Null Renderer) and
// the registration of the core classes.
#include "core/graph.h"

#include "core/convert.h"

#include <cstdlib>

namespace mediafw {

namespace {

// Samples are pushed through these filters by each input pin's receive: the tee hands one sample
// to two outputs, the decoder converts it into a pooled RGB24 sample, and the renderer just counts
// it. Receive refuses samples with VFW_E_WRONG_STATE while its filter is stopped. Output pins take
// their type from the input side, so the input must be connected before an output has a type to
// offer. The pins keep no state of their own here; they reach their filter's through filter(). The
// factories and the registration at the end make the filters available by CLSID.
bool sameMajorAndSub(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype;
}

// An output pin that offers exactly the type its filter's input pin is
// connected with (Smart Tee, Sample Grabber).
class PassThroughOutput : public OutputPin {
 public:
  PassThroughOutput(BaseFilter* filter, const std::u16string& name, const GUID& category = GUID{})
      : OutputPin(filter, name, category) {}
  std::vector<MediaType> mediaTypes() const override {
    InputPin* in = filter()->firstInput();
    if (!in || !in->isConnected()) return {};
    return {in->connectionType()};
  }
  // Compares major type and subtype but not the format block, so a type with another frame size
  // passes this check. An unconnected input gets its own error code, which tells "too early" from
  // "wrong type".
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
    InputPin* in = filter()->firstInput();
    if (!in || !in->isConnected()) return VFW_E_NOT_CONNECTED;
    return sameMajorAndSub(mt, in->connectionType().get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
};

// ---------------------------------------------------------------- Smart Tee
class SmartTee final : public BaseFilter, public LiveCount<SmartTee> {
 public:
  static constexpr const char* kLiveName = "SmartTee";
  SmartTee() : BaseFilter(u"Smart Tee") {
    addPin<In>(u"Input");
    capture_ = addPin<PassThroughOutput>(u"Capture", PIN_CATEGORY_CAPTURE);
    preview_ = addPin<PassThroughOutput>(u"Preview", PIN_CATEGORY_PREVIEW);
  }
  CLSID classId() const override { return CLSID_SmartTee; }

 private:
  class In : public InputPin {
   public:
    using InputPin::InputPin;
    // The subtype is not looked at, so compressed and uncompressed video both pass; the tee never
    // reads the frame data.
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
      return mt.majortype == MEDIATYPE_Video || mt.majortype == MEDIATYPE_Interleaved ? S_OK
                                                                                      : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT receive(IMediaSample* sample) override {
      auto* tee = static_cast<SmartTee*>(filter());
      if (tee->state() == State_Stopped) return VFW_E_WRONG_STATE;
      // Both branches get the same sample: nobody downstream writes into it.
      tee->capture_->deliver(sample);
      // The results of both deliveries are ignored: a failure on the capture branch neither keeps
      // the sample from the preview branch nor reaches the upstream filter.
      tee->preview_->deliver(sample);
      return S_OK;
    }
  };
  OutputPin* capture_ = nullptr;
  OutputPin* preview_ = nullptr;
};

// ---------------------------------------------------------------- decoders
// Turns frames of its input format into RGB24 in the framework's layout
// (B,G,R, bottom row first, rows padded to 4 bytes). The colour space
// converter takes every uncompressed format, the MJPEG decompressor MJPG.
class Decoder final : public BaseFilter, public LiveCount<Decoder> {
 public:
  static constexpr const char* kLiveName = "DecoderFilter";
  explicit Decoder(bool mjpeg)
      : BaseFilter(mjpeg ? u"MJPEG Decompressor" : u"Color Space Converter"), mjpeg_(mjpeg) {
    in_ = addPin<In>(u"Input");
    out_ = addPin<Out>(u"Output");
  }
  CLSID classId() const override { return mjpeg_ ? CLSID_MjpegDec : CLSID_Colour; }

 private:
  class In : public InputPin {
   public:
    using InputPin::InputPin;
    // A format block is required because onConnected reads the size from it without checking for
    // null again.
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
      auto* d = static_cast<Decoder*>(filter());
      const VIDEOINFOHEADER* vih = videoInfo(mt);
      if (mt.majortype != MEDIATYPE_Video || !vih) return VFW_E_TYPE_NOT_ACCEPTED;
      PixelFormat f = formatFromSubtype(mt.subtype);
      if (f == PixelFormat::Unknown || !canDecode(f)) return VFW_E_TYPE_NOT_ACCEPTED;
      // Splits the formats between the two variants: for YUY2 the left side is false, which
      // matches only the converter; for MJPG it is true, which matches only the decompressor.
      if ((f == PixelFormat::MJPG) != d->mjpeg_) return VFW_E_TYPE_NOT_ACCEPTED;
      // A negative height is allowed and means top-down rows in a DIB header; only zero is
      // refused.
      if (vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0) return VFW_E_TYPE_NOT_ACCEPTED;
      return S_OK;
    }
    // Stores the format, size and rate that the output pin and transform work from until the next
    // connection.
    void onConnected(const AM_MEDIA_TYPE& mt) override {
      auto* d = static_cast<Decoder*>(filter());
      const VIDEOINFOHEADER* vih = videoInfo(mt);
      d->format_ = formatFromSubtype(mt.subtype);
      d->width_ = vih->bmiHeader.biWidth;
      // Drops the sign, so -480 is stored as 480 and can be used as a row count.
      d->height_ = std::abs(vih->bmiHeader.biHeight);
      // AvgTimePerFrame counts 100 ns units: 400000 gives 1e7 / 400000 = 25 frames a second. Zero
      // or less gives 0 instead of a division by zero.
      d->fps_ = vih->AvgTimePerFrame > 0 ? 1e7 / static_cast<double>(vih->AvgTimePerFrame) : 0;
    }
    HRESULT receive(IMediaSample* sample) override { return static_cast<Decoder*>(filter())->transform(sample); }
  };

  class Out : public OutputPin {
   public:
    using OutputPin::OutputPin;
    std::vector<MediaType> mediaTypes() const override {
      auto* d = static_cast<Decoder*>(filter());
      if (!d->in_->isConnected()) return {};
      return {MediaType::adopt(makeVideoType(MEDIASUBTYPE_RGB24, d->width_, d->height_, d->fps_))};
    }
    // A type without a format block is accepted on its subtype alone. If there is one, its size
    // must equal the input's, since transform does not scale; the height's sign and the frame rate
    // are not compared.
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
      auto* d = static_cast<Decoder*>(filter());
      if (!d->in_->isConnected()) return VFW_E_NOT_CONNECTED;
      if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_RGB24) return VFW_E_TYPE_NOT_ACCEPTED;
      const VIDEOINFOHEADER* vih = videoInfo(mt);
      if (vih && (vih->bmiHeader.biWidth != d->width_ || std::abs(vih->bmiHeader.biHeight) != d->height_))
        return VFW_E_TYPE_NOT_ACCEPTED;
      return S_OK;
    }
  };

  HRESULT transform(IMediaSample* in) {
    if (state() == State_Stopped) return VFW_E_WRONG_STATE;
    BYTE* src = nullptr;
    if (FAILED(in->GetPointer(&src)) || !src) return E_POINTER;
    // The actual data length, not the buffer's capacity, goes to the decoder, which lets it reject
    // a frame that is too short.
    LONG srcLen = in->GetActualDataLength();
    // A width of 5 and a height of 4 give rows of (15 + 3) & ~3 = 16 bytes, 64 bytes in all.
    size_t outBytes = rgb24Stride(width_) * static_cast<size_t>(height_);
    // The reference obtained here is given up by the Release below, whether or not the frame was
    // delivered.
    MediaSample* out = pool_.get(static_cast<LONG>(outBytes));
    bool ok = decoder_.decodeToRgb24(format_, src, static_cast<size_t>(srcLen), width_, height_, out->data(), outBytes);
    HRESULT hr = S_OK;
    if (ok) {
      REFERENCE_TIME t0, t1;
      if (SUCCEEDED(in->GetTime(&t0, &t1))) out->setTime(t0, t1);
      hr = out_->deliver(out);
    }
    // A frame that does not decode (short, corrupt) is dropped; streaming goes on.
    out->Release();
    return ok ? hr : S_OK;
  }

  // Fixed at construction; selects the filter's name, class ID and accepted input formats.
  bool mjpeg_;
  InputPin* in_ = nullptr;
  OutputPin* out_ = nullptr;
  PixelFormat format_ = PixelFormat::Unknown;
  int width_ = 0, height_ = 0;
  double fps_ = 0;
  // Keeps scratch buffers between frames and is not thread-safe, so transform must not run for two
  // samples of one filter at the same time.
  FrameDecoder decoder_;
  SamplePool pool_;
};

// ---------------------------------------------------------------- Null Renderer
class NullRenderer final : public BaseFilter, public LiveCount<NullRenderer> {
 public:
  static constexpr const char* kLiveName = "NullRenderer";
  NullRenderer() : BaseFilter(u"Null Renderer") { addPin<In>(u"In"); }
  CLSID classId() const override { return CLSID_NullRenderer; }
  // Atomic so that nullRendererSamples can read it while samples arrive. It is not reset on stop,
  // so the count runs on over a restart.
  std::atomic<long> samples{0};

 private:
  class In : public InputPin {
   public:
    using InputPin::InputPin;
    HRESULT checkMediaType(const AM_MEDIA_TYPE&) const override { return S_OK; }
    HRESULT receive(IMediaSample*) override {
      auto* r = static_cast<NullRenderer*>(filter());
      if (r->state() == State_Stopped) return VFW_E_WRONG_STATE;
      r->samples.fetch_add(1);
      return S_OK;
    }
  };
};

}  // namespace

IBaseFilter* createSmartTee() { return new SmartTee; }
IBaseFilter* createColourConverter() { return new Decoder(false); }
IBaseFilter* createMjpegDecompressor() { return new Decoder(true); }
IBaseFilter* createNullRenderer() { return new NullRenderer; }

// Gives -1 for null or for a filter of another class, which keeps that case apart from a renderer
// that has received 0 samples.
long nullRendererSamples(IBaseFilter* f) {
  auto* r = dynamic_cast<NullRenderer*>(f);
  return r ? r->samples.load() : -1;
}

void registerCoreClasses() {
  // The inner cast to IGraphBuilder settles which base interface supplies the IUnknown pointer.
  registerClass(CLSID_FilterGraph, "FilterGraph",
                [] { return static_cast<IUnknown*>(static_cast<IGraphBuilder*>(new FilterGraph)); });
  registerClass(CLSID_CaptureGraphBuilder2, "CaptureGraphBuilder2", [] { return createCaptureGraphBuilder(); });
  registerClass(CLSID_SampleGrabber, "SampleGrabber", [] { return static_cast<IUnknown*>(createSampleGrabber()); });
  registerClass(CLSID_NullRenderer, "NullRenderer", [] { return static_cast<IUnknown*>(createNullRenderer()); });
  registerClass(CLSID_SmartTee, "SmartTee", [] { return static_cast<IUnknown*>(createSmartTee()); });
  registerClass(CLSID_Colour, "Colour", [] { return static_cast<IUnknown*>(createColourConverter()); });
  registerClass(CLSID_MjpegDec, "MjpegDec", [] { return static_cast<IUnknown*>(createMjpegDecompressor()); });
}

}  // namespace mediafw
