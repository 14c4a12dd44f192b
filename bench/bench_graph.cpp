// One frame through a capture graph as the library builds it: source pin ->
// (Smart Tee) -> converter -> sample grabber (buffering) -> null renderer,
// pushed on the calling thread, plus the library's GetCurrentBuffer copy.
// Shows the cost of the graph itself beside the conversion it needs.
#include "core/convert.h"
#include "core/graph.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace mediafw;

// A source filter whose frame is encoded once, in the constructor, so that push times only
// delivery: take a pooled sample, copy the frame in, hand it down the graph.
class PushSource final : public BaseFilter, public LiveCount<PushSource> {
 public:
  static constexpr const char* kLiveName = "BenchSource";
  PushSource(GUID subtype, int w, int h) : BaseFilter(u"Bench Source"), subtype_(subtype), w_(w), h_(h) {
    pin_ = addPin<Pin>(u"Capture", PIN_CATEGORY_CAPTURE);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 13);
    frame_.resize(sampleBytes(formatFromSubtype(subtype), w, h));
    FrameEncoder enc;
    // The first resize gives the encoder room; this one cuts frame_ to the length it reports,
    // which for MJPG depends on the picture.
    frame_.resize(enc.encodeFrame(formatFromSubtype(subtype), rgb.data(), w, h, frame_.data(), frame_.size()));
  }
  CLSID classId() const override { return CLSID_VideoCaptureFilter; }
  void push() {
    MediaSample* s = pool_.get(static_cast<LONG>(frame_.size()));
    std::memcpy(s->data(), frame_.data(), frame_.size());
    pin_->deliver(s);
    // Drops push's own reference; whoever keeps the sample longer has to hold one of its own.
    s->Release();
  }

 private:
  class Pin : public OutputPin {
   public:
    using OutputPin::OutputPin;
    std::vector<MediaType> mediaTypes() const override {
      // The cast holds because only PushSource can create this private class.
      auto* s = static_cast<PushSource*>(filter());
      return {MediaType::adopt(makeVideoType(s->subtype_, s->w_, s->h_, 30))};
    }
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const override {
      // Only the source's own subtype is accepted, so for YUY2 and MJPG a converter has to sit
      // between this pin and the RGB24 grabber.
      return mt.subtype == static_cast<PushSource*>(filter())->subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
  };
  GUID subtype_;
  int w_, h_;
  OutputPin* pin_;
  std::vector<BYTE> frame_;
  SamplePool pool_;
};

void graphFrame(benchmark::State& state, GUID subtype) {
  const int w = 640, h = 480;
  void* p = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &p);
  auto* graph = static_cast<IGraphBuilder*>(p);
  CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2, &p);
  auto* builder = static_cast<ICaptureGraphBuilder2*>(p);
  builder->SetFiltergraph(graph);
  auto* source = new PushSource(subtype, w, h);
  graph->AddFilter(source, u"Source");
  IBaseFilter* grabberFilter = createSampleGrabber();
  IBaseFilter* renderer = createNullRenderer();
  graph->AddFilter(grabberFilter, u"Sample Grabber");
  graph->AddFilter(renderer, u"NullRenderer");
  ISampleGrabber* grabber = nullptr;
  grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber));
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB24;
  grabber->SetMediaType(&mt);
  // Without buffering, GetCurrentBuffer below would have no frame to return.
  grabber->SetBufferSamples(TRUE);
  // The source has only a capture pin, so asking for the preview category is what brings in the
  // Smart Tee. On failure the loop below runs no iteration, but the clean-up still happens.
  if (builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source),
                            grabberFilter, renderer) != S_OK)
    state.SkipWithError("RenderStream failed");
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  control->Run();
  std::vector<BYTE> out(rgb24Stride(w) * h);
  for (auto _ : state) {
    // Delivery runs on this thread, so the grabber already holds this frame when it is read below.
    source->push();
    // GetCurrentBuffer takes the capacity here and may write the size back, so it is set again on
    // each pass.
    LONG size = static_cast<LONG>(out.size());
    grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Counts the RGB24 bytes received, not the encoded bytes pushed, so the three subtypes share one
  // scale.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
  // The graph is stopped before any reference is given up.
  control->Stop();
  control->Release();
  grabber->Release();
  grabberFilter->Release();
  renderer->Release();
  source->Release();
  builder->Release();
  graph->Release();
}

void BM_GraphFrameRgb24(benchmark::State& s) { graphFrame(s, MEDIASUBTYPE_RGB24); }
void BM_GraphFrameYuy2(benchmark::State& s) { graphFrame(s, MEDIASUBTYPE_YUY2); }
void BM_GraphFrameMjpg(benchmark::State& s) { graphFrame(s, MEDIASUBTYPE_MJPG); }
BENCHMARK(BM_GraphFrameRgb24);
BENCHMARK(BM_GraphFrameYuy2);
BENCHMARK(BM_GraphFrameMjpg);

// The memcpy that the RGB24 case cannot avoid (source sample + grabber
// buffer + GetCurrentBuffer copy), for comparison.
void BM_ThreeCopies640x480(benchmark::State& state) {
  std::vector<BYTE> a(rgb24Stride(640) * 480, 1), b(a.size()), c(a.size()), d(a.size());
  for (auto _ : state) {
    // Each copy reads the previous one's output, as the frame does on its way through the graph.
    std::memcpy(b.data(), a.data(), a.size());
    std::memcpy(c.data(), b.data(), b.size());
    std::memcpy(d.data(), c.data(), c.size());
    benchmark::DoNotOptimize(d.data());
  }
  // Counts the frame once, not three times, so the rate compares directly with graphFrame's: 640 *
  // 3 * 480 = 921600 bytes an iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_ThreeCopies640x480);

}  // namespace

BENCHMARK_MAIN();
