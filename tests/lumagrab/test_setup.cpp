// Device set-up: the graph-building sequence, crossbar routing, every
// failure of the sequence, restarting and the first-frame wait.
#include "support.h"

using lgtest::contains;
using lgtest::inOrder;
using lgtest::LibraryTest;
using lgtest::Transcript;
using lgtest::webcam;

namespace {

// Runs device set-ups against scripted devices and checks what they leave behind: the printed
// transcript, the recorded call trace and the fields of the device slot. A test first installs its
// device list with useDevices, then creates the lumaGrab object, and starts a Transcript or a
// trace shortly before the call it examines. Faults are JSON fragments naming an interface and
// method with the result to return, so a single step of the graph-building sequence can be made to
// fail. The tests read slot fields directly as well as through the getters, because the two can
// differ, as after the device count shrinks.
class Setup : public LibraryTest {};

// Keeps trace order and duplicates, so the size of the result is the number of matching calls. The
// match is a plain substring test: a longer text such as "IAMCrossbar::" matches fewer entries
// than "IAMCrossbar".
std::vector<std::string> matching(const std::vector<std::string>& trace, const std::string& what) {
  std::vector<std::string> out;
  for (const auto& t : trace)
    if (t.find(what) != std::string::npos) out.push_back(t);
  return out;
}

// The inputs text is pasted between the brackets as it is, so callers pass names already in JSON
// quotes. A name's position in that list is the input number seen in the routing checks. The comma
// is added only when there is an extra key, which keeps the fragment well formed without one.
std::string card(const std::string& name, const std::string& inputs, const std::string& extra = "") {
  return webcam(name, "\"crossbar\": [" + inputs + "]" + (extra.empty() ? "" : ", " + extra));
}

TEST_F(Setup, WebcamDefaultSizeLog) {
  useDevices({webcam("Cam")});
  lumaGrab grab;
  Transcript out;
  ASSERT_TRUE(grab.setupCore(0));  // no size, no connection requested
  auto lines = out.lines();
  EXPECT_TRUE(inOrder(lines, {"SETUP: Setting up device 0", "SETUP: Cam",
                              "SETUP: Couldn't find preview pin using SmartTee",
                              "SETUP: Default Format is set to 640 by 480 ", "EXTRA DEBUG: currentSize is 640 by 480",
                              "SETUP: Capture callback set", "SETUP: Device is setup and ready to capture.", ""}));
  // No connection was requested, so the crossbar step is skipped altogether. With code 0
  // requested, even a webcam logs this line, as the first CrossbarRouting case shows.
  EXPECT_FALSE(contains(lines, "SETUP: Checking crossbar"));
  captureDevice* d = grab.devices[0];
  EXPECT_TRUE(d->setupDone);
  EXPECT_EQ(d->width, 640);
  EXPECT_EQ(d->height, 480);
  // Three bytes per pixel: 640 * 480 * 3 = 921600. The callback's frameBytes must agree with the
  // slot's videoSize.
  EXPECT_EQ(d->videoSize, 640 * 480 * 3);
  EXPECT_EQ(d->pCallback->frameBytes, 640 * 480 * 3);
  EXPECT_TRUE(IsEqualGUID(grab.captureMode, PIN_CATEGORY_CAPTURE));
  EXPECT_EQ(grab.devicesFound, 1);
  EXPECT_EQ(grab.getSize(0), 640 * 480 * 3);
  // A second set-up of a running device is refused silently.
  Transcript again;
  // Asks for a different size on purpose: the width still being 640 afterwards shows that the
  // refused call left the slot alone.
  EXPECT_FALSE(grab.setupDevice(0, 320, 240, 0));
  EXPECT_EQ(again.text(), "");
  EXPECT_EQ(grab.getWidth(0), 640);
}

TEST_F(Setup, QuietStillPrintsTheCurrentSize) {
  useDevices({webcam("Cam")});
  lumaGrab grab;
  // This flag belongs to the class, not to the object, so it has to be put back before the test
  // ends or later tests would miss their log lines.
  lumaGrab::verbose = false;
  Transcript out;
  // The result is kept and checked only after verbose is restored. An ASSERT here would return at
  // once on failure and leave the flag off.
  bool ok = grab.setupCore(0);
  grab.stopDevice(0);
  std::string text = out.text();
  lumaGrab::verbose = true;
  EXPECT_TRUE(ok);
  // Compares the whole text, so it also shows that neither the rest of the set-up nor the stop
  // printed anything.
  EXPECT_EQ(text, "EXTRA DEBUG: currentSize is 640 by 480\n");
}

TEST_F(Setup, PreviewPinOrSmartTee) {
  for (bool preview : {true, false}) {
    useDevices({webcam("Cam", std::string("\"previewPin\": ") + (preview ? "true" : "false"))});
    lumaGrab grab;
    Transcript out;
    // Code 7 is outside the accepted range, so no crossbar routing is requested.
    ASSERT_TRUE(grab.setupDevice(0, 640, 480, 7));
    auto lines = out.lines();
    EXPECT_EQ(contains(lines, "SETUP: Couldn't find preview pin using SmartTee"), !preview);
    EXPECT_TRUE(IsEqualGUID(grab.captureMode, preview ? PIN_CATEGORY_PREVIEW : PIN_CATEGORY_CAPTURE));
    Transcript teardown;
    grab.stopDevice(0);
    // The Smart Tee is removed at teardown only if set-up had to fall back to it for want of a
    // preview pin.
    EXPECT_EQ(contains(teardown.lines(), "SETUP: removing filter Smart Tee..."), !preview);
  }
}

struct CrossbarCase {
  const char* name;
  std::string inputs;  // empty: a webcam
  int code;
  std::vector<std::string> lines;  // in order
  // Written as (output,input). For inputs Tuner, Composite, SVideo, code 1 asks for S-Video, which
  // is input 2, giving "(0,2)".
  const char* route;               // expected Route arguments, or null for no Route
};

TEST_F(Setup, CrossbarRouting) {
  // Codes 0, 1 and 2 ask for composite, S-Video and tuner. Code 3 is valid but matches none of the
  // card's inputs, so nothing is routed and set-up still succeeds. In the last case Composite is
  // at inputs 1 and 2, and the lower one must win.
  const CrossbarCase cases[] = {
      {"webcam", "", 0, {"SETUP: Checking crossbar", "SETUP: You are a webcam or snazzy firewire cam! No Crossbar needed"}, nullptr},
      {"composite", "\"Tuner\", \"Composite\", \"SVideo\"", 0,
       {"SETUP: Checking crossbar", "SETUP: You are not a webcam! Setting Crossbar",
        "SETUP: Found Physical Interface - Composite"}, "(0,1)"},
      {"svideo", "\"Tuner\", \"Composite\", \"SVideo\"", 1, {"SETUP: Found Physical Interface - S-Video"}, "(0,2)"},
      {"tuner", "\"Tuner\", \"Composite\", \"SVideo\"", 2, {"SETUP: Found Physical Interface - Tuner"}, "(0,0)"},
      {"absent", "\"Tuner\", \"Composite\", \"SVideo\"", 3,
       {"SETUP: You are not a webcam! Setting Crossbar",
        "SETUP: Didn't find specified Physical Connection type. Using Defualt. "}, nullptr},
      {"lowest of two", "\"SVideo\", \"Composite\", \"Composite\"", 0, {"SETUP: Found Physical Interface - Composite"}, "(0,1)"},
  };
  for (const CrossbarCase& c : cases) {
    SCOPED_TRACE(c.name);
    useDevices({c.inputs.empty() ? webcam("Dev") : card("Dev", c.inputs)});
    lumaGrab grab;
    Transcript out;
    mediafw::traceStart();
    ASSERT_TRUE(grab.setupDevice(0, 640, 480, c.code));
    auto trace = mediafw::traceStop();
    auto lines = out.lines();
    EXPECT_TRUE(inOrder(lines, c.lines));
    auto routes = matching(trace, "Route");
    if (c.route) {
      // Exactly one Route call: a correct route followed or preceded by another would fail here.
      ASSERT_EQ(routes.size(), 1u);
      EXPECT_NE(routes[0].find(c.route), std::string::npos) << routes[0];
    } else {
      EXPECT_TRUE(routes.empty());
    }
    if (c.inputs.empty()) {
      EXPECT_TRUE(matching(trace, "IAMCrossbar::").empty());
    }
  }
}

TEST_F(Setup, InvalidConnectionCodeNeverTouchesTheCrossbar) {
  // The card does have usable inputs, so an untouched crossbar can only be due to the code.
  useDevices({card("Card", "\"Tuner\", \"Composite\", \"SVideo\"")});
  lumaGrab grab;
  Transcript out;
  mediafw::traceStart();
  ASSERT_TRUE(grab.setupDevice(0, 640, 480, 7));
  auto trace = mediafw::traceStop();
  EXPECT_FALSE(contains(out.lines(), "SETUP: Checking crossbar"));
  EXPECT_TRUE(matching(trace, "IAMCrossbar").empty());
  EXPECT_FALSE(grab.devices[0]->connectionRequested);
  // The rejected code is not stored: type and code read 2 and 0, not 7. A later restart uses that
  // stored 0.
  EXPECT_EQ(grab.devices[0]->connectionType, 2);
  EXPECT_EQ(grab.devices[0]->connectionCode, 0);
}

TEST_F(Setup, DecoderOutputThatIsNotPinZero) {
  // Output 0 is something else: the decoder output is routed instead, once.
  useDevices({card("Card", "\"Tuner\", \"Composite\"", "\"decoderOutput\": 1")});
  lumaGrab grab;
  Transcript out;
  mediafw::traceStart();
  ASSERT_TRUE(grab.setupDevice(0, 640, 480, 0));
  auto routes = matching(mediafw::traceStop(), "Route");
  ASSERT_EQ(routes.size(), 1u);
  // Output 1 to input 1, which is Composite in this card's list.
  EXPECT_NE(routes[0].find("(1,1)"), std::string::npos) << routes[0];
}

// One injected failure and its expected outcome. The step number only labels the failure output.
// Device faults go into the device's own "faults" object, while global faults are passed to
// useDevices separately.
struct FailureRow {
  int step;
  std::string faults;  // device faults
  std::string globalFaults;
  std::string device;  // extra device keys
  bool callbackMode;
  const char* message;
  // Any other value is compared exactly, as with S_FALSE in step 21. The two markers cannot clash
  // with the codes used in the rows.
  HRESULT result;  // 0: the fault's own code; 2: any failure code
};

TEST_F(Setup, EveryFailureResetsTheSlot) {
  const HRESULT fault = MF_HR(0x80004005);
  const FailureRow rows[] = {
      {4, "", "\"CoCreateInstance:FilterGraph\": \"0x80004005\"", "", true, "ERROR - Could not add the graph builder!", 0},
      {5, "", "\"ICaptureGraphBuilder2::SetFiltergraph\": \"0x80004005\"", "", true, "ERROR - Could not set filtergraph", 0},
      {6, "", "\"IGraphBuilder::QueryInterface:IMediaControl\": \"0x80004005\"", "", true,
       "ERROR - Could not create the Media Control object", 0},
      {7, "", "", "\"bindable\": false", true, "ERROR - Could not find specified video device", 2},
      {11, "\"ICaptureGraphBuilder2::FindInterface:IAMStreamConfig\": \"0x80004005\"", "", "", true,
       "ERROR: Couldn't config the stream!", 0},
      {12, "\"IAMStreamConfig::GetFormat\": \"0x80004005\"", "", "", true, "ERROR: Couldn't getFormat for pAmMediaType!", 0},
      {15, "", "\"CoCreateInstance:SampleGrabber\": \"0x80040154\"", "", true,
       "Could not Create Sample Grabber - CoCreateInstance()", MF_HR(0x80040154)},
      {16, "\"IGraphBuilder::AddFilter:SampleGrabber\": \"0x80004005\"", "", "", true,
       "Could not add Sample Grabber - AddFilter()", 0},
      {17, "\"SampleGrabber::QueryInterface:ISampleGrabber\": \"0x80004005\"", "", "", true,
       "ERROR: Could not query SampleGrabber", 0},
      {19, "\"ISampleGrabber::SetCallback\": \"0x80004005\"", "", "", true, "ERROR: problem setting callback", 0},
      {21, "\"ICaptureGraphBuilder2::FindInterface:IAMStreamConfig\": \"null\"", "", "", true,
       "ERROR: connecting device - prehaps it is already being used?", S_FALSE},
      {22, "", "\"CoCreateInstance:NullRenderer\": \"0x80004005\"", "", true,
       "ERROR: Could not create filter - NullRenderer", 0},
      {23, "\"IGraphBuilder::AddFilter:NullRenderer\": \"0x80004005\"", "", "", true,
       "ERROR: Could not add filter - NullRenderer", 0},
      {24, "\"ICaptureGraphBuilder2::RenderStream\": \"0x80004005\"", "", "", false,
       "ERROR: Could not connect pins - RenderStream()", 0},
      {25, "\"IMediaControl::Run\": \"0x80004005\"", "", "", false, "ERROR: Could not start graph", 0},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE("step " + std::to_string(row.step));
    std::string extra = row.device;
    // Joins the row's device keys and its faults, with a comma only when both are present.
    if (!row.faults.empty()) extra += (extra.empty() ? "" : ", ") + std::string("\"faults\": {") + row.faults + "}";
    useDevices({webcam("Cam", extra)}, row.globalFaults);
    {
      lumaGrab grab;
      grab.setUseCallback(row.callbackMode);
      grab.setSize(0, 640, 480);
      // buildGraph is called directly to see its HRESULT, which setupDevice reduces to a bool. The
      // size and the device count therefore have to be filled in by hand first.
      grab.devicesFound = lumaGrab::countDevices();
      Transcript out;
      HRESULT hr = grab.buildGraph(0, grab.devices[0]);
      auto lines = out.lines();
      if (row.result == 0)
        EXPECT_EQ(hr, fault);
      else if (row.result == 2)
        EXPECT_TRUE(FAILED(hr));
      else
        EXPECT_EQ(hr, row.result);
      // The disconnect lines appear although the test never calls stopDevice: buildGraph itself
      // tears down what it had built.
      EXPECT_TRUE(inOrder(lines, {"SETUP: Setting up device 0", row.message, "SETUP: Disconnecting device 0",
                                  "SETUP: Device 0 disconnected and freed"}));
      EXPECT_FALSE(contains(lines, "SETUP: Device is setup and ready to capture."));
      captureDevice* d = grab.devices[0];
      EXPECT_FALSE(d->setupDone);
      EXPECT_FALSE(d->setupStarted);
      // The 640 by 480 request set above is gone too, so a failed attempt leaves no size behind in
      // the slot.
      EXPECT_EQ(d->width, 0);
      EXPECT_EQ(d->deviceId, -1);
      EXPECT_FALSE(grab.isDeviceSetup(0));
      // The attempt fixed the hand-off mode.
      Transcript refused;
      grab.setUseCallback(!row.callbackMode);
      EXPECT_EQ(refused.text(), "ERROR: setUseCallback can only be called before setup\n");
    }
    // Counted after the inner block has destroyed the lumaGrab object, so nothing it owned can
    // still be excused as in use.
    EXPECT_EQ(mediafw::liveObjectCount(), 0) << describeLive();
  }
}

TEST_F(Setup, SuccessCodeFromRunIsNoFailureButOtherSuccessCodesFromBuildGraphAre) {
  // setupCore accepts exactly S_OK: the busy-device path returns S_FALSE.
  useDevices({webcam("Cam", "\"faults\": {\"ICaptureGraphBuilder2::FindInterface:IAMStreamConfig\": \"null\"}")});
  lumaGrab grab;
  Transcript out;
  // S_FALSE is 1 and would pass a SUCCEEDED() test, yet set-up must report failure here.
  EXPECT_FALSE(grab.setupDevice(0, 640, 480, 0));
  EXPECT_TRUE(contains(out.lines(), "ERROR: connecting device - prehaps it is already being used?"));
}

TEST_F(Setup, FormatProblemRunsWithoutFrameBuffers) {
  // The value 1 is a success code other than S_OK. Unlike the failure code in step 12 of the
  // table, it lets the set-up finish, but with no size settled.
  useDevices({webcam("Cam", "\"faults\": {\"IAMStreamConfig::GetFormat\": \"0x00000001\"}")});
  for (bool callback : {true, false}) {
    lumaGrab grab;
    grab.setUseCallback(callback);
    Transcript out;
    ASSERT_TRUE(grab.setupDevice(0, 640, 480, 0));
    EXPECT_TRUE(contains(out.lines(), "ERROR: Problem setting video size"));
    captureDevice* d = grab.devices[0];
    EXPECT_TRUE(d->setupDone);
    EXPECT_FALSE(d->sizeSet);
    EXPECT_EQ(grab.getWidth(0), 0);
    EXPECT_EQ(grab.getSize(0), 0);
    EXPECT_EQ(d->pixels, nullptr);
    EXPECT_EQ(d->pCallback->frameBuffer, nullptr);
    // Sixteen bytes are enough because the call is expected to fail without delivering a frame.
    unsigned char dst[16] = {};
    if (!callback) {
      EXPECT_FALSE(grab.GetPixels(0, dst, true, false));
    }
    EXPECT_EQ(grab.GetPixels(0, true, false), nullptr);
  }
}

TEST_F(Setup, BadArguments) {
  useDevices({webcam("Cam")});
  lumaGrab grab;
  Transcript out;
  EXPECT_FALSE(grab.setupDevice(-1, 640, 480, 0));
  EXPECT_FALSE(grab.setupDevice(20, 640, 480, 0));
  EXPECT_FALSE(grab.setupDevice(1000000, 640, 480, 0));
  EXPECT_EQ(out.text(), "");
  // A bad index is turned away before the hand-off mode is fixed, so setUseCallback would still be
  // possible.
  EXPECT_EQ(grab.callbackModeSet, 0);
  // Sizes no frame buffer could hold end at the default size.
  const int sizes[][2] = {{0, 0}, {-640, 480}, {640, -480}, {2147483647, 2147483647}, {100000, 100000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
    // At three bytes per pixel, 100000 by 100000 needs 30,000,000,000 bytes, far beyond the
    // 2,147,483,647 a 32-bit int can hold.
    ASSERT_TRUE(grab.setupDevice(0, s[0], s[1], 0));
    EXPECT_EQ(grab.getWidth(0), 640);
    EXPECT_EQ(grab.getHeight(0), 480);
    EXPECT_EQ(grab.getSize(0), 640 * 480 * 3);
    // Without this stop the next round would be refused, since a running device cannot be set up
    // again.
    grab.stopDevice(0);
  }
  // Connection codes outside 0..4 request no routing.
  for (int code : {-1, 5, 7, 1 << 30}) {
    grab.setConnection(0, code);
    EXPECT_FALSE(grab.devices[0]->connectionRequested) << code;
  }
}

TEST_F(Setup, RestartAsksForTheSettledSizeAndTheStoredCode) {
  // The pin only offers 640x480: 800x600 settles there.
  useDevices({card("Card", "\"Tuner\", \"Composite\"",
                   "\"capabilities\": [{\"subtype\": \"YUY2\", \"min\": [640, 480], \"max\": [640, 480], \"step\": [1, 1]}]")});
  lumaGrab grab;
  // Code 7 requests no routing and leaves the stored code at 0. The restart then passes that 0 as
  // a real request, which is why Composite is routed only the second time. Likewise the request
  // changes from 800x600 to the settled 640x480, which the pin matches exactly.
  ASSERT_TRUE(grab.setupDevice(0, 800, 600, 7));
  EXPECT_EQ(grab.getWidth(0), 640);
  EXPECT_EQ(grab.devices[0]->requestedWidth, 800);
  Transcript out;
  ASSERT_TRUE(grab.restartDevice(0));
  auto lines = out.lines();
  EXPECT_EQ(grab.devices[0]->requestedWidth, 640);
  EXPECT_EQ(grab.devices[0]->requestedHeight, 480);
  EXPECT_EQ(grab.devices[0]->connectionCode, 0);
  EXPECT_TRUE(inOrder(lines, {"SETUP: Disconnecting device 0", "SETUP: Device 0 disconnected and freed",
                              "SETUP: Setting up device 0", "SETUP: Checking crossbar",
                              "SETUP: Found Physical Interface - Composite", "found exact match!!",
                              "SETUP: Setting capture size to 640 by 480 ",
                              "SETUP: Device is setup and ready to capture."}));
}

TEST_F(Setup, ShrinkingDeviceCount) {
  useDevices({webcam("A"), webcam("B")});
  lumaGrab grab;
  ASSERT_TRUE(grab.setupDevice(1, 640, 480, 0));
  useDevices({webcam("A")});
  // Setting up device 0 counts the devices again, which puts index 1 out of range while its slot
  // is still running.
  ASSERT_TRUE(grab.setupDevice(0, 640, 480, 0));
  EXPECT_EQ(grab.devicesFound, 1);
  EXPECT_FALSE(grab.isDeviceSetup(1));
  EXPECT_EQ(grab.getWidth(1), 0);
  EXPECT_EQ(grab.getSize(1), 0);
  EXPECT_FALSE(grab.restartDevice(1));
  EXPECT_TRUE(grab.devices[1]->setupDone);  // its graph still runs
  Transcript out;
  // Stopping is not limited by the current device count, so the graph of the vanished device can
  // still be taken down.
  grab.stopDevice(1);
  EXPECT_TRUE(inOrder(out.lines(), {"SETUP: Disconnecting device 1", "SETUP: Device 1 disconnected and freed"}));
}

TEST_F(Setup, DirectGrabWaitsForTheFirstFrameWhenTheStartIsUnderWay) {
  // Run returning 1 (S_FALSE) means the graph is still starting, which is what brings the
  // first-frame wait into play.
  useDevices({webcam("Cam", "\"faults\": {\"IMediaControl::Run\": \"0x00000001\"}")});
  lumaGrab grab;
  grab.setUseCallback(false);
  Transcript out;
  ASSERT_TRUE(grab.setupDevice(0, 640, 480, 0));
  // The wait ended on a real frame: the grabber hands one over at once.
  std::vector<unsigned char> frame(static_cast<size_t>(grab.getSize(0)));
  EXPECT_TRUE(grab.GetPixels(0, frame.data(), false, false));
  EXPECT_FALSE(contains(out.lines(), "ERROR: GetPixels() - Unable to grab frame for device 0"));
}

TEST_F(Setup, FirstFrameWaitIsBounded) {
  // With fps 0 no frame arrives, so the wait runs to its 3000 ms limit and this test takes at
  // least that long.
  useDevices({webcam("Still", "\"fps\": 0, \"faults\": {\"IMediaControl::Run\": \"0x00000001\"}")});
  lumaGrab grab;
  grab.setUseCallback(false);
  Transcript out;
  // The set-up ends, reporting a running device that has not delivered yet.
  EXPECT_TRUE(grab.setupDevice(0, 640, 480, 0));
  EXPECT_TRUE(inOrder(out.lines(), {"SETUP: No frame from device 0 after 3000 ms - it may still start delivering",
                                    "SETUP: Device is setup and ready to capture."}));
}

}  // namespace
