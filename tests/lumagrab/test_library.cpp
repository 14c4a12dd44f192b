// The library object: COM counting, the hand-off mode, the slots and the
// teardown of a device record in each of the states it can be in.
#include "support.h"

using lgtest::inOrder;
using lgtest::LibraryTest;
using lgtest::Transcript;
using lgtest::webcam;

namespace {

// Tests of the object around the capture: its slots, the COM count, the choice of hand-off mode
// and the release of a device record. The teardown tests bring a record to a chosen state, often
// by injecting a failing call into the device description, and then compare the log with the
// expected order of releases. The order of the lines is part of what is checked, because a record
// may have anything from no interfaces to a complete running graph to give back.
class Library : public LibraryTest {};

TEST_F(Library, BannerAndFreshSlots) {
  useDevices({webcam("Cam")});
  // Opened before the object is built and read after it is gone, so it catches the banner and
  // whatever the destructor prints.
  Transcript out;
  {
    lumaGrab grab;
    EXPECT_EQ(grab.devicesFound, 0);
    EXPECT_EQ(grab.callbackModeSet, 0);
    EXPECT_TRUE(grab.useCallback);
    // A slot holds a record from the start, never null; deviceId -1 marks it as not in use, and
    // the sizes read 0 until a set-up succeeds.
    for (int i = 0; i < DEVICE_SLOTS; i++) {
      ASSERT_NE(grab.devices[i], nullptr);
      EXPECT_EQ(grab.devices[i]->deviceId, -1);
      EXPECT_FALSE(grab.isDeviceSetup(i));
      EXPECT_EQ(grab.getWidth(i), 0);
      EXPECT_EQ(grab.getHeight(i), 0);
      EXPECT_EQ(grab.getSize(i), 0);
    }
    EXPECT_FALSE(grab.restartDevice(0));
    captureDevice* before = grab.devices[3];
    // Stopping an unused slot is allowed and silent. The slot must still hold an unused record
    // afterwards, whether the same one or a new one.
    grab.stopDevice(3);
    EXPECT_NE(grab.devices[3], nullptr);
    EXPECT_EQ(grab.devices[3]->deviceId, -1);
    (void)before;
    // Numbers outside the slots are ignored without a message, as the single banner in the
    // expected text confirms.
    grab.stopDevice(-1);
    grab.stopDevice(20);
    EXPECT_FALSE(grab.isDeviceSetup(-1));
    EXPECT_FALSE(grab.isDeviceSetup(20));
  }
  // The destructor of records whose setup never started prints nothing.
  EXPECT_EQ(out.text(), "\n***** LUMAGRAB LIBRARY - 0.1991 - KPX09 *****\n\n");
}

TEST_F(Library, SubtypeTableAndBuiltGuids) {
  lumaGrab grab;
  // A four-character code is stored low byte first: 0x30303859 lies in memory as 59 38 30 30,
  // which reads "Y800". In subtypeY8 the two letters sit in the upper half, behind two zero bytes.
  EXPECT_EQ(grab.subtypeY800.Data1, 0x30303859u);
  EXPECT_EQ(grab.subtypeY8.Data1, 0x38590000u);
  EXPECT_EQ(grab.subtypeGREY.Data1, 0x59455247u);
  // The rest of the GUID is the fixed tail that DirectShow uses for subtypes made from a
  // four-character code.
  const unsigned char tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  EXPECT_EQ(std::memcmp(grab.subtypeY8.Data4, tail, 8), 0);
  EXPECT_EQ(grab.subtypeY8.Data2, 0);
  EXPECT_EQ(grab.subtypeY8.Data3, 0x0010);
  // "YUY2" spelled in the GUID's first four bytes.
  EXPECT_EQ(std::memcmp(&grab.mediaSubtypes[0], "YUY2", 4), 0);
  // Positions in this table are more than labels: its order is the order of preference in
  // negotiation, so moving an entry can change which format a device ends up with.
  EXPECT_TRUE(IsEqualGUID(grab.mediaSubtypes[11], MEDIASUBTYPE_RGB24));
  EXPECT_TRUE(IsEqualGUID(grab.mediaSubtypes[14], MEDIASUBTYPE_RGB565));
  EXPECT_TRUE(IsEqualGUID(grab.mediaSubtypes[15], grab.subtypeY800));
  EXPECT_TRUE(IsEqualGUID(grab.mediaSubtypes[16], grab.subtypeY8));
  EXPECT_TRUE(IsEqualGUID(grab.mediaSubtypes[17], grab.subtypeGREY));
}

TEST_F(Library, ComInitIsCounted) {
  EXPECT_EQ(lumaGrab::comInitCount, 0);
  EXPECT_TRUE(lumaGrab::comInit());
  EXPECT_TRUE(lumaGrab::comInit());
  EXPECT_EQ(lumaGrab::comInitCount, 2);
  // Returns false while another comInit is still outstanding and true once the count gets to 0, so
  // calls have to be paired.
  EXPECT_FALSE(lumaGrab::comUnInit());
  EXPECT_TRUE(lumaGrab::comUnInit());
  EXPECT_EQ(lumaGrab::comInitCount, 0);
  // At 0 it still leaves COM and says so.
  EXPECT_TRUE(lumaGrab::comUnInit());
  // The count stops at 0; going negative would make the next comInit look like a nested one.
  EXPECT_EQ(lumaGrab::comInitCount, 0);
}

TEST_F(Library, ComAlreadyInTheOtherApartment) {
  // Puts the thread in a single-threaded apartment first, as a host application with a window
  // might, so the library's own request meets an apartment of the other kind.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  Transcript out;
  EXPECT_TRUE(lumaGrab::comInit());
  auto lines = out.lines();
  EXPECT_EQ(lines, std::vector<std::string>{"SETUP - COM already setup - threaded lumaGrab might not be possible"});
  // The call is counted although the library did not enter COM, so comUnInit still has to be
  // paired with it.
  EXPECT_EQ(lumaGrab::comInitCount, 1);
  // The library did not enter COM, so it does not leave the apartment the
  // host entered: the thread is still in it afterwards.
  EXPECT_TRUE(lumaGrab::comUnInit());
  // S_FALSE means the thread was already in this apartment. S_OK would show that comUnInit had
  // left the one the host entered.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // Two calls, because both the S_OK and the S_FALSE entry above have to be balanced.
  CoUninitialize();
  CoUninitialize();
}

TEST_F(Library, SetUseCallbackOnlyOnce) {
  lumaGrab grab;
  Transcript out;
  // The first call uses up the only chance, even though no device has been set up. The second is
  // refused and leaves the mode as it was.
  grab.setUseCallback(false);
  grab.setUseCallback(true);
  EXPECT_FALSE(grab.useCallback);
  EXPECT_EQ(out.text(), "ERROR: setUseCallback can only be called before setup\n");
}

TEST_F(Library, RefusalIsPrintedEvenWhenQuiet) {
  lumaGrab grab;
  lumaGrab::verbose = false;
  Transcript out;
  grab.setUseCallback(false);
  grab.setUseCallback(false);
  // Read before verbose is turned on again, so the line is known to have been printed in quiet
  // mode.
  std::string text = out.text();
  lumaGrab::verbose = true;
  EXPECT_EQ(text, "ERROR: setUseCallback can only be called before setup\n");
}

// ---- teardown ----

TEST_F(Library, FreshRecordIsDestroyedSilently) {
  // The framework's count of live objects serves as a leak check: it must rise with the record and
  // return to this value after the delete.
  long before = mediafw::liveObjectCount();
  Transcript out;
  captureDevice* record = new captureDevice();
  EXPECT_GT(mediafw::liveObjectCount(), before);  // its callback's lock and event
  delete record;
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(mediafw::liveObjectCount(), before);
}

TEST_F(Library, RecordThatFailedAtItsFirstStep) {
  // The second argument makes one creation call fail with E_FAIL, the general failure code, before
  // the record owns any part of a graph.
  useDevices({webcam("Cam")}, "\"CoCreateInstance:CaptureGraphBuilder2\": \"0x80004005\"");
  lumaGrab grab;
  Transcript out;
  EXPECT_FALSE(grab.setupDevice(0, 640, 480, 0));
  // No reset after this step: the record stays started.
  EXPECT_TRUE(grab.devices[0]->setupStarted);
  // The slot still carries the device number, so it takes an explicit stopDevice to clear it. A
  // failure in the later Run step resets the slot by itself.
  EXPECT_EQ(grab.devices[0]->deviceId, 0);
  grab.stopDevice(0);
  // With no interfaces to release, the teardown prints just its opening and closing lines.
  EXPECT_EQ(out.text(),
            "SETUP: Setting up device 0\n"
            "ERROR - Could not create the Filter Graph Manager\n"
            "\nSETUP: Disconnecting device 0\n"
            "SETUP: Device 0 disconnected and freed\n\n");
}

// The teardown of a running device, in both hand-off modes.
class RunningTeardown : public LibraryTest, public ::testing::WithParamInterface<bool> {};

// Runs once with the callback and once with the direct grab; the teardown log must be the same in
// both.
TEST_P(RunningTeardown, LogsEveryStepInOrder) {
  useDevices({webcam("Cam")});
  lumaGrab grab;
  grab.setUseCallback(GetParam());
  ASSERT_TRUE(grab.setupDevice(0, 640, 480, 7));
  // A successful set-up has already given up these four pointers. The filters live on inside the
  // graph, which is why the teardown below has to find them there and has no release line for
  // them.
  EXPECT_EQ(grab.devices[0]->pCaptureSource, nullptr);
  EXPECT_EQ(grab.devices[0]->pGrabberFilter, nullptr);
  EXPECT_EQ(grab.devices[0]->pRenderer, nullptr);
  EXPECT_EQ(grab.devices[0]->pStreamConfig, nullptr);
  Transcript out;
  grab.stopDevice(0);
  auto lines = out.lines();
  EXPECT_TRUE(inOrder(lines, {"", "SETUP: Disconnecting device 0", "SETUP: freeing Grabber Callback",
                              "SETUP: freeing Grabber  ", "SETUP: freeing Control   ", "SETUP: freeing Media Type  ",
                              "SETUP: freeing Capture Graph ", "SETUP: freeing Main Graph ",
                              "SETUP: Device 0 disconnected and freed", ""}));
  for (const char* absent : {"SETUP: freeing Renderer ", "SETUP: freeing Capture Source ",
                             "SETUP: freeing Grabber Filter  ", "SETUP: freeing Stream  "})
    EXPECT_FALSE(lgtest::contains(lines, absent)) << absent;
  // Every filter of the graph leaves it, each with its pair of lines, between
  // the media type and the capture graph lines.
  int mediaType = lgtest::indexOf(lines, "SETUP: freeing Media Type  ");
  int captureGraph = lgtest::indexOf(lines, "SETUP: freeing Capture Graph ");
  int removed = 0;
  // Steps by two because a filter leaves a pair of lines: the attempt, then the confirmation.
  for (int i = mediaType + 1; i < captureGraph; i += 2) {
    ASSERT_EQ(lines[i].rfind("SETUP: removing filter ", 0), 0u) << lines[i];
    // The prefix is 23 characters long and three dots follow the name, so "SETUP: removing filter
    // Cam..." with 29 characters leaves the 3 of "Cam".
    std::string name = lines[i].substr(23, lines[i].size() - 23 - 3);
    EXPECT_EQ(lines[i + 1], "SETUP: filter removed " + name + "  ");
    removed++;
  }
  EXPECT_GE(removed, 4);  // source, converter, grabber, renderer at least
  EXPECT_TRUE(lgtest::contains(lines, "SETUP: removing filter Cam..."));
  EXPECT_TRUE(lgtest::contains(lines, "SETUP: removing filter Sample Grabber..."));
  EXPECT_TRUE(lgtest::contains(lines, "SETUP: removing filter NullRenderer..."));
}

// Names the two runs by mode so that a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(BothModes, RunningTeardown, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "callback" : "directGrab"; });

TEST_F(Library, PauseAndStopFailuresAreLoggedAndTeardownGoesOn) {
  // The faults belong to this one device: set-up gets through, and the two calls fail when the
  // graph is to be halted.
  useDevices({webcam("Cam", "\"faults\": {\"IMediaControl::Pause\": \"0x80004005\", \"IMediaControl::Stop\": "
                            "\"0x80004005\"}")});
  lumaGrab grab;
  ASSERT_TRUE(grab.setupDevice(0, 640, 480, 7));
  Transcript out;
  grab.stopDevice(0);
  // Neither failure ends the teardown. Returning early would leave the grabber, the graph and the
  // slot behind.
  EXPECT_TRUE(inOrder(out.lines(), {"SETUP: freeing Grabber Callback", "ERROR - Could not pause pControl",
                                    "ERROR - Could not stop pControl", "SETUP: freeing Grabber  ",
                                    "SETUP: Device 0 disconnected and freed"}));
}

TEST_F(Library, BoundCaptureFilterTakesItsDownstreamFiltersWithIt) {
  // Run fails after the whole chain was connected: the capture filter is
  // still bound, so teardown walks downstream of it before any release.
  useDevices({webcam("Cam", "\"faults\": {\"IMediaControl::Run\": \"0x80004005\"}")});
  lumaGrab grab;
  Transcript out;
  // The library log has no lines for filters removed downstream of the capture filter, so the
  // framework's own call trace is needed to see them.
  mediafw::traceStart();
  EXPECT_FALSE(grab.setupDevice(0, 640, 480, 7));
  // Stopped right after setupDevice, because the failed set-up tears the device down before it
  // returns.
  auto trace = mediafw::traceStop();
  auto lines = out.lines();
  // Unlike the teardown of a running device, this one has release lines for the renderer, the
  // capture source and the grabber filter, since the set-up ended while the record still held
  // them. The later walk over the graph finds the capture filter.
  EXPECT_TRUE(inOrder(lines, {"ERROR: Could not start graph", "SETUP: Disconnecting device 0",
                              "SETUP: freeing Grabber Callback", "SETUP: freeing Renderer ",
                              "SETUP: freeing Capture Source ", "SETUP: freeing Grabber Filter  ",
                              "SETUP: freeing Grabber  ", "SETUP: freeing Control   ", "SETUP: freeing Media Type  ",
                              "SETUP: removing filter Cam...", "SETUP: filter removed Cam  ",
                              "SETUP: freeing Capture Graph ", "SETUP: freeing Main Graph ",
                              "SETUP: Device 0 disconnected and freed"}));
  // Downstream filters were removed before the releases, deepest first: the
  // renderer before the grabber.
  EXPECT_FALSE(lgtest::contains(lines, "SETUP: removing filter Sample Grabber..."));
  EXPECT_FALSE(lgtest::contains(lines, "SETUP: removing filter NullRenderer..."));
  int renderer = -1, grabber = -1;
  for (size_t i = 0; i < trace.size(); i++) {
    if (trace[i].find("RemoveFilter") == std::string::npos) continue;
    // Keeps the position of the first removal; -1 stands for not found and is caught by the two
    // asserts below.
    if (trace[i].find("NullRenderer") != std::string::npos && renderer < 0) renderer = static_cast<int>(i);
    if (trace[i].find("Sample Grabber") != std::string::npos && grabber < 0) grabber = static_cast<int>(i);
  }
  ASSERT_GE(renderer, 0) << "no RemoveFilter of the renderer in the trace";
  ASSERT_GE(grabber, 0) << "no RemoveFilter of the grabber in the trace";
  // Positions follow time, so the smaller one is the earlier removal. Working from the far end
  // means a filter is taken out after those it feeds.
  EXPECT_LT(renderer, grabber);
  // The slot is free again after this failure, without a call to stopDevice.
  EXPECT_FALSE(grab.devices[0]->setupStarted);
  EXPECT_EQ(grab.devices[0]->deviceId, -1);
}

TEST_F(Library, DestructorTearsDownEverySlotInOrder) {
  useDevices({webcam("Cam A"), webcam("Cam B")});
  Transcript out;
  {
    lumaGrab grab;
    // Set up in the order 1, 0 so that the log can show that the destructor goes by slot number
    // and not by age.
    ASSERT_TRUE(grab.setupDevice(1, 640, 480, 7));
    ASSERT_TRUE(grab.setupDevice(0, 640, 480, 7));
  }
  EXPECT_TRUE(inOrder(out.lines(), {"SETUP: Disconnecting device 0", "SETUP: Device 0 disconnected and freed",
                                    "SETUP: Disconnecting device 1", "SETUP: Device 1 disconnected and freed"}));
}

}  // namespace
