// Running graphs with a streaming source: grabber callbacks on the
// streaming thread, SetCallback while a delivery is under way, the delayed
// start of a Run that returns S_FALSE, and Stop joining the stream.
#include "test_graph_filters.h"

#include "live_check.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace mediafw_test;

namespace {

// A callback whose SampleCB can be held inside until released.
class Callback final : public ISampleGrabberCB {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes: the callback is a member of the fixture. The count starts at 0, so any
  // reference still held by the grabber shows up in TearDown.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++calls;
    length = sample->GetActualDataLength();
    thread = std::this_thread::get_id();
    inside = true;
    // Wakes a test waiting for inside before this thread parks itself below.
    cv.notify_all();
    // Waiting releases the mutex, so the test can inspect the fields and clear hold while the
    // delivery is stuck here. With hold false it passes straight through.
    cv.wait(lock, [&] { return !hold; });
    // Runs with the mutex held, so onCall must not lock it or use waitFor.
    if (onCall) onCall();
    inside = false;
    // Never cleared again: it says that some call has finished, not that none is in progress.
    left = true;
    cv.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG len) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++bufferCalls;
    length = len;
    cv.notify_all();
    return S_OK;
  }
  // Waits (bounded) until pred holds under the lock.
  template <class P>
  bool waitFor(P pred) {
    // Returns false after five seconds, so a missing callback fails the test instead of hanging
    // it. The predicate runs under the lock and may read the plain fields.
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), pred);
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<long> refs{0};
  int calls = 0, bufferCalls = 0;
  LONG length = 0;
  bool hold = false, inside = false, left = false;
  std::thread::id thread;
  std::function<void()> onCall;
};

// Builds source, grabber and null renderer into one graph. The source gives YUY2 while the grabber
// asks for RGB24, so rendering has to put a converter between them.
class Streaming : public LiveCheck {
 protected:
  void SetUp() override {
    LiveCheck::SetUp();
    setGlobalFaults(nullptr);
    graph = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    ASSERT_NE(graph, nullptr);
    TestSource::Options o;
    o.subtype = MEDIASUBTYPE_YUY2;
    o.width = 8;
    o.height = 4;
    // One frame every 5 ms, which the sleeps in the tests are measured against.
    o.fps = 200;
    source = new TestSource(o);
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
    renderer = create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
    ASSERT_EQ(graph->AddFilter(grabberFilter, u"Sample Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"NullRenderer"), S_OK);
    ASSERT_EQ(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)), S_OK);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    grabber->SetMediaType(&mt);
    builder = create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
    ASSERT_EQ(builder->SetFiltergraph(graph), S_OK);
    // The source has no preview pin here, only its capture pin, yet a request for the preview
    // category is expected to succeed with plain S_OK.
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source),
                                    grabberFilter, renderer),
              S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  }
  void TearDown() override {
    // Cleared first so that an injected fault cannot affect the Stop below. Stop precedes the
    // releases so that no delivery is running while the filters are let go.
    setGlobalFaults(nullptr);
    if (control) {
      control->Stop();
      control->Release();
    }
    for (IUnknown* u : std::initializer_list<IUnknown*>{grabber, grabberFilter, renderer, source, builder, graph})
      if (u) u->Release();
    EXPECT_EQ(cb.refs, 0) << "the grabber keeps no reference on a callback it was told to drop";
    LiveCheck::TearDown();
  }

  IGraphBuilder* graph = nullptr;
  ICaptureGraphBuilder2* builder = nullptr;
  IMediaControl* control = nullptr;
  TestSource* source = nullptr;
  IBaseFilter* grabberFilter = nullptr;
  IBaseFilter* renderer = nullptr;
  ISampleGrabber* grabber = nullptr;
  Callback cb;
};

TEST_F(Streaming, CallbacksRunOnTheStreamingThreadForEverySample) {
  ASSERT_EQ(grabber->SetCallback(&cb, 0), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(cb.waitFor([&] { return cb.calls >= 5; }));
  {
    std::lock_guard<std::mutex> lock(cb.mutex);
    EXPECT_NE(cb.thread, std::this_thread::get_id());
    // 8 pixels of 3 bytes make a 24-byte row, times 4 rows is 96; unconverted YUY2 would give 64.
    EXPECT_EQ(cb.length, 24 * 4);  // RGB24 after the converter
  }
  ASSERT_EQ(grabber->SetCallback(&cb, 1), S_OK);  // BufferCB instead
  ASSERT_TRUE(cb.waitFor([&] { return cb.bufferCalls >= 3; }));
  ASSERT_EQ(grabber->SetCallback(nullptr, 0), S_OK);
  // Only 0 (SampleCB) and 1 (BufferCB) are valid. The refused call must not keep a reference to cb
  // either, or TearDown would see it.
  EXPECT_EQ(grabber->SetCallback(&cb, 2), E_INVALIDARG);
  // Every sample went on to the renderer as well (the last one may still be
  // on its way there when the callback has returned).
  for (int i = 0; i < 500 && nullRendererSamples(renderer) < 8; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  control->Stop();
  // At least five SampleCB and three BufferCB deliveries were seen, hence eight.
  EXPECT_GE(nullRendererSamples(renderer), 8);
}

TEST_F(Streaming, SetCallbackNullWaitsForTheDeliveryInsideTheCallback) {
  // Set before Run, while no streaming thread exists yet, so no lock is needed.
  cb.hold = true;
  ASSERT_EQ(grabber->SetCallback(&cb, 0), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(cb.waitFor([&] { return cb.inside; }));

  std::atomic<bool> returned{false};
  bool leftWhenReturned = false;
  // SetCallback is expected to block here, so it runs on a second thread while the test thread
  // stays free to release the callback.
  std::thread unhook([&] {
    grabber->SetCallback(nullptr, 1);
    std::lock_guard<std::mutex> lock(cb.mutex);
    leftWhenReturned = cb.left;
    returned = true;
  });
  Sleep(50);  // room for a wrong implementation to return early
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard<std::mutex> lock(cb.mutex);
    cb.hold = false;
  }
  cb.cv.notify_all();
  // The join also orders the write of leftWhenReturned before its read below.
  unhook.join();
  EXPECT_TRUE(leftWhenReturned);
  // No delivery enters the callback after SetCallback(null) returned.
  int calls;
  {
    std::lock_guard<std::mutex> lock(cb.mutex);
    calls = cb.calls;
  }
  // About six frame periods, enough for a callback still hooked up to be entered again.
  Sleep(30);
  std::lock_guard<std::mutex> lock(cb.mutex);
  EXPECT_EQ(cb.calls, calls);
}

// Here the caller is the delivery itself; waiting for that delivery to end would deadlock.
TEST_F(Streaming, SetCallbackFromInsideTheCallbackDoesNotWait) {
  std::atomic<HRESULT> inner{E_FAIL};
  bool once = false;
  cb.onCall = [&] {
    if (once) return;
    once = true;
    inner = grabber->SetCallback(nullptr, 0);
  };
  ASSERT_EQ(grabber->SetCallback(&cb, 0), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  // left is set only after onCall has returned, so inner holds its final value by now.
  ASSERT_TRUE(cb.waitFor([&] { return cb.left; }));
  EXPECT_EQ(inner.load(), S_OK);
  std::lock_guard<std::mutex> lock(cb.mutex);
  EXPECT_EQ(cb.calls, 1);
}

TEST_F(Streaming, RunWithDelayedStartReturnsSFalseAndRunsSoonAfter) {
  // The value 1 is S_FALSE: Run reports it and the graph starts a little later.
  setFaults({{"IMediaControl::Run", "0x00000001"}});
  ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
  EXPECT_EQ(control->Run(), S_FALSE);
  // The library's first-frame wait: poll GetCurrentBuffer until a frame is there.
  LONG size = 0;
  HRESULT hr = VFW_E_WRONG_STATE;
  for (int i = 0; i < 500 && hr != S_OK; ++i) {
    // A null buffer asks for the size alone. The loop gives up after 500 tries of 10 ms, about
    // five seconds.
    hr = grabber->GetCurrentBuffer(&size, nullptr);
    if (hr != S_OK) Sleep(10);
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(size, 24 * 4);
  OAFilterState st;
  EXPECT_EQ(control->GetState(0, &st), S_OK);
  EXPECT_EQ(st, State_Running);
}

TEST_F(Streaming, StopBeforeTheDelayedStartCancelsIt) {
  setFaults({{"IMediaControl::Run", "0x00000001"}});
  EXPECT_EQ(control->Run(), S_FALSE);
  OAFilterState st;
  // With a timeout of 0 GetState does not wait, so the pending start is seen as intermediate.
  EXPECT_EQ(control->GetState(0, &st), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(control->Stop(), S_OK);
  Sleep(120);  // past the start it would have made
  // Had the delayed start survived Stop, onRun would have counted it.
  EXPECT_EQ(source->runs, 0);
  EXPECT_EQ(control->GetState(0, &st), S_OK);
  EXPECT_EQ(st, State_Stopped);
}

TEST_F(Streaming, StopJoinsTheStreamAndRestartWorks) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The renderer's count carries on over restarts, so each round measures from its own baseline.
    long before = nullRendererSamples(renderer);
    ASSERT_EQ(control->Run(), S_OK);
    for (int i = 0; i < 500 && nullRendererSamples(renderer) < before + 3; ++i) Sleep(2);
    EXPECT_GE(nullRendererSamples(renderer), before + 3);
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    long stopped = nullRendererSamples(renderer);
    // A stream that outlived Stop would have time for about six more frames, and the count would
    // move.
    Sleep(30);
    EXPECT_EQ(nullRendererSamples(renderer), stopped);
  }
}

}  // namespace
