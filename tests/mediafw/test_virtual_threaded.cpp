// The virtual devices streaming in running graphs: source -> (Smart Tee,
// converters) -> sample grabber -> null renderer, as the library builds it.
// Waits are bounded counts of frames, never measurements of speed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/convert.h"
#include "virtual_support.h"

using mediafw::ComPtr;
using vtest::cam;
using vtest::query;
using vtest::VirtualTest;

namespace {

// Keeps what the grabber hands over. Not a layer object: it lives on the
// test's stack, so its reference count is a formality.
class Collector final : public ISampleGrabberCB {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* s) override {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const LONG n = s->GetActualDataLength();
    REFERENCE_TIME start = 0, end = 0;
    const bool timed = s->GetTime(&start, &end) == S_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    lengths_.push_back(n);
    if (timed) starts_.push_back(start);
    last_.assign(p, p + n);
    if (n == static_cast<LONG>(mediafw::rgb24Stride(width_) * static_cast<size_t>(height_)))
      sequences_.push_back(mediafw::frameSequence(p, width_, height_, true));
    cv_.notify_all();
    return S_OK;
  }

  void expect(int w, int h) {
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = w;
    height_ = h;
  }
  // Waits (at most 10 s) until count samples arrived; true when they did.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lengths_.size() >= count; });
  }
  // Waits (at most 10 s) for a sample whose bytes satisfy pred.
  template <class Pred>
  bool waitForFrame(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !last_.empty() && pred(last_); });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lengths_.clear();
    starts_.clear();
    sequences_.clear();
    last_.clear();
  }
  std::vector<long> sequences() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sequences_;
  }
  std::vector<LONG> lengths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lengths_;
  }
  std::vector<REFERENCE_TIME> starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }
  std::vector<BYTE> last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int width_ = 0, height_ = 0;
  std::vector<LONG> lengths_;
  std::vector<REFERENCE_TIME> starts_;
  std::vector<long> sequences_;
  std::vector<BYTE> last_;
};

// Device 0 of the current list in a graph built like the library's.
class Rig {
 public:
  explicit Rig(Collector* collector, size_t device = 0) : collector_(collector) {
    source = vtest::bind(device);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph.put())),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               reinterpret_cast<void**>(builder.put())),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(grabberFilter.put())),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(renderer.put())),
              S_OK);
    grabber = query<ISampleGrabber>(grabberFilter.get(), IID_ISampleGrabber);
    control = query<IMediaControl>(graph.get(), IID_IMediaControl);
    builder->SetFiltergraph(graph.get());
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(source.get(), u"Source")));
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(grabberFilter.get(), u"Sample Grabber")));
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(renderer.get(), u"Null Renderer")));
  }
  ~Rig() {
    if (control) control->Stop();
    if (grabber) grabber->SetCallback(nullptr, 0);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // The crossbar upstream of the source (added on the way).
  ComPtr<IAMCrossbar> crossbar() {
    ComPtr<IAMCrossbar> x;
    EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, source.get(), IID_IAMCrossbar,
                                     reinterpret_cast<void**>(x.put())),
              S_OK);
    return x;
  }
  // Connects everything for RGB24 at the grabber and runs the graph.
  void start() {
    AM_MEDIA_TYPE* mt = nullptr;
    auto config = vtest::streamConfig(source.get());
    ASSERT_TRUE(config);
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    collector_->expect(mediafw::videoInfo(*mt)->bmiHeader.biWidth, mediafw::videoInfo(*mt)->bmiHeader.biHeight);
    mediafw::deleteMediaType(mt);
    AM_MEDIA_TYPE rgb{};
    rgb.majortype = MEDIATYPE_Video;
    rgb.subtype = MEDIASUBTYPE_RGB24;
    rgb.formattype = FORMAT_VideoInfo;
    ASSERT_EQ(grabber->SetMediaType(&rgb), S_OK);
    ASSERT_EQ(grabber->SetCallback(collector_, 0), S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, source.get(), grabberFilter.get(),
                                    renderer.get()),
              S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
  }

  ComPtr<IBaseFilter> source, grabberFilter, renderer;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IMediaControl> control;

 private:
  Collector* collector_;
};

std::string device(const std::string& subtype, int w, int h, const std::string& extra = "") {
  return "{\"name\": \"Cam\", \"format\": {\"subtype\": \"" + subtype + "\", \"width\": " + std::to_string(w) +
         ", \"height\": " + std::to_string(h) + "}, \"capabilities\": [{\"subtype\": \"" + subtype +
         "\", \"min\": [" + std::to_string(w) + ", " + std::to_string(h) + "], \"max\": [" + std::to_string(w) + ", " +
         std::to_string(h) + "]}]" + (extra.empty() ? "" : ", " + extra) + "}";
}

class Streaming : public VirtualTest {};

TEST_F(Streaming, FramesFollowEachOtherAtTheDeviceRate) {
  // Through the capture pin and a Smart Tee, or through the preview pin.
  for (bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview pin" : "capture pin");
    use({device("YUY2", 320, 240, std::string("\"fps\": 40, \"previewPin\": ") + (preview ? "true" : "false"))});
    Collector c;
    {
      Rig rig(&c);
      rig.start();
      ASSERT_TRUE(c.waitFor(12));
      rig.control->Stop();
      ComPtr<IBaseFilter> tee;
      EXPECT_EQ(rig.graph->FindFilterByName(u"Smart Tee", tee.put()) == S_OK, !preview);
    }
    auto seq = c.sequences();
    ASSERT_GE(seq.size(), 12u);
    EXPECT_GE(seq[0], 0);
    for (size_t i = 1; i < seq.size(); i++) EXPECT_EQ(seq[i], seq[i - 1] + 1) << i;
    // The samples are stamped at the configured rate: 1/40 s apart.
    auto starts = c.starts();
    ASSERT_GE(starts.size(), 12u);
    for (size_t i = 1; i < starts.size(); i++) EXPECT_EQ(starts[i] - starts[i - 1], 250000) << i;
  }
}

TEST_F(Streaming, ADeviceAtZeroFpsNeverDelivers) {
  use({device("YUY2", 320, 240, "\"fps\": 0"), device("YUY2", 320, 240, "\"fps\": 50")});
  Collector still;
  Rig rig(&still);
  rig.start();
  // A device that does deliver, in a graph of its own, shows the wait was long enough.
  Collector moving;
  {
    Rig other(&moving, 1);
    other.start();
    EXPECT_TRUE(moving.waitFor(5));
  }
  EXPECT_TRUE(still.lengths().empty());
}

TEST_F(Streaming, EverySubtypeReachesTheGrabberWithItsSequenceNumber) {
  const char* subtypes[] = {"YUY2", "YVYU", "YUYV", "UYVY", "IYUV", "I420", "YV12", "NV12", "YVU9", "Y411", "Y41P",
                            "Y211", "AYUV", "RGB24", "RGB32", "RGB555", "RGB565", "Y800", "Y8", "GREY", "MJPG"};
  for (const char* s : subtypes) {
    SCOPED_TRACE(s);
    use({device(s, 320, 240, "\"fps\": 60")});
    Collector c;
    {
      Rig rig(&c);
      rig.start();
      ASSERT_TRUE(c.waitFor(3));
      rig.control->Stop();
    }
    auto seq = c.sequences();
    ASSERT_GE(seq.size(), 3u);
    for (long n : seq) EXPECT_GE(n, 0);
    EXPECT_EQ(seq[1], seq[0] + 1);
  }
}

TEST_F(Streaming, SolidColourArrivesExactlyAndPictureControlsChangeItLive) {
  // Width 6: 18 bytes of pixels and 2 of padding in every row.
  use({device("RGB24", 6, 4, "\"fps\": 60, \"pattern\": \"solid\", \"color\": [200, 100, 50]")});
  Collector c;
  Rig rig(&c);
  rig.start();
  ASSERT_TRUE(c.waitFor(1));
  auto frame = c.last();
  ASSERT_EQ(frame.size(), 20u * 4);
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 6; x++) {
      const BYTE* px = &frame[static_cast<size_t>(y) * 20 + static_cast<size_t>(x) * 3];
      EXPECT_EQ(px[0], 50);
      EXPECT_EQ(px[1], 100);
      EXPECT_EQ(px[2], 200);
    }
  }
  // A second filter of the device, as the settings window binds it, turns
  // the brightness up; the running pictures change.
  ComPtr<IBaseFilter> settings = vtest::bind(0);
  auto amp = query<IAMVideoProcAmp>(settings.get(), IID_IAMVideoProcAmp);
  ASSERT_TRUE(amp);
  LONG lo, hi, step, def, caps;
  ASSERT_EQ(amp->GetRange(VideoProcAmp_Brightness, &lo, &hi, &step, &def, &caps), S_OK);
  ASSERT_EQ(amp->Set(VideoProcAmp_Brightness, hi, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_TRUE(c.waitForFrame([](const std::vector<BYTE>& f) { return f[0] > 50 && f[1] > 100; }));
  // The settings filter itself never streams: it is in no graph.
  FILTER_STATE st;
  EXPECT_EQ(settings->GetState(0, &st), S_OK);
  EXPECT_EQ(st, State_Stopped);
}

TEST_F(Streaming, TheRoutedCrossbarInputShowsInThePictures) {
  // Input 0 shows colour bars, input 1 grey steps.
  use({device("RGB24", 320, 240, "\"fps\": 60, \"crossbar\": [\"Tuner\", \"Composite\"]")});
  auto greyRow = [](const std::vector<BYTE>& f) {
    // A row a quarter of the way down the picture (rows are stored bottom up).
    const size_t stride = mediafw::rgb24Stride(320);
    const BYTE* row = &f[stride * (240 - 1 - 60)];
    for (int x = 0; x < 320; x++)
      if (row[x * 3] != row[x * 3 + 1] || row[x * 3 + 1] != row[x * 3 + 2]) return false;
    return true;
  };
  Collector c;
  Rig rig(&c);
  ComPtr<IAMCrossbar> x = rig.crossbar();
  ASSERT_TRUE(x);
  rig.start();
  ASSERT_TRUE(c.waitFor(1));
  EXPECT_FALSE(greyRow(c.last()));
  ASSERT_EQ(x->Route(0, 1), S_OK);
  EXPECT_TRUE(c.waitForFrame(greyRow));
  ASSERT_EQ(x->Route(0, 0), S_OK);
  EXPECT_TRUE(c.waitForFrame([&](const std::vector<BYTE>& f) { return !greyRow(f); }));
}

TEST_F(Streaming, SamplesOfTheWrongLength) {
  struct Case {
    std::string extra;
    LONG length;
  };
  const Case cases[] = {
      {"\"sampleLength\": 1000", 1000},
      {"\"sampleLength\": 0", 0},
      {"\"padRows\": 4", (64 * 3 + 4) * 48},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.extra);
    use({device("RGB24", 64, 48, "\"fps\": 60, " + k.extra)});
    Collector c;
    {
      Rig rig(&c);
      rig.start();
      ASSERT_TRUE(c.waitFor(3));
      rig.control->Stop();
    }
    for (LONG n : c.lengths()) EXPECT_EQ(n, k.length);
  }
}

TEST_F(Streaming, FormatIsFixedWhileTheConnectedPinRuns) {
  use({"{\"name\": \"Cam\", \"fps\": 30, \"format\": {\"subtype\": \"YUY2\", \"width\": 320, \"height\": 240},"
       " \"capabilities\": [{\"subtype\": \"YUY2\", \"min\": [160, 120], \"max\": [640, 480], \"step\": [160, 120]}]}"});
  Collector c;
  Rig rig(&c);
  rig.start();
  ASSERT_TRUE(c.waitFor(1));
  auto config = vtest::streamConfig(rig.source.get());
  auto t = vtest::videoType(MEDIASUBTYPE_YUY2, 640, 480);
  EXPECT_EQ(config->SetFormat(&t.get()), VFW_E_NOT_STOPPED);
  // Stopped, the pin reconnects to its peer with the new format (what lies
  // further downstream is the graph builder's to rebuild).
  rig.control->Stop();
  ASSERT_EQ(config->SetFormat(&t.get()), S_OK);
  ComPtr<IPin> pin = vtest::pinNamed(rig.source.get(), u"Capture");
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mediafw::videoInfo(mt)->bmiHeader.biWidth, 640);
  EXPECT_EQ(mediafw::videoInfo(mt)->bmiHeader.biHeight, 480);
  mediafw::freeMediaType(mt);
  // A size off the grid leaves the connection as it was.
  auto off = vtest::videoType(MEDIASUBTYPE_YUY2, 500, 480);
  EXPECT_EQ(config->SetFormat(&off.get()), VFW_E_INVALIDMEDIATYPE);
  ComPtr<IPin> peer;
  EXPECT_EQ(pin->ConnectedTo(peer.put()), S_OK);
}

}  // namespace
