// The filter graph, the capture graph builder, the framework filters and
// the sample grabber, driven from the test thread (no streaming threads).
#include "test_graph_filters.h"

#include "core/convert.h"
#include "live_check.h"

#include <algorithm>

using namespace mediafw_test;

namespace {

// Builds small graphs from test sources and sinks, pushes samples by hand and checks names,
// connections, states and bytes. SetUp makes a fresh graph, the helpers add filters to it, and
// TearDown gives back the references the fixture holds. Tests that loop over cases call TearDown
// and SetUp themselves, so that each case starts on an empty graph. GraphFaults builds on the same
// fixture and turns a fault key into the call it names.
class Graph : public LiveCheck {
 protected:
  void SetUp() override {
    LiveCheck::SetUp();
    // Comes before the graph is created, because CoCreateInstance itself can be faulted.
    setGlobalFaults(nullptr);
    graph = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    ASSERT_NE(graph, nullptr);
  }
  void TearDown() override {
    setGlobalFaults(nullptr);
    for (auto* f : owned) f->Release();
    owned.clear();
    if (builder) builder->Release();
    if (graph) graph->Release();
    // Nulling the pointers makes TearDown repeatable: looping tests call it between cases, and the
    // test framework calls it once more at the end.
    builder = nullptr;
    graph = nullptr;
    grabberFilter = renderer = nullptr;
    grabber = nullptr;
    LiveCheck::TearDown();
  }
  // Takes over the caller's reference and returns the same pointer. TearDown releases it, so a
  // test that keeps a filter must not release that reference itself.
  template <class F>
  F* keep(F* f) {
    owned.push_back(f);
    return f;
  }
  // The returned source is borrowed from `owned` and stays valid until TearDown, even if the graph
  // drops it.
  TestSource* addSource(const TestSource::Options& o, const char16_t* name = u"Test Source") {
    auto* s = keep(new TestSource(o));
    EXPECT_EQ(graph->AddFilter(s, name), S_OK);
    return s;
  }
  // Call it at most once per SetUp: it assigns builder without releasing an earlier one. It also
  // expects SetFiltergraph to succeed, so it doesn't suit a test that faults that call.
  ICaptureGraphBuilder2* makeBuilder() {
    builder = create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
    EXPECT_NE(builder, nullptr);
    EXPECT_EQ(builder->SetFiltergraph(graph), S_OK);
    return builder;
  }
  // A sample grabber set to RGB24 video and a null renderer, both in the graph.
  void addGrabberAndRenderer() {
    grabberFilter = keep(create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter));
    renderer = keep(create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter));
    ASSERT_NE(grabberFilter, nullptr);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(graph->AddFilter(grabberFilter, u"Sample Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"NullRenderer"), S_OK);
    ASSERT_EQ(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)), S_OK);
    grabber->Release();  // the filter in `owned` keeps it alive
    // Just the major type and subtype are filled in; the zeroed rest puts no demand on size or
    // format.
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    // The type has to be set before connecting, since it decides what the grabber's input accepts.
    EXPECT_EQ(grabber->SetMediaType(&mt), S_OK);
  }

  // The fixture owns this reference. A test that releases it early must null the pointer, or
  // TearDown would release it again.
  IGraphBuilder* graph = nullptr;
  ICaptureGraphBuilder2* builder = nullptr;
  // Borrowed, like grabber and renderer below: the references sit in `owned`, so tests must not
  // release these pointers.
  IBaseFilter* grabberFilter = nullptr;
  ISampleGrabber* grabber = nullptr;
  IBaseFilter* renderer = nullptr;
  std::vector<IBaseFilter*> owned;
};

// Returns null for an unconnected pin. The result carries no reference, so use it for comparison
// while the connection lasts.
IPin* peerOf(IPin* pin) {
  IPin* peer = nullptr;
  if (pin->ConnectedTo(&peer) != S_OK) return nullptr;
  peer->Release();  // the connection holds it; the tests only compare pointers
  return peer;
}

// Works on its own copy. It serves checks where the set of filters matters but not the order in
// which they were added.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---------------------------------------------------------------- graph basics
TEST_F(Graph, AddFilterMakesNamesUniqueAndEnumeratesNewestFirst) {
  auto* a = keep(new TestSink);
  auto* b = keep(new TestSink);
  auto* c = keep(new TestSink);
  auto* d = keep(new TestSink);
  EXPECT_EQ(graph->AddFilter(a, u"Sink"), S_OK);
  EXPECT_EQ(graph->AddFilter(b, u"Sink"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(c, u"Sink"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(d, nullptr), S_OK);  // no name: the filter's own
  // The name is new, but the filter is already in the graph, and that alone is refused.
  EXPECT_EQ(graph->AddFilter(a, u"Again"), E_INVALIDARG);
  // The second and third "Sink" became 0001 and 0002 in the order they were added, and the list
  // runs from the last filter added to the first.
  EXPECT_EQ(filterNames(graph), (std::vector<std::string>{"Test Sink", "Sink 0002", "Sink 0001", "Sink"}));

  IBaseFilter* found = nullptr;
  ASSERT_EQ(graph->FindFilterByName(u"Sink 0001", &found), S_OK);
  EXPECT_EQ(found, static_cast<IBaseFilter*>(b));
  found->Release();
  EXPECT_EQ(graph->FindFilterByName(u"Nope", &found), VFW_E_NOT_FOUND);
  // found still held b's address from the lookup before, so null here means the failed call
  // cleared it.
  EXPECT_EQ(found, nullptr);
}

TEST_F(Graph, QueryFilterInfoCarriesACountedGraphReferenceWhileInTheGraph) {
  auto* s = keep(new TestSink);
  ASSERT_EQ(graph->AddFilter(s, u"Named"), S_OK);
  FILTER_INFO info{};
  ASSERT_EQ(s->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(toUtf8(info.achName), "Named");
  ASSERT_NE(info.pGraph, nullptr);
  // The reference is counted: releasing the test's own graph reference
  // leaves the graph alive until the info's reference goes too.
  graph->Release();
  graph = nullptr;
  EXPECT_EQ(liveObjects()["FilterGraph"], 1);
  info.pGraph->Release();
  EXPECT_EQ(liveObjects().count("FilterGraph"), 0u);
  // Destroying the graph took the filter out of it.
  ASSERT_EQ(s->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  graph = create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
}

TEST_F(Graph, ConnectDirectAgreesOnATypeOrRefuses) {
  TestSource::Options o;
  o.subtype = MEDIASUBTYPE_YUY2;
  auto* src = addSource(o);
  auto* yuy2 = keep(new TestSink(MEDIASUBTYPE_YUY2));
  auto* rgb = keep(new TestSink(MEDIASUBTYPE_RGB24));
  // Never added to the graph, to provoke VFW_E_NOT_IN_GRAPH below.
  auto* outside = keep(new TestSink);
  ASSERT_EQ(graph->AddFilter(yuy2, u"YUY2 Sink"), S_OK);
  ASSERT_EQ(graph->AddFilter(rgb, u"RGB Sink"), S_OK);

  // The refusals are tried while the source pin is still free, because a connected pin gives
  // VFW_E_ALREADY_CONNECTED instead.
  EXPECT_EQ(graph->ConnectDirect(src->capturePin(), rgb->firstInput(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // A failed attempt must not leave the output half connected.
  EXPECT_EQ(peerOf(src->capturePin()), nullptr);
  EXPECT_EQ(graph->ConnectDirect(src->capturePin(), outside->firstInput(), nullptr), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->ConnectDirect(src->capturePin(), yuy2->firstInput(), nullptr), S_OK);
  EXPECT_EQ(graph->ConnectDirect(src->capturePin(), yuy2->firstInput(), nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(peerOf(src->capturePin()), yuy2->firstInput());
  EXPECT_EQ(peerOf(yuy2->firstInput()), src->capturePin());

  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(yuy2->firstInput()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  ASSERT_NE(videoInfo(mt), nullptr);
  EXPECT_EQ(videoInfo(mt)->bmiHeader.biWidth, o.width);
  // ConnectionMediaType hands out a format block that belongs to the caller, so it is freed here.
  freeMediaType(mt);

  // A non-null start value, so that the check for null proves the failing call wrote to it.
  IPin* none = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(rgb->firstInput()->ConnectedTo(&none), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(none, nullptr);

  PIN_INFO pi{};
  ASSERT_EQ(src->capturePin()->QueryPinInfo(&pi), S_OK);
  EXPECT_EQ(pi.pFilter, static_cast<IBaseFilter*>(src));
  EXPECT_EQ(pi.dir, PINDIR_OUTPUT);
  EXPECT_EQ(toUtf8(pi.achName), "Capture");
  // QueryPinInfo returns the filter with a counted reference, which the caller has to release.
  pi.pFilter->Release();
}

TEST_F(Graph, DisconnectBreaksOneEndAndRemoveFilterBoth) {
  auto* src = addSource({});
  auto* sink = keep(new TestSink);
  ASSERT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(src->capturePin(), sink->firstInput(), nullptr), S_OK);

  EXPECT_EQ(graph->Disconnect(src->capturePin()), S_OK);
  EXPECT_EQ(peerOf(src->capturePin()), nullptr);
  EXPECT_EQ(peerOf(sink->firstInput()), src->capturePin());  // the other end is its own call
  // Disconnecting a free pin is no error: it reports S_FALSE.
  EXPECT_EQ(graph->Disconnect(src->capturePin()), S_FALSE);
  // Both ends must be free before ConnectDirect can join them again.
  EXPECT_EQ(graph->Disconnect(sink->firstInput()), S_OK);

  ASSERT_EQ(graph->ConnectDirect(src->capturePin(), sink->firstInput(), nullptr), S_OK);
  EXPECT_EQ(graph->RemoveFilter(sink), S_OK);
  // RemoveFilter clears the peer's end too, unlike Disconnect. The sink's pins can still be asked
  // after removal because `owned` keeps the filter alive.
  EXPECT_EQ(peerOf(src->capturePin()), nullptr);
  EXPECT_EQ(peerOf(sink->firstInput()), nullptr);
  EXPECT_EQ(filterNames(graph), (std::vector<std::string>{"Test Source"}));
  EXPECT_EQ(graph->RemoveFilter(sink), VFW_E_NOT_FOUND);
}

TEST_F(Graph, RunPausesFirstAndStopGoesThroughPause) {
  auto* src = addSource({});
  auto* sink = keep(new TestSink);
  ASSERT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(src->capturePin(), sink->firstInput(), nullptr), S_OK);
  IMediaControl* control = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);

  OAFilterState st = -1;
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_EQ(control->GetState(0, &st), S_OK);
  EXPECT_EQ(st, State_Running);
  // From Stopped, Run starts streaming in the pause step and then runs the filters, so starts and
  // runs both reach 1.
  EXPECT_EQ(src->starts, 1);
  EXPECT_EQ(src->runs, 1);
  EXPECT_EQ(sink->state(), State_Running);
  // Connections are refused while the graph is not stopped.
  EXPECT_EQ(graph->Disconnect(src->capturePin()), VFW_E_NOT_STOPPED);

  // push delivers on this thread, so the sink's count can be checked straight away.
  src->push();
  EXPECT_EQ(sink->samples, 1);

  EXPECT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(src->pauses, 1);
  EXPECT_EQ(src->stops, 0);
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_EQ(src->starts, 1);  // Paused -> Running does not start streaming again
  EXPECT_EQ(src->runs, 2);

  EXPECT_EQ(control->Stop(), S_OK);
  // Pauses go from 1 to 2 because stopping a running graph pauses it first; stops then rises to 1.
  EXPECT_EQ(src->pauses, 2);
  EXPECT_EQ(src->stops, 1);
  EXPECT_EQ(control->GetState(0, &st), S_OK);
  EXPECT_EQ(st, State_Stopped);
  EXPECT_EQ(control->Stop(), S_OK);
  // Stopping a stopped graph returns S_OK without calling the source again.
  EXPECT_EQ(src->stops, 1);

  src->push();  // a stopped sink refuses samples
  EXPECT_EQ(sink->samples, 1);
  control->Release();
}

// ---------------------------------------------------------------- capture graph builder
struct RenderCase {
  const char* label;
  GUID subtype;
  bool preview;
  std::vector<std::string> added;  // filters RenderStream adds
};

TEST_F(Graph, RenderStreamBuildsTheChainTheFormatNeeds) {
  // Two independent needs decide what is added. A source without a preview pin gets a Smart Tee to
  // split its capture pin, and a format other than RGB24 gets a filter that turns it into RGB24:
  // the MJPEG Decompressor for MJPG, the Color Space Converter for YUY2 and RGB565. RGB24 with a
  // preview pin needs neither.
  const RenderCase cases[] = {
      {"RGB24 with preview pin", MEDIASUBTYPE_RGB24, true, {}},
      {"RGB24 capture pin only", MEDIASUBTYPE_RGB24, false, {"Smart Tee"}},
      {"YUY2 with preview pin", MEDIASUBTYPE_YUY2, true, {"Color Space Converter"}},
      {"YUY2 capture pin only", MEDIASUBTYPE_YUY2, false, {"Smart Tee", "Color Space Converter"}},
      {"MJPG with preview pin", MEDIASUBTYPE_MJPG, true, {"MJPEG Decompressor"}},
      {"RGB565 capture pin only", MEDIASUBTYPE_RGB565, false, {"Smart Tee", "Color Space Converter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The framework has already run SetUp for this test, so each round first takes down what is
    // there.
    TearDown();
    SetUp();
    TestSource::Options o;
    o.subtype = c.subtype;
    o.width = 6;  // 18-byte RGB24 rows, padded to 20
    o.height = 2;
    o.preview = c.preview;
    auto* src = addSource(o);
    addGrabberAndRenderer();
    makeBuilder();
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src),
                                    grabberFilter, renderer),
              S_OK);
    std::vector<std::string> expected = {"Test Source", "Sample Grabber", "NullRenderer"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(sorted(filterNames(graph)), sorted(expected));

    // The grabber's input is RGB24 at the source's size, and the chain runs.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(grabber->GetConnectedMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    freeMediaType(mt);
    // The decompressor needs a real JPEG, so a plain grey picture is encoded; the other formats
    // run with the source's default frame.
    if (c.subtype == MEDIASUBTYPE_MJPG) {
      std::vector<uint8_t> rgb(static_cast<size_t>(o.width * o.height * 3), 0x80), jpeg(65536);
      FrameEncoder enc;
      size_t n = enc.encodeFrame(PixelFormat::MJPG, rgb.data(), o.width, o.height, jpeg.data(), jpeg.size());
      ASSERT_GT(n, 0u);
      // Cuts the roomy output buffer to the n bytes written, so the pushed frame ends where the
      // JPEG does.
      jpeg.resize(n);
      src->setFrame(jpeg);
    }
    // Buffering has to be on before the push; a sample that passes earlier is not kept.
    ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
    IMediaControl* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    src->push();
    LONG size = 0;
    // A null buffer asks for the size alone.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_EQ(size, 20 * 2);
    // The grabber passes the sample on, so the renderer behind it counts one too.
    EXPECT_EQ(nullRendererSamples(renderer), 1);
    control->Stop();
    control->Release();
  }
}

TEST_F(Graph, RenderStreamThatCannotConnectLeavesTheGraphAsItWas) {
  for (bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "with preview pin" : "capture pin only");
    TearDown();
    SetUp();
    TestSource::Options o;
    o.subtype = MEDIASUBTYPE_YUY2;
    o.preview = preview;
    auto* src = addSource(o);
    // Refuses any type offered, so the first half of the chain can't be made, whatever helper
    // filters are tried.
    auto* middle = keep(new TestSink(GUID{}, /*refuseAll=*/true));
    auto* end = keep(new TestSink);
    ASSERT_EQ(graph->AddFilter(middle, u"Middle"), S_OK);
    ASSERT_EQ(graph->AddFilter(end, u"End"), S_OK);
    makeBuilder();
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src), middle,
                                    end),
              VFW_E_CANNOT_CONNECT);
    // A Smart Tee or converter put in during the attempt must be out again.
    EXPECT_EQ(sorted(filterNames(graph)), sorted({"Test Source", "Middle", "End"}));
    EXPECT_EQ(peerOf(src->capturePin()), nullptr);
    // The preview pin is asked for just in the round whose source has one.
    if (preview) {
      EXPECT_EQ(peerOf(src->previewPin()), nullptr);
    }
  }
}

TEST_F(Graph, FindInterfaceByPinCategoryAndUpstream) {
  // The default options give a source with a capture pin but no preview pin or analog input. The
  // card below has both, and its analog input is what a crossbar connects to.
  TestSource::Options webcamOpts;
  auto* webcam = addSource(webcamOpts, u"Webcam");
  TestSource::Options cardOpts;
  cardOpts.preview = true;
  cardOpts.analog = true;
  auto* card = addSource(cardOpts, u"Card");
  makeBuilder();

  struct Case {
    const char* label;
    const GUID* category;
    const GUID* type;
    TestSource* filter;
    const IID* iid;
    HRESULT hr;
  };
  // The failures differ. VFW_E_NOT_FOUND means no pin matched the category and type; E_NOINTERFACE
  // means the search had a place to start but nothing there offered the interface.
  // LOOK_UPSTREAM_ONLY goes with a null type.
  const Case cases[] = {
      {"capture pin config", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, webcam, &IID_IAMStreamConfig, S_OK},
      {"no preview pin", &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, webcam, &IID_IAMStreamConfig, VFW_E_NOT_FOUND},
      {"interleaved type", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, webcam, &IID_IAMStreamConfig,
       VFW_E_NOT_FOUND},
      {"preview pin config", &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, card, &IID_IAMStreamConfig, S_OK},
      {"webcam has no crossbar", &LOOK_UPSTREAM_ONLY, nullptr, webcam, &IID_IAMCrossbar, E_NOINTERFACE},
      {"webcam pin has no crossbar", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, webcam, &IID_IAMCrossbar,
       E_NOINTERFACE},
      {"card crossbar upstream", &LOOK_UPSTREAM_ONLY, nullptr, card, &IID_IAMCrossbar, S_OK},
      {"card crossbar by category", &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, card, &IID_IAMCrossbar, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Non-null at first, so that the failing cases prove the out pointer is cleared.
    IUnknown* found = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(builder->FindInterface(c.category, c.type, c.filter, *c.iid, reinterpret_cast<void**>(&found)), c.hr);
    if (c.hr == S_OK) {
      ASSERT_NE(found, nullptr);
      found->Release();
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
  // The card's crossbar was added once, connected to its analog input.
  auto names = filterNames(graph);
  // Two cases above ask for the card's crossbar, one upstream and one by category, yet one filter
  // must serve both.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Test Crossbar"), 1);
  EXPECT_NE(peerOf(card->analogPin()), nullptr);
  EXPECT_GE(card->upstreamCalls, 1);

  // The stream config found by category is the pin's own.
  IAMStreamConfig* cfg = nullptr;
  ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, webcam, IID_IAMStreamConfig,
                                   reinterpret_cast<void**>(&cfg)),
            S_OK);
  IAMStreamConfig* direct = nullptr;
  ASSERT_EQ(webcam->capturePin()->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&direct)), S_OK);
  // The same interface of the same pin must give equal pointers. Each lookup still returned its
  // own reference, hence the two releases.
  EXPECT_EQ(cfg, direct);
  cfg->Release();
  direct->Release();
}

// ---------------------------------------------------------------- sample grabber
TEST_F(Graph, GrabberGetCurrentBufferRules) {
  TestSource::Options o;
  o.width = 5;  // 15-byte rows padded to 16
  o.height = 3;
  auto* src = addSource(o);
  addGrabberAndRenderer();
  // firstInput is not part of IBaseFilter, so the cast relies on the grabber being derived from
  // the framework's BaseFilter.
  ASSERT_EQ(graph->ConnectDirect(src->capturePin(), static_cast<BaseFilter*>(grabberFilter)->firstInput(), nullptr),
            S_OK);
  IMediaControl* control = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  ASSERT_EQ(control->Run(), S_OK);

  LONG size = 1000;
  std::vector<LONG> buf(64, 0);  // the buffer argument is typed LONG*, as in the framework
  src->push();                   // not buffering yet: nothing kept
  EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);
  ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
  EXPECT_EQ(grabber->GetCurrentBuffer(&size, buf.data()), VFW_E_WRONG_STATE);  // no sample since

  std::vector<BYTE> frame(16 * 3);
  // The step of 7 gives the 48 bytes distinct values modulo 256, so a shifted or repeated copy
  // can't pass the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i * 7 + 1);
  src->setFrame(frame);
  src->push();
  EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
  EXPECT_EQ(size, 48);
  // One byte less than the 48 needed must be refused, not filled with part of the frame.
  size = 47;
  EXPECT_EQ(grabber->GetCurrentBuffer(&size, buf.data()), E_OUTOFMEMORY);
  // On input size is the room offered, on output the bytes copied: 200 goes in and 48 comes back.
  // The 64 LONGs of buf hold 256 bytes, so 200 is within bounds.
  size = 200;
  ASSERT_EQ(grabber->GetCurrentBuffer(&size, buf.data()), S_OK);
  EXPECT_EQ(size, 48);
  EXPECT_EQ(std::memcmp(buf.data(), frame.data(), frame.size()), 0);
  // The size argument is required even when a buffer is given.
  EXPECT_EQ(grabber->GetCurrentBuffer(nullptr, buf.data()), E_POINTER);

  ASSERT_EQ(grabber->SetBufferSamples(FALSE), S_OK);
  // Turning buffering off also makes the sample kept earlier unavailable.
  EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);
  control->Stop();
  control->Release();
}

TEST_F(Graph, GrabberMediaTypeLetsOnlyThatTypeConnect) {
  TestSource::Options o;
  o.subtype = MEDIASUBTYPE_YUY2;
  auto* src = addSource(o);
  addGrabberAndRenderer();  // RGB24 video only
  IPin* in = static_cast<BaseFilter*>(grabberFilter)->firstInput();
  EXPECT_EQ(graph->ConnectDirect(src->capturePin(), in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  AM_MEDIA_TYPE any{};
  // The subtype stays all zero, which here means no restriction, so YUY2 video fits.
  any.majortype = MEDIATYPE_Video;
  ASSERT_EQ(grabber->SetMediaType(&any), S_OK);
  // The same two pins connect now, so the earlier refusal came from the grabber's type alone.
  EXPECT_EQ(graph->ConnectDirect(src->capturePin(), in, nullptr), S_OK);
}

// Colour conversion into the framework's RGB24 layout: B,G,R, bottom row
// first, rows padded to 4 bytes. An RGB32 source (B,G,R,X, bottom row
// first) converts exactly, so every byte can be checked.
TEST_F(Graph, ColourConverterWritesPaddedBottomUpRgb24) {
  TestSource::Options o;
  o.subtype = MEDIASUBTYPE_RGB32;
  o.width = 5;
  o.height = 2;
  auto* src = addSource(o);
  addGrabberAndRenderer();
  makeBuilder();
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src),
                                  grabberFilter, renderer),
            S_OK);
  std::vector<BYTE> frame(5 * 4 * 2);
  // i numbers the pixels in memory order. The channels use separate ranges, 10 to 19, 100 to 109
  // and 200 to 209, so swapped channels or misplaced pixels show up.
  for (int i = 0; i < 10; ++i) {
    frame[i * 4 + 0] = static_cast<BYTE>(10 + i);  // B
    frame[i * 4 + 1] = static_cast<BYTE>(100 + i);  // G
    frame[i * 4 + 2] = static_cast<BYTE>(200 + i);  // R
    // The fourth byte is a marker that must not appear in the three-byte output.
    frame[i * 4 + 3] = 0xEE;
  }
  src->setFrame(frame);
  ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
  IMediaControl* control = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  src->push();
  // Filled with 0xAA so that a zero in the padding must have come from the copied frame, not from
  // the vector's initial state.
  std::vector<BYTE> out(64, 0xAA);
  LONG size = static_cast<LONG>(out.size());
  ASSERT_EQ(grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(out.data())), S_OK);
  // Five pixels take 15 bytes, padded to 16, for two rows.
  ASSERT_EQ(size, 16 * 2);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 5; ++x) {
      int i = row * 5 + x;
      // For row 1, x 2 the pixel number is 7 and the offset 16 + 6 = 22, where the bytes must be
      // 17, 107 and 207.
      const BYTE* px = &out[static_cast<size_t>(row * 16 + x * 3)];
      EXPECT_EQ(px[0], 10 + i) << "row " << row << " x " << x;
      EXPECT_EQ(px[1], 100 + i);
      EXPECT_EQ(px[2], 200 + i);
    }
    // Byte 15 is the one padding byte of a 16-byte row.
    EXPECT_EQ(out[static_cast<size_t>(row * 16 + 15)], 0) << "padding of row " << row;
  }
  control->Stop();
  control->Release();
}

// ---------------------------------------------------------------- faults
struct FaultCase {
  // Names the call to fault and also picks the branch of perform that makes it, so a new key needs
  // a branch there.
  const char* key;
  const char* value;
  HRESULT expect;
  bool nullOut;  // the call's interface pointer must be null
};

// Lets one table drive calls of very different shapes. gotNull usually reports a null interface
// pointer, but for calls that return none it carries another sign of the outcome: for RenderStream
// that the source stayed unconnected, for RemoveFilter that the graph is empty. Calls with nothing
// to report leave it false.
class GraphFaults : public Graph {
 protected:
  // Performs the call named by key on fresh objects; returns its result and
  // whether the interface it hands out (if any) was null.
  HRESULT perform(const std::string& key, bool* gotNull) {
    *gotNull = false;
    void* p = nullptr;
    // Gives back whatever interface the call returned, or records that there was none. It runs
    // whatever the result code, since "null" pairs S_OK with a null pointer.
    auto releaseUnknown = [&] {
      if (p) static_cast<IUnknown*>(p)->Release();
      else *gotNull = true;
    };
    if (key == "CoCreateInstance:SampleGrabber" || key == "CoCreateInstance:FilterGraph" ||
        key == "CoCreateInstance:CaptureGraphBuilder2" || key == "CoCreateInstance:NullRenderer") {
      const CLSID& cls = key == "CoCreateInstance:SampleGrabber"   ? CLSID_SampleGrabber
                         : key == "CoCreateInstance:FilterGraph"   ? CLSID_FilterGraph
                         : key == "CoCreateInstance:NullRenderer"  ? CLSID_NullRenderer
                                                                   : CLSID_CaptureGraphBuilder2;
      HRESULT hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p);
      releaseUnknown();
      return hr;
    }
    if (key == "IGraphBuilder::QueryInterface:IMediaControl") {
      HRESULT hr = graph->QueryInterface(IID_IMediaControl, &p);
      releaseUnknown();
      return hr;
    }
    if (key == "SampleGrabber::QueryInterface:ISampleGrabber") {
      // Made directly and not through CoCreateInstance, so the QueryInterface below is the step
      // under test.
      IBaseFilter* g = keep(createSampleGrabber());
      HRESULT hr = g->QueryInterface(IID_ISampleGrabber, &p);
      releaseUnknown();
      return hr;
    }
    if (key == "IGraphBuilder::AddFilter:SampleGrabber") return graph->AddFilter(keep(createSampleGrabber()), u"G");
    if (key == "IGraphBuilder::AddFilter:NullRenderer") return graph->AddFilter(keep(createNullRenderer()), u"R");
    if (key == "ICaptureGraphBuilder2::SetFiltergraph") {
      // Done by hand because makeBuilder expects SetFiltergraph to succeed, and that is the call
      // being faulted here.
      builder = create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
      return builder->SetFiltergraph(graph);
    }
    if (key == "ICaptureGraphBuilder2::FindInterface:IAMStreamConfig") {
      auto* src = addSource({});
      makeBuilder();
      HRESULT hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, src, IID_IAMStreamConfig, &p);
      releaseUnknown();
      return hr;
    }
    if (key == "ICaptureGraphBuilder2::RenderStream") {
      auto* src = addSource({});
      addGrabberAndRenderer();
      makeBuilder();
      HRESULT hr = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src),
                                         grabberFilter, renderer);
      // A failed RenderStream connected nothing; a success code did the work.
      *gotNull = !static_cast<TestSource*>(src)->capturePin()->isConnected();
      return hr;
    }
    if (key == "ISampleGrabber::SetCallback") {
      addGrabberAndRenderer();
      return grabber->SetCallback(nullptr, 0);
    }
    IMediaControl* control = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    // Stays in place for a key that no branch knows, so a misspelt key can't pass as success.
    HRESULT hr = E_UNEXPECTED;
    if (key == "IMediaControl::Pause") hr = control->Pause();
    if (key == "IMediaControl::Stop") hr = control->Stop();
    if (key == "IMediaControl::Run") hr = control->Run();
    control->Release();
    if (key == "IGraphBuilder::EnumFilters") {
      IEnumFilters* e = nullptr;
      hr = graph->EnumFilters(&e);
      if (e) e->Release();
      else *gotNull = true;
    }
    if (key == "IGraphBuilder::RemoveFilter") {
      // This sink is the one filter in an otherwise empty graph, so an empty list afterwards
      // proves the removal.
      auto* s = keep(new TestSink);
      graph->AddFilter(s, u"S");
      hr = graph->RemoveFilter(s);
      *gotNull = filterNames(graph).empty();  // "removed"
    }
    return hr;
  }
};

TEST_F(GraphFaults, EveryKeyFaultsItsCall) {
  const HRESULT fail = MF_HR(0x80004005);
  const FaultCase cases[] = {
      {"CoCreateInstance:SampleGrabber", "0x80040154", REGDB_E_CLASSNOTREG, true},
      {"CoCreateInstance:SampleGrabber", "null", S_OK, true},
      {"CoCreateInstance:FilterGraph", "0x80004005", fail, true},
      {"CoCreateInstance:CaptureGraphBuilder2", "0x80004005", fail, true},
      {"CoCreateInstance:NullRenderer", "0x80004005", fail, true},
      {"IGraphBuilder::QueryInterface:IMediaControl", "null", S_OK, true},
      {"IGraphBuilder::QueryInterface:IMediaControl", "0x80004002", E_NOINTERFACE, true},
      {"SampleGrabber::QueryInterface:ISampleGrabber", "0x80004002", E_NOINTERFACE, true},
      {"IGraphBuilder::AddFilter:SampleGrabber", "0x80004005", fail, false},
      {"IGraphBuilder::AddFilter:NullRenderer", "0x8007000E", E_OUTOFMEMORY, false},
      {"ICaptureGraphBuilder2::SetFiltergraph", "0x80004005", fail, false},
      {"ICaptureGraphBuilder2::FindInterface:IAMStreamConfig", "null", S_OK, true},
      {"ICaptureGraphBuilder2::FindInterface:IAMStreamConfig", "0x80004005", fail, true},
      {"ICaptureGraphBuilder2::RenderStream", "0x80040217", VFW_E_CANNOT_CONNECT, true},
      {"ICaptureGraphBuilder2::RenderStream", "0x00000001", S_FALSE, false},  // did the work
      {"ISampleGrabber::SetCallback", "0x80004005", fail, false},
      {"IMediaControl::Pause", "0x80004005", fail, false},
      {"IMediaControl::Stop", "0x80004005", fail, false},
      {"IGraphBuilder::EnumFilters", "0x80004005", fail, true},
      {"IGraphBuilder::RemoveFilter", "0x80004005", fail, false},  // not removed
      {"IGraphBuilder::RemoveFilter", "0x00000001", S_FALSE, true},  // removed, S_FALSE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    // Each case needs its own graph and builder, since perform adds filters and may assign
    // builder.
    TearDown();
    SetUp();
    bool gotNull = false;
    // Set after SetUp, so creating the fixture's own graph isn't hit by the FilterGraph fault.
    setFaults({{c.key, c.value}});
    EXPECT_EQ(perform(c.key, &gotNull), c.expect);
    EXPECT_EQ(gotNull, c.nullOut);
    setGlobalFaults(nullptr);
    // rfind with position 0 matches at the start of the string only, which makes it a prefix test.
    if (std::string(c.key).rfind("CoCreateInstance:", 0) != 0 && std::string(c.key) != "IGraphBuilder::RemoveFilter") {
      // Without the fault the same call succeeds.
      TearDown();
      // A fresh fixture again, with the faults cleared above, so a failure here would come from
      // the call itself and not from what the faulted round left behind.
      SetUp();
      EXPECT_TRUE(SUCCEEDED(perform(c.key, &gotNull)));
    }
  }
}

TEST_F(GraphFaults, DeviceFaultsApplyOnlyToGraphsHoldingTheDevice) {
  TestSource::Options faulty;
  // These faults travel with the source and not in the global table, so they take effect through
  // graph membership.
  faulty.faults = faultTable({{"ICaptureGraphBuilder2::RenderStream", "0x80004005"},
                              {"IMediaControl::Run", "0x8007000E"}});
  // Kept alive but not yet added, so the first Run sees a graph without the device's faults.
  auto* src = keep(new TestSource(faulty));
  addGrabberAndRenderer();
  makeBuilder();
  IMediaControl* control = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(control->Run(), S_OK);  // the device is not in this graph yet
  EXPECT_EQ(control->Stop(), S_OK);
  ASSERT_EQ(graph->AddFilter(src, u"Faulty"), S_OK);
  // The same control and graph as before: adding the source is what makes Run fail.
  EXPECT_EQ(control->Run(), E_OUTOFMEMORY);
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src),
                                  grabberFilter, renderer),
            MF_HR(0x80004005));
  // The injected failure must also leave the pins untouched.
  EXPECT_FALSE(src->capturePin()->isConnected());
  control->Release();
}

TEST_F(Graph, TraceRecordsTheCallsInOrder) {
  // The graph was created in SetUp, before tracing begins, so the expected list has no line for
  // it.
  traceStart();
  auto* src = addSource({});
  addGrabberAndRenderer();
  makeBuilder();
  IAMStreamConfig* cfg = nullptr;
  // The default source has no preview pin, so nothing is found and cfg needs no release. The call
  // is traced all the same.
  builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, src, IID_IAMStreamConfig,
                         reinterpret_cast<void**>(&cfg));
  grabber->SetBufferSamples(TRUE);
  grabber->SetCallback(nullptr, 1);
  builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(src), grabberFilter,
                        renderer);
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  control->Run();
  control->Stop();
  control->Release();
  auto lines = traceStop();
  // The list holds the calls made by the test and its helpers, in order. The helper's
  // QueryInterface for ISampleGrabber leaves no line, and neither does any filter that
  // RenderStream adds on its own.
  const std::vector<std::string> expected = {
      "IGraphBuilder::AddFilter(Test Source)",
      "CoCreateInstance(SampleGrabber)",
      "CoCreateInstance(NullRenderer)",
      "IGraphBuilder::AddFilter(Sample Grabber)",
      "IGraphBuilder::AddFilter(NullRenderer)",
      "ISampleGrabber::SetMediaType(Video,RGB24)",
      "CoCreateInstance(CaptureGraphBuilder2)",
      "ICaptureGraphBuilder2::SetFiltergraph",
      "ICaptureGraphBuilder2::FindInterface(PREVIEW,Video,IAMStreamConfig)",
      "ISampleGrabber::SetBufferSamples(1)",
      "ISampleGrabber::SetCallback(null,1)",
      "ICaptureGraphBuilder2::RenderStream(PREVIEW,Video)",
      "IGraphBuilder::QueryInterface(IMediaControl)",
      "IMediaControl::Run",
      "IMediaControl::Stop",
  };
  EXPECT_EQ(lines, expected);
  // traceStop hands over the lines and leaves none behind for a later trace.
  EXPECT_TRUE(traceSnapshot().empty());
}

}  // namespace
