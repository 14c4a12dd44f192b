// Device enumeration: the list, the count and binding the n-th device.
#include "support.h"

using lgtest::LibraryTest;
using lgtest::Transcript;
using lgtest::webcam;

namespace {

// Tests of the static listing calls and of getDevice, which binds a device by number. A test
// describes its device list with useDevices, then compares return codes, the caller's buffers and
// the printed text. The library's verbose flag and comInitCount are static, so they outlive a
// lumaGrab object, and a test that turns verbose off has to turn it on again.
class Enumeration : public LibraryTest {};

TEST_F(Enumeration, NoDevices) {
  useDevices({});
  lumaGrab grab;
  // Opened after the constructor has printed its banner, so the expected text holds just what the
  // calls below print.
  Transcript out;
  EXPECT_EQ(lumaGrab::listDevices(false), 0);
  // Counting is silent: the expected text has a single listing, the one from listDevices.
  EXPECT_EQ(lumaGrab::countDevices(), 0);
  IBaseFilter* filter = nullptr;
  WCHAR wide[255] = {};
  char narrow[255] = {};
  EXPECT_EQ(grab.getDevice(&filter, 0, wide, narrow), VFW_E_NOT_FOUND);
  EXPECT_EQ(filter, nullptr);
  EXPECT_FALSE(grab.setupDevice(0, 640, 480, 0));
  lumaGrab::verbose = false;
  EXPECT_FALSE(grab.setupDevice(0, 640, 480, 0));  // quiet: no lines
  lumaGrab::verbose = true;
  // The last usable number is printed as the count minus one, which gives -1 for an empty list.
  EXPECT_EQ(out.text(),
            "\nLUMAGRAB SPY MODE!\n\n"
            "SETUP: 0 Device(s) found\n\n"
            "SETUP: device[0] not found - you have 0 devices available\n"
            "SETUP: this means that the last device you can use is device[-1] \n");
  EXPECT_EQ(grab.callbackModeSet, 0);  // refused before graph building
}

TEST_F(Enumeration, SilentListPrintsNothingAndCountsTheSame) {
  useDevices({webcam("A"), webcam("B"), webcam("C")});
  Transcript out;
  // No lumaGrab object exists here; the listing works as a static call and enters and leaves COM
  // by itself.
  EXPECT_EQ(lumaGrab::listDevices(true), 3);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(lumaGrab::comInitCount, 0);  // listDevices gives back its count
}

TEST_F(Enumeration, NamesNumberingAndLowByteNarrowing) {
  // Device 1 has no property bag: the list and the count leave it out,
  // while getDevice still gives it a number.
  useDevices({"{\"name\": \"Front Cam\", \"description\": \"USB video\"}", "{\"name\": \"Hidden\", \"propertyBag\": false}",
              "{\"name\": \"Caméra \u0150\u20ac\"}", "{\"description\": \"Only a description\"}",
              "{\"name\": \"Last\"}"});
  lumaGrab grab;
  Transcript out;
  EXPECT_EQ(lumaGrab::listDevices(false), 4);
  EXPECT_EQ(lumaGrab::countDevices(), 4);
  std::string text = out.text();
  // U+00E9 keeps its byte; U+0150 narrows to 0x50 ('P'); U+20AC to 0xAC.
  EXPECT_EQ(text,
            "\nLUMAGRAB SPY MODE!\n\n"
            "SETUP: Looking For Capture Devices\n"
            "SETUP: 0) Front Cam \n"
            "SETUP: 1) Cam\xe9ra P\xac \n"
            "SETUP: 2) Only a description \n"
            "SETUP: 3) Last \n"
            "SETUP: 4 Device(s) found\n\n");

  struct Case {
    int number;
    HRESULT result;
    const char* narrow;
  };
  // Numbers count positions in the full device list, so they differ from the printed ones:
  // "Caméra" is listed as 1 but bound as 2, because the device without a property bag still takes
  // 1. Number 3 is listed by its description, yet getDevice refuses it because it has no name.
  const Case cases[] = {{0, S_OK, "Front Cam"},     {1, VFW_E_NOT_FOUND, ""}, {2, S_OK, "Cam\xe9ra P\xac"},
                        {3, VFW_E_NOT_FOUND, ""},   {4, S_OK, "Last"},        {5, VFW_E_NOT_FOUND, ""},
                        {-1, VFW_E_NOT_FOUND, ""}};
  for (const Case& c : cases) {
    IBaseFilter* filter = nullptr;
    WCHAR wide[255] = {};
    char narrow[255] = {};
    EXPECT_EQ(grab.getDevice(&filter, c.number, wide, narrow), c.result) << c.number;
    EXPECT_STREQ(narrow, c.narrow) << c.number;
    EXPECT_EQ(filter != nullptr, c.result == S_OK) << c.number;
    if (c.number == 2) {
      // The wide buffer keeps the full 16-bit units that the narrow copy cuts to one byte; the
      // comparison includes the terminator.
      const WCHAR expected[] = {'C', 'a', 'm', 0xE9, 'r', 'a', ' ', 0x150, 0x20AC, 0};
      EXPECT_EQ(std::memcmp(wide, expected, sizeof(expected)), 0);
    }
    // A successful getDevice hands the caller a reference, which has to be released here.
    if (filter) filter->Release();
  }
}

TEST_F(Enumeration, BindFailureStillCopiesTheName) {
  useDevices({"{\"name\": \"Stubborn\", \"bindable\": false}"});
  lumaGrab grab;
  IBaseFilter* filter = nullptr;
  WCHAR wide[255] = {};
  char narrow[255] = {};
  // The name is copied before the bind is tried, so a caller can still report which device failed.
  HRESULT hr = grab.getDevice(&filter, 0, wide, narrow);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(hr, VFW_E_NOT_FOUND);
  EXPECT_STREQ(narrow, "Stubborn");
  EXPECT_EQ(filter, nullptr);
}

TEST_F(Enumeration, LongNamesAreCutToTheBuffer) {
  std::string name(300, 'x');
  useDevices({"{\"name\": \"" + name + "\"}"});
  lumaGrab grab;
  IBaseFilter* filter = nullptr;
  WCHAR wide[255];
  char narrow[255];
  // Filled with non-zero bytes so that the terminator has to come from getDevice; zeroed buffers
  // would hide a missing one.
  std::memset(wide, 0x7f, sizeof(wide));
  std::memset(narrow, 0x7f, sizeof(narrow));
  ASSERT_EQ(grab.getDevice(&filter, 0, wide, narrow), S_OK);
  // Of the 300 characters, 254 fit in the 255-element buffer beside the terminator at index 254.
  EXPECT_EQ(std::string(narrow), std::string(254, 'x'));
  EXPECT_EQ(wide[254], 0);
  filter->Release();
}

}  // namespace
