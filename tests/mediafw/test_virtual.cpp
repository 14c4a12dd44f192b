// The virtual backend without streaming: enumeration, property bags and
// binding, the device file's errors, the capture filter's pins, stream
// configuration, crossbar, picture controls, pages and fault keys.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <tuple>

#include "core/convert.h"
#include "virtual_support.h"

using mediafw::ComPtr;
using vtest::bind;
using vtest::cam;
using vtest::monikers;
using vtest::query;
using vtest::readProperty;
using vtest::StderrCapture;
using vtest::streamConfig;
using vtest::videoType;
using vtest::VirtualTest;

namespace {

// A missing "CoTaskMem" entry counts as zero. The tests below compare a reading taken before a
// call with one taken after it, so blocks that were already live do not disturb the result.
long taskBlocks() {
  auto live = mediafw::liveObjects();
  auto it = live.find("CoTaskMem");
  return it == live.end() ? 0 : it->second;
}

// The whole line has to match, arguments included, so a caller spells out the call as the trace
// prints it, such as "IAMCrossbar::Route(0,2)"; a part of a line finds nothing.
bool traced(const std::vector<std::string>& trace, const std::string& line) {
  for (const auto& t : trace)
    if (t == line) return true;
  return false;
}

// ---------------------------------------------------------------- enumeration
class Enumeration : public VirtualTest {};

TEST_F(Enumeration, FileOrderAndProperties) {
  use({cam("Front Cam", "\"description\": \"USB camera\""),
       "{\"name\": \"Cam\u00e9ra P\u0101 \u20ac \U0001F600\"}",
       "{\"description\": \"Only a description\", \"devicePath\": \"\\\\\\\\?\\\\usb#only\"}",
       "{\"backend\": \"v4l2\"}",
       cam("Last")});
  auto ms = monikers();
  ASSERT_EQ(ms.size(), 4u);  // the v4l2 placeholder contributes no device

  struct Row {
    const char16_t* friendly;     // null: no such property
    const char16_t* description;  // null: no such property
  };
  // One row per moniker, in the order of the file with the v4l2 entry left out, so the fifth
  // entry, "Last", is found at index 3. The third row shows that a missing name makes FriendlyName
  // fail; the description does not stand in for it here.
  const Row rows[] = {{u"Front Cam", u"USB camera"},
                      {u"Cam\u00e9ra P\u0101 \u20ac \U0001F600", nullptr},
                      {nullptr, u"Only a description"},
                      {u"Last", nullptr}};
  for (size_t i = 0; i < ms.size(); i++) {
    SCOPED_TRACE(i);
    std::u16string text;
    HRESULT hr = readProperty(ms[i].get(), u"FriendlyName", &text);
    if (rows[i].friendly) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(text, rows[i].friendly);
    } else {
      EXPECT_TRUE(FAILED(hr));
    }
    // Cleared so that the friendly name read just before cannot pass for a description if the call
    // reports success without writing anything.
    text.clear();
    hr = readProperty(ms[i].get(), u"Description", &text);
    if (rows[i].description) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(text, rows[i].description);
    } else {
      EXPECT_TRUE(FAILED(hr));
    }
    // A path is expected from every device, even from the second entry, whose text above gives no
    // devicePath.
    EXPECT_EQ(readProperty(ms[i].get(), u"DevicePath", &text), S_OK);
    EXPECT_TRUE(FAILED(readProperty(ms[i].get(), u"NoSuchProperty", nullptr)));
  }
  std::u16string path;
  // Index 2 is the one entry that sets its own path, and it has to come back unchanged.
  readProperty(ms[2].get(), u"DevicePath", &path);
  EXPECT_EQ(path, u"\\\\?\\usb#only");
}

TEST_F(Enumeration, EmptyOrOtherCategoryGivesSFalseAndNoEnumerator) {
  auto e = vtest::deviceEnum();
  IEnumMoniker* em = reinterpret_cast<IEnumMoniker*>(&e);  // any non-null value: must be overwritten
  // S_FALSE is a success code, so SUCCEEDED alone would let a caller go on to use a null
  // enumerator. Callers have to compare with S_OK or look at the pointer.
  EXPECT_EQ(e->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &em, 0), S_FALSE);
  EXPECT_EQ(em, nullptr);

  // With one device listed, the S_FALSE below can only come from the category asked for and no
  // longer from an empty list.
  use({cam("Cam")});
  e = vtest::deviceEnum();
  // Set to a non-null value again, because the call before left null there and the next check
  // would otherwise pass without any write.
  em = reinterpret_cast<IEnumMoniker*>(&e);
  EXPECT_EQ(e->CreateClassEnumerator(CLSID_SampleGrabber, &em, 0), S_FALSE);
  EXPECT_EQ(em, nullptr);
  EXPECT_EQ(e->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, nullptr, 0), E_POINTER);
  ASSERT_EQ(e->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &em, 0), S_OK);
  ASSERT_NE(em, nullptr);
  em->Release();
}

TEST_F(Enumeration, BagAndBindFailures) {
  // The two switches are tested apart: the first device refuses its bag but still binds to a
  // filter, the second gives its bag but refuses to bind.
  use({cam("No Bag", "\"propertyBag\": false"), cam("No Bind", "\"bindable\": false")});
  auto ms = monikers();
  ASSERT_EQ(ms.size(), 2u);

  // The pointer starts as a non-null value that is never followed. Finding null afterwards proves
  // that the failing call cleared its output itself.
  IPropertyBag* bag = reinterpret_cast<IPropertyBag*>(&ms);
  EXPECT_TRUE(FAILED(ms[0]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))));
  EXPECT_EQ(bag, nullptr);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(ms[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  filter->Release();

  std::u16string name;
  EXPECT_EQ(readProperty(ms[1].get(), u"FriendlyName", &name), S_OK);
  EXPECT_EQ(name, u"No Bind");
  filter = reinterpret_cast<IBaseFilter*>(&ms);
  EXPECT_TRUE(FAILED(ms[1]->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))));
  EXPECT_EQ(filter, nullptr);
  void* other = nullptr;
  // The second device does have a bag, so this refusal is about the interface asked for: storage
  // is not the way to a filter, and the answer is E_NOINTERFACE and not a general failure.
  EXPECT_EQ(ms[1]->BindToStorage(nullptr, nullptr, IID_IBaseFilter, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(Enumeration, EveryBindMakesANewFilterNamedAfterTheDevice) {
  use({cam("Cam \u0141"), "{\"description\": \"Nameless\"}"});
  // Device 0 is bound twice to show that the two results are separate objects. Device 1 has no
  // name, so its filter has to take the description, "Nameless", instead.
  ComPtr<IBaseFilter> a = bind(0), b = bind(0), c = bind(1);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a.get(), b.get());
  for (auto& [f, name] : {std::make_pair(a.get(), u"Cam \u0141"), std::make_pair(c.get(), u"Nameless")}) {
    FILTER_INFO info;
    ASSERT_EQ(f->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), name);
    // A filter that was never added to a graph reports none. QueryFilterInfo hands out a reference
    // with a non-null graph, so the null here also means that there is nothing to release.
    EXPECT_EQ(info.pGraph, nullptr);
    CLSID clsid;
    ASSERT_EQ(f->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_VideoCaptureFilter);
  }
}

TEST_F(Enumeration, TheEnvironmentsFileIsReadForEveryEnumerator) {
  // mkstemp replaces the six X characters in place, which is why the path is a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/mediafw-devices-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; the file is opened again by name for each write and each
  // reading.
  close(fd);
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // next enumeration opens the file. Truncating keeps a shorter list from leaving the end of a
  // longer one behind.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  write(vtest::list({cam("One")}));
  setenv("MEDIAFW_DEVICES", path, 1);
  mediafw::useDevicesJson("");  // back to the environment

  auto first = monikers();
  ASSERT_EQ(first.size(), 1u);
  // Nothing tells the backend about the new content. The next enumeration has to notice it by
  // reading the file again, and going from one device to two makes an old list show up in the
  // count.
  write(vtest::list({cam("Two"), cam("Three")}));
  auto second = monikers();
  ASSERT_EQ(second.size(), 2u);
  std::u16string name;
  readProperty(second[1].get(), u"FriendlyName", &name);
  EXPECT_EQ(name, u"Three");
  // A moniker keeps the device it was made for.
  readProperty(first[0].get(), u"FriendlyName", &name);
  EXPECT_EQ(name, u"One");
  first.clear();
  second.clear();

  // With the file gone, opening it fails with the system's "No such file or directory", which is
  // the end of the message expected below.
  std::remove(path);
  {
    StderrCapture err;
    EXPECT_TRUE(monikers().empty());
    EXPECT_TRUE(monikers().empty());
    // One message for the unreadable file, not one per enumerator.
    EXPECT_EQ(err.text(), "mediafw: " + std::string(path) + ": cannot read the file: No such file or directory\n");
  }
  // Without the variable the list is empty as well, but that is not an error: the message about
  // the unreadable file has to be gone from lastConfigError.
  unsetenv("MEDIAFW_DEVICES");
  EXPECT_TRUE(monikers().empty());
  EXPECT_EQ(mediafw::lastConfigError(), "");
}

// ---------------------------------------------------------------- the device file
class DeviceFile : public VirtualTest {};

TEST_F(DeviceFile, TheDemosFileHasAWebcamAndAnAnalogCard) {
  setenv("MEDIAFW_DEVICES", MEDIAFW_DEMO_DEVICES, 1);
  // The capture starts before the file is selected, so that a message printed at any point of the
  // loading reaches the check at the end of the test.
  StderrCapture err;
  mediafw::useDevicesJson("");
  auto ms = monikers();
  ASSERT_EQ(ms.size(), 2u);
  std::u16string name;
  readProperty(ms[0].get(), u"FriendlyName", &name);
  EXPECT_EQ(name, u"Virtual Webcam");
  readProperty(ms[1].get(), u"FriendlyName", &name);
  EXPECT_EQ(name, u"Virtual Analog Card");
  ms.clear();
  {
    // The webcam: YUY2 on a grid with 640x480, MJPG at high sizes.
    ComPtr<IBaseFilter> f = bind(0);
    auto config = streamConfig(f.get());
    // Every size goes through SetFormat on the same pin, one after the other, so this also shows
    // that an accepted format does not narrow what the pin takes next.
    for (auto [subtype, w, h] : {std::make_tuple(MEDIASUBTYPE_YUY2, 640, 480), std::make_tuple(MEDIASUBTYPE_YUY2, 160, 120),
                                 std::make_tuple(MEDIASUBTYPE_YUY2, 1280, 960), std::make_tuple(MEDIASUBTYPE_MJPG, 1280, 720),
                                 std::make_tuple(MEDIASUBTYPE_MJPG, 1920, 1080)}) {
      auto t = videoType(subtype, w, h);
      EXPECT_EQ(config->SetFormat(&t.get()), S_OK) << w << "x" << h;
    }
  }
  {
    // The card: 640x480 and a crossbar with Tuner, Composite, SVideo.
    ComPtr<IBaseFilter> f = bind(1);
    auto config = streamConfig(f.get());
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    EXPECT_EQ(mediafw::videoInfo(*mt)->bmiHeader.biWidth, 640);
    EXPECT_EQ(mediafw::videoInfo(*mt)->bmiHeader.biHeight, 480);
    mediafw::deleteMediaType(mt);
    EXPECT_TRUE(vtest::pinNamed(f.get(), u"Analog Video In"));
  }
  unsetenv("MEDIAFW_DEVICES");
  // Unknown keys print a warning without failing the load, so an empty capture shows more than a
  // successful load: the demo file has no key that the reader ignores.
  EXPECT_EQ(err.text(), "");
}

TEST_F(DeviceFile, EachBadInputGivesOneMessageAndNoDevices) {
  // One bad text and what is to be printed for it. The message names the place first, as in device
  // 1: "capabilities"[0].subtype, and then what is wrong with it.
  struct Case {
    std::string json;
    std::string message;  // after "mediafw: devices text: "
    bool prefix;          // the message only starts so (the JSON parser's own words follow)
  };
  const std::string capsFoo =
      "{\"name\": \"Bad\", \"capabilities\": [{\"subtype\": \"FOO\", \"min\": [1, 1], \"max\": [2, 2]}]}";
  // Indices in the messages count from zero, so a bad entry behind cam("A") is device 1. Several
  // rows sit just past a limit: 16 where outputs end at 15, 300 where a colour ends at 255. The
  // value 4294967296 is 2 to the power of 32 and would turn into 0 if it were cut to 32 bits, so
  // it has to be refused before any narrowing.
  const Case cases[] = {
      {"{\"devices\": [", "not valid JSON: ", true},
      {"[]", "top level: must be an object with \"devices\"", false},
      {"{\"devices\": {}}", "\"devices\": must be a list", false},
      {"{\"devices\": [5]}", "device 0: must be an object", false},
      {vtest::list({cam("A"), capsFoo}), "device 1: \"capabilities\"[0].subtype: unknown subtype \"FOO\"", false},
      {vtest::list({cam("A"), "{\"name\": 7}"}), "device 1: \"name\": must be a string", false},
      {vtest::list({"{\"format\": {\"subtype\": \"BGR9\", \"width\": 64, \"height\": 48}}"}),
       "device 0: \"format\".subtype: unknown subtype \"BGR9\"", false},
      {vtest::list({"{\"format\": {\"subtype\": \"YUY2\", \"width\": 0, \"height\": 48}}"}),
       "device 0: \"format\".width: must be an integer from 1 to 8192", false},
      {vtest::list({"{\"format\": {\"subtype\": \"YUY2\", \"width\": 64}}"}), "device 0: \"format\".height: missing",
       false},
      {vtest::list({cam("A", "\"fps\": -1")}), "device 0: \"fps\": must be a number from 0 to 1000", false},
      {vtest::list({cam("A", "\"pattern\": \"stripes\"")}), "device 0: \"pattern\": unknown pattern \"stripes\"", false},
      {vtest::list({cam("A", "\"color\": [1, 2]")}), "device 0: \"color\": must be a list of three integers from 0 to 255",
       false},
      {vtest::list({cam("A", "\"color\": [1, 2, 300]")}), "device 0: \"color\"[2]: must be an integer from 0 to 255",
       false},
      {vtest::list({cam("A", "\"crossbar\": [\"Composite\", \"Scart?\"]")}),
       "device 0: \"crossbar\"[1]: unknown connector \"Scart?\"", false},
      {vtest::list({cam("A", "\"crossbar\": \"Composite\"")}), "device 0: \"crossbar\": must be a list of connector names",
       false},
      {vtest::list({cam("A", "\"decoderOutput\": 16")}),
       "device 0: \"decoderOutput\": must be an output index from 0 to 15 or a connector name", false},
      {vtest::list({cam("A", "\"faults\": {\"IMediaControl::Run\": \"0xZZ\"}")}),
       "device 0: \"faults\".\"IMediaControl::Run\": bad fault value \"0xZZ\"", false},
      {vtest::list({cam("A")}, "\"faults\": {\"CoCreateInstance:SampleGrabber\": 5}"),
       "\"faults\".\"CoCreateInstance:SampleGrabber\": must be a string (\"0x...\" or \"null\")", false},
      {vtest::list({"{\"capabilities\": [{\"subtype\": \"YUY2\", \"min\": [1], \"max\": [2, 2]}]}"}),
       "device 0: \"capabilities\"[0].min: must be a list of two integers", false},
      {vtest::list({"{\"capabilities\": [{\"subtype\": \"YUY2\", \"min\": [1, 2.5], \"max\": [2, 2]}]}"}),
       "device 0: \"capabilities\"[0].min[1]: must be a 32-bit integer", false},
      {vtest::list({"{\"capabilities\": [{\"subtype\": \"YUY2\", \"min\": [1, 4294967296], \"max\": [2, 2]}]}"}),
       "device 0: \"capabilities\"[0].min[1]: must be a 32-bit integer", false},
      {vtest::list({"{\"capabilities\": [{\"subtype\": \"YUY2\", \"min\": [1, 1]}]}"}),
       "device 0: \"capabilities\"[0].max: missing", false},
      {vtest::list({"{\"rawCaps\": [{\"subtype\": \"{not-a-guid}\", \"min\": [1, 1], \"max\": [2, 2]}]}"}),
       "device 0: \"rawCaps\"[0].subtype: unknown subtype \"{not-a-guid}\"", false},
      {vtest::list({cam("A", "\"backend\": \"dshow\"")}),
       "device 0: \"backend\": unknown backend \"dshow\" (\"virtual\" or \"v4l2\")", false},
      {vtest::list({cam("A", "\"bindable\": \"yes\"")}), "device 0: \"bindable\": must be true or false", false},
      {vtest::list({cam("A", "\"sampleLength\": -1")}), "device 0: \"sampleLength\": must be a non-negative integer",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Each case starts from a working list with one device. The empty enumeration after the bad
    // text then proves that the old list was dropped and not kept as a fallback.
    use({cam("Good")});
    ASSERT_EQ(monikers().size(), 1u);
    const std::string expected = "mediafw: devices text: " + c.message;
    std::string printed;
    {
      StderrCapture err;
      mediafw::useDevicesJson(c.json);
      EXPECT_TRUE(monikers().empty());  // never half a list
      EXPECT_TRUE(monikers().empty());
      printed = err.text();
    }
    // Exactly one line, however often the devices are enumerated.
    ASSERT_FALSE(printed.empty());
    // The first newline has to be the last character, which holds only for exactly one complete
    // line. The check before it matters, because size() - 1 on an empty string would wrap around.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    // The newline is cut off because the expected text and lastConfigError both hold the message
    // without it.
    const std::string line = printed.substr(0, printed.size() - 1);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of such a message is worded by the JSON parser and is left unchecked.
    if (c.prefix)
      EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    else
      EXPECT_EQ(line, expected);
    EXPECT_EQ(mediafw::lastConfigError(), line);
    // Reading it again says it again.
    StderrCapture again;
    EXPECT_FALSE(mediafw::reloadDevices());
    EXPECT_EQ(again.text(), printed);
  }
}

TEST_F(DeviceFile, CommentsAreAllowedAndUnknownKeysOnlyWarn) {
  StderrCapture err;
  mediafw::useDevicesJson(
      "// a comment\n{\"devices\": [{\"name\": \"A\", \"colour\": [1, 2, 3]}, /* inline */ {\"name\": \"B\"}],"
      " \"extra\": 1}");
  // Both entries count although the first has a key that nobody knows: an unknown key is skipped
  // and costs neither its device nor the list.
  EXPECT_EQ(monikers().size(), 2u);
  EXPECT_TRUE(mediafw::reloadDevices());
  // Warnings go to standard error only. They must not appear as the last error, which would make a
  // list that works look like a refused one.
  EXPECT_EQ(mediafw::lastConfigError(), "");
  // The order is part of the expectation: the key at the top level is reported before the one
  // inside a device, although it stands later in the text.
  const std::string warnings =
      "mediafw: devices text: unknown key \"extra\" (ignored)\n"
      "mediafw: devices text: device 0: unknown key \"colour\" (ignored)\n";
  EXPECT_EQ(err.text(), warnings + warnings);  // once per reading
}

TEST_F(DeviceFile, GlobalFaultsFollowTheCurrentList) {
  // The second argument puts the fault at the top level of the list, beside the devices. It has to
  // be there because creating the enumerator happens before any device is chosen.
  use({cam("A")}, "\"faults\": {\"CoCreateInstance:SystemDeviceEnum\": \"0x80004005\"}");
  ICreateDevEnum* e = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             reinterpret_cast<void**>(&e)),
            E_FAIL);
  EXPECT_EQ(e, nullptr);
  // A bad list drops the faults of the last good one as well.
  StderrCapture err;
  // The text parses as JSON but "devices" is not a list, so it is refused as a whole.
  mediafw::useDevicesJson("{\"devices\": 1}");
  EXPECT_TRUE(monikers().empty());
}

// ---------------------------------------------------------------- the capture filter
class CaptureFilter : public VirtualTest {};

TEST_F(CaptureFilter, PinsAndInterfaces) {
  // The pins are listed in the order in which the filter has to enumerate them, and the last field
  // tells whether property pages are offered.
  struct Case {
    std::string extra;
    std::vector<std::pair<std::u16string, PIN_DIRECTION>> pins;
    bool pages;
  };
  const Case cases[] = {
      {"", {{u"Capture", PINDIR_OUTPUT}}, true},
      {"\"previewPin\": true", {{u"Capture", PINDIR_OUTPUT}, {u"Preview", PINDIR_OUTPUT}}, true},
      {"\"crossbar\": [\"Composite\"], \"pages\": false",
       {{u"Capture", PINDIR_OUTPUT}, {u"Analog Video In", PINDIR_INPUT}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    use({cam("Cam", c.extra)});
    ComPtr<IBaseFilter> f = bind(0);
    ASSERT_TRUE(f);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(f->EnumPins(pins.put()), S_OK);
    std::vector<std::pair<std::u16string, PIN_DIRECTION>> seen;
    IPin* p = nullptr;
    ULONG got = 0;
    // Each successful Next hands over a reference to the pin, and QueryPinInfo adds one to the
    // owning filter. Both are released within the pass; otherwise the filter would outlive the
    // test.
    while (pins->Next(1, &p, &got) == S_OK) {
      PIN_INFO info;
      EXPECT_EQ(p->QueryPinInfo(&info), S_OK);
      EXPECT_EQ(info.pFilter, f.get());
      info.pFilter->Release();
      seen.emplace_back(info.achName, info.dir);
      // Output pins configure their stream; the analog input does not.
      EXPECT_EQ(static_cast<bool>(query<IAMStreamConfig>(p, IID_IAMStreamConfig)), info.dir == PINDIR_OUTPUT);
      p->Release();
    }
    // Comparing the whole list checks the order and the number of the pins as well as their names
    // and directions.
    EXPECT_EQ(seen, c.pins);
    // From here the test looks behind the COM interfaces at the implementation class, to check
    // that a pin can also be found by its category.
    auto* base = dynamic_cast<mediafw::BaseFilter*>(f.get());
    ASSERT_NE(base, nullptr);
    ASSERT_NE(base->outputPin(PIN_CATEGORY_CAPTURE), nullptr);
    EXPECT_EQ(base->outputPin(PIN_CATEGORY_CAPTURE)->name(), u"Capture");
    // Two pins alone do not mean a preview: the crossbar case has a second pin too, but that one
    // is "Analog Video In", so the lookup has to give null there. The size is tested first because
    // the plain webcam has no pins[1].
    EXPECT_EQ(base->outputPin(PIN_CATEGORY_PREVIEW) != nullptr, c.pins.size() > 1 && c.pins[1].first == u"Preview");
    EXPECT_TRUE(query<IAMVideoProcAmp>(f.get(), IID_IAMVideoProcAmp));
    EXPECT_EQ(static_cast<bool>(query<ISpecifyPropertyPages>(f.get(), IID_ISpecifyPropertyPages)), c.pages);
  }
}

TEST_F(CaptureFilter, PagesComeInTaskMemory) {
  use({cam("Cam"), cam("Card", "\"crossbar\": [\"Tuner\"]")});
  // Page counts of the webcam and of the card, kept across the loop because only their difference
  // is checked, not the number itself.
  ULONG counts[2];
  for (size_t d = 0; d < 2; d++) {
    ComPtr<IBaseFilter> f = bind(d);
    auto pages = query<ISpecifyPropertyPages>(f.get(), IID_ISpecifyPropertyPages);
    ASSERT_TRUE(pages);
    // Taken after the interface has been fetched and right before the call, so that the difference
    // is due to GetPages alone.
    const long before = taskBlocks();
    CAUUID ca{};
    ASSERT_EQ(pages->GetPages(&ca), S_OK);
    ASSERT_GT(ca.cElems, 0u);
    ASSERT_NE(ca.pElems, nullptr);
    // The array is one block of task memory, however many pages it holds. It belongs to the
    // caller, who frees it with CoTaskMemFree.
    EXPECT_EQ(taskBlocks(), before + 1);
    // The picture controls' page has to come first; the test looks at element 0 only, so pages
    // added later belong behind it.
    const GUID procAmpPage = {0x71F96464, 0x78F3, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
    EXPECT_TRUE(ca.pElems[0] == procAmpPage);
    counts[d] = ca.cElems;
    CoTaskMemFree(ca.pElems);
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
  }
  EXPECT_EQ(counts[1], counts[0] + 1);  // the card also has its crossbar's page
}

TEST_F(CaptureFilter, PictureControls) {
  use({cam("Cam")});
  ComPtr<IBaseFilter> f = bind(0);
  auto amp = query<IAMVideoProcAmp>(f.get(), IID_IAMVideoProcAmp);
  ASSERT_TRUE(amp);
  // For each control the order of the calls matters: the default is read before the first Set, the
  // two refused values come while the maximum is stored, and the minimum is left behind at the
  // end.
  for (LONG prop : {VideoProcAmp_Brightness, VideoProcAmp_Contrast, VideoProcAmp_Hue, VideoProcAmp_Saturation,
                    VideoProcAmp_Gain}) {
    SCOPED_TRACE(prop);
    LONG lo, hi, step, def, caps, value, flags;
    ASSERT_EQ(amp->GetRange(prop, &lo, &hi, &step, &def, &caps), S_OK);
    EXPECT_LT(lo, hi);
    EXPECT_GT(step, 0);
    EXPECT_TRUE(def >= lo && def <= hi);
    ASSERT_EQ(amp->Get(prop, &value, &flags), S_OK);
    EXPECT_EQ(value, def);
    EXPECT_EQ(amp->Set(prop, hi, VideoProcAmp_Flags_Manual), S_OK);
    // Values one step outside either end are refused and not clamped. The Get that follows still
    // finds the maximum, so a refused Set leaves the stored value alone.
    EXPECT_EQ(amp->Set(prop, hi + 1, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    EXPECT_EQ(amp->Set(prop, lo - 1, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    ASSERT_EQ(amp->Get(prop, &value, &flags), S_OK);
    EXPECT_EQ(value, hi);
    EXPECT_EQ(amp->Set(prop, lo, VideoProcAmp_Flags_Manual), S_OK);
    ASSERT_EQ(amp->Get(prop, &value, &flags), S_OK);
    EXPECT_EQ(value, lo);
  }
  LONG v, fl, lo, hi, st, df, cf;
  // The device keeps them: another filter of the same device sees them.
  ComPtr<IBaseFilter> second = bind(0);
  auto amp2 = query<IAMVideoProcAmp>(second.get(), IID_IAMVideoProcAmp);
  // The range is read again because the loop's own variables are gone; only the minimum is used
  // below.
  ASSERT_EQ(amp->GetRange(VideoProcAmp_Gain, &lo, &hi, &st, &df, &cf), S_OK);
  ASSERT_EQ(amp2->Get(VideoProcAmp_Gain, &v, &fl), S_OK);
  EXPECT_EQ(v, lo);
  // Controls that the device does not have fail in Get, Set and GetRange alike, so a caller can
  // find out what exists by asking.
  EXPECT_TRUE(FAILED(amp->Get(VideoProcAmp_Sharpness, &v, &fl)));
  EXPECT_TRUE(FAILED(amp->Set(VideoProcAmp_Sharpness, 0, 0)));
  EXPECT_TRUE(FAILED(amp->GetRange(VideoProcAmp_Gamma, &lo, &hi, &st, &df, &cf)));
}

// ---------------------------------------------------------------- stream configuration
class StreamConfig : public VirtualTest {};

TEST_F(StreamConfig, GetFormatDescribesTheCurrentFormat) {
  // The bit count, compression and image size are worked out by the pin from the subtype and the
  // size; the device text gives only those two and the frame rate.
  struct Case {
    const char* subtype;
    int w, h;
    WORD bits;
    DWORD compression;
    DWORD sizeImage;
  };
  // RGB rows are rounded up to a multiple of four bytes: 3 pixels of RGB24 take 9 bytes and become
  // 12, and 5 pixels of RGB565 take 10 and also become 12. Y800 is not padded, so 7 by 3 stays 21.
  // I420 at 4 by 4 has 16 bytes of brightness and two colour planes of 4 bytes, 24 in all.
  const Case cases[] = {
      {"YUY2", 640, 480, 16, 0x32595559, 640 * 480 * 2},
      {"RGB24", 3, 2, 24, BI_RGB, 12 * 2},   // rows padded to 4 bytes
      {"RGB565", 5, 1, 16, 3, 12},           // BI_BITFIELDS
      {"RGB32", 2, 2, 32, BI_RGB, 16},
      {"I420", 4, 4, 12, 0x30323449, 24},
      {"Y800", 7, 3, 8, 0x30303859, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    use({"{\"name\": \"Cam\", \"fps\": 25, \"format\": {\"subtype\": \"" + std::string(c.subtype) +
         "\", \"width\": " + std::to_string(c.w) + ", \"height\": " + std::to_string(c.h) + "}}"});
    ComPtr<IBaseFilter> f = bind(0);
    auto config = streamConfig(f.get());
    ASSERT_TRUE(config);
    // Read after the filter and its interface exist, so that only the blocks of the media type are
    // counted from here on.
    const long before = taskBlocks();
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(taskBlocks(), before + 2);  // the structure and its format block
    EXPECT_TRUE(mt->majortype == MEDIATYPE_Video);
    EXPECT_TRUE(mt->subtype == mediafw::formatSubtype(mediafw::formatFromName(c.subtype)));
    EXPECT_TRUE(mt->formattype == FORMAT_VideoInfo);
    // Checked before the cast below, since the header may only be read if the format block is
    // really that large.
    ASSERT_EQ(mt->cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.w);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.h);
    EXPECT_EQ(vih->bmiHeader.biBitCount, c.bits);
    EXPECT_EQ(vih->bmiHeader.biCompression, c.compression);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, c.sizeImage);
    EXPECT_EQ(mt->lSampleSize, c.sizeImage);
    // The time per frame is in units of 100 nanoseconds: at 25 frames a second that is 10000000 /
    // 25 = 400000.
    EXPECT_EQ(vih->AvgTimePerFrame, 400000);
    mediafw::deleteMediaType(mt);
    // Back at the starting count, so deleteMediaType has freed both the format block and the
    // structure.
    EXPECT_EQ(taskBlocks(), before);
  }
}

TEST_F(StreamConfig, SetFormatAcceptsExactlyTheCapabilityGrids) {
  // The current format is set apart from the capabilities, so the test knows what GetFormat has to
  // answer before the first SetFormat succeeds. The steps cover a coarse grid, no step at all, a
  // single size and an almost unlimited range.
  use({"{\"name\": \"Cam\", \"format\": {\"subtype\": \"YUY2\", \"width\": 320, \"height\": 240}, \"capabilities\": ["
       "{\"subtype\": \"YUY2\", \"min\": [160, 120], \"max\": [1280, 960], \"step\": [160, 120]},"
       "{\"subtype\": \"RGB24\", \"min\": [320, 240], \"max\": [640, 480], \"step\": [0, 0]},"
       "{\"subtype\": \"MJPG\", \"min\": [1280, 720], \"max\": [1280, 720], \"step\": [1, 1]},"
       "{\"subtype\": \"Y800\", \"min\": [1, 1], \"max\": [2147483647, 2147483647], \"step\": [1, 1]}],"
       " \"rawCaps\": [{\"subtype\": \"{01020304-0506-0708-090A-0B0C0D0E0F10}\", \"min\": [640, 480], \"max\": [640, 480]}]}"});
  ComPtr<IBaseFilter> f = bind(0);
  auto config = streamConfig(f.get());
  ASSERT_TRUE(config);
  // The same GUID as in the rawCaps entry above, to ask for a subtype that is listed but has no
  // pixel format behind it.
  const GUID unknown = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  const GUID y800 = mediafw::formatSubtype(mediafw::PixelFormat::Y800);
  struct Case {
    const GUID* subtype;
    int w, h;
    bool ok;
  };
  // A size fits if it is the minimum plus whole steps and not above the maximum, for each axis on
  // its own. For YUY2, 640 is 160 + 3 * 160 and passes, while 650 falls between two steps. 1440 is
  // 160 + 8 * 160 and lies on the grid, but it exceeds 1280. The pair 1280 by 120 shows that width
  // and height need not grow together.
  const Case cases[] = {
      {&MEDIASUBTYPE_YUY2, 640, 480, true},    {&MEDIASUBTYPE_YUY2, 160, 120, true},
      {&MEDIASUBTYPE_YUY2, 1280, 960, true},   {&MEDIASUBTYPE_YUY2, 1280, 120, true},
      {&MEDIASUBTYPE_YUY2, 650, 480, false},   {&MEDIASUBTYPE_YUY2, 640, 490, false},
      {&MEDIASUBTYPE_YUY2, 1440, 960, false},  {&MEDIASUBTYPE_YUY2, 0, 0, false},
      {&MEDIASUBTYPE_YUY2, -160, -120, false}, {&MEDIASUBTYPE_RGB24, 320, 240, true},
      {&MEDIASUBTYPE_RGB24, 640, 480, false},  // step 0: the minimum only
      {&MEDIASUBTYPE_UYVY, 640, 480, false},   // no capability of that subtype
      {&MEDIASUBTYPE_MJPG, 1280, 720, true},   {&MEDIASUBTYPE_MJPG, 1280, 721, false},
      {&y800, 33, 17, true},      {&y800, 20000, 20000, false},  // too big to render
      {&unknown, 640, 480, false},             // listed, but nothing renders it
  };
  // These follow the last accepted format, beginning with the one in the device text. GetFormat is
  // compared with them after every case, so a refused SetFormat that changed anything would be
  // noticed at once.
  int curW = 320, curH = 240;
  GUID cur = MEDIASUBTYPE_YUY2;
  for (const Case& c : cases) {
    SCOPED_TRACE(mediafw::subtypeName(*c.subtype) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    auto t = videoType(*c.subtype, c.w, c.h);
    HRESULT hr = config->SetFormat(&t.get());
    EXPECT_EQ(hr == S_OK, c.ok) << std::hex << hr;
    if (c.ok) {
      cur = *c.subtype;
      curW = c.w;
      curH = c.h;
    }
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    EXPECT_TRUE(mt->subtype == cur);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, curW);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biHeight, curH);
    mediafw::deleteMediaType(mt);
  }
  EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);
  // Major type and subtype are ones that the pin takes, so the refusal can only be due to the
  // missing format block, which is where the size would be.
  AM_MEDIA_TYPE bare{};
  bare.majortype = MEDIATYPE_Video;
  bare.subtype = MEDIASUBTYPE_YUY2;
  EXPECT_EQ(config->SetFormat(&bare), VFW_E_INVALIDMEDIATYPE);  // no format block

  // The trace covers just this one call and has to show its arguments in readable form, the
  // subtype by name and the size.
  mediafw::traceStart();
  auto t = videoType(MEDIASUBTYPE_YUY2, 640, 480);
  config->SetFormat(&t.get());
  EXPECT_TRUE(traced(mediafw::traceStop(), "IAMStreamConfig::SetFormat(YUY2,640x480)"));
}

TEST_F(StreamConfig, CapabilityRecords) {
  // Negative, huge and reversed limits are put in on purpose. The records have to pass them on as
  // written, because code that reads capabilities must be testable against drivers that report
  // such values.
  use({"{\"name\": \"Cam\", \"fps\": 25, \"capabilities\": ["
       "{\"subtype\": \"YUY2\", \"min\": [160, 120], \"max\": [1280, 960], \"step\": [160, 120]},"
       "{\"subtype\": \"RGB24\", \"min\": [-5, 0], \"max\": [2147483647, 2147483647], \"step\": [0, -3]}],"
       " \"rawCaps\": [{\"subtype\": \"{01020304-0506-0708-090A-0B0C0D0E0F10}\", \"min\": [700, 500],"
       " \"max\": [600, 400], \"step\": [7, 9]}]}"});
  ComPtr<IBaseFilter> f = bind(0);
  auto config = streamConfig(f.get());
  ASSERT_TRUE(config);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // Two normal capabilities and one from rawCaps: both lists are counted together, and the raw one
  // comes last.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(size, 128);

  const GUID unknown = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  struct Row {
    GUID subtype;
    int minW, minH, maxW, maxH, stepX, stepY;
  };
  // Steps of 0 and -3 and a minimum above the maximum stay as they are in the text; nothing is
  // corrected, sorted or clamped.
  const Row rows[] = {{MEDIASUBTYPE_YUY2, 160, 120, 1280, 960, 160, 120},
                      {MEDIASUBTYPE_RGB24, -5, 0, INT_MAX, INT_MAX, 0, -3},
                      {unknown, 700, 500, 600, 400, 7, 9}};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    // Filled with a pattern first, so that a field which the pin does not write shows up as a
    // wrong value and not as a lucky zero.
    std::memset(&caps, 0xEE, sizeof caps);
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    ASSERT_NE(mt, nullptr);
    EXPECT_TRUE(mt->subtype == r.subtype);
    const auto* vih = mediafw::videoInfo(*mt);
    ASSERT_NE(vih, nullptr);
    // The media type that comes with a record has the maximum size, even where that is the smaller
    // one: the raw entry gives 600 by 400 although its minimum is 700 by 500.
    EXPECT_EQ(vih->bmiHeader.biWidth, r.maxW);
    EXPECT_EQ(vih->bmiHeader.biHeight, r.maxH);
    EXPECT_TRUE(caps.guid == FORMAT_VideoInfo);
    EXPECT_EQ(caps.MinOutputSize.cx, r.minW);
    EXPECT_EQ(caps.MinOutputSize.cy, r.minH);
    EXPECT_EQ(caps.MaxOutputSize.cx, r.maxW);
    EXPECT_EQ(caps.MaxOutputSize.cy, r.maxH);
    EXPECT_EQ(caps.OutputGranularityX, r.stepX);
    EXPECT_EQ(caps.OutputGranularityY, r.stepY);
    // Shortest and longest interval are equal because the device has one frame rate, 25 a second,
    // which is 400000 units of 100 nanoseconds.
    EXPECT_EQ(caps.MinFrameInterval, 400000);
    EXPECT_EQ(caps.MaxFrameInterval, 400000);
    mediafw::deleteMediaType(mt);
  }
  // A non-null value that is never followed; the call past the end has to replace it with null.
  AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(&count);
  VIDEO_STREAM_CONFIG_CAPS caps;
  // The index just past the last record gives S_FALSE, the quiet end of a loop over the records,
  // whereas the negative index below is a mistake of the caller and gives E_INVALIDARG.
  EXPECT_EQ(config->GetStreamCaps(3, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(mt, nullptr);
  EXPECT_EQ(config->GetStreamCaps(-1, &mt, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
}

TEST_F(StreamConfig, ARecordSizeOverrideIsReportedAndHonoured) {
  use({cam("Cam", "\"capsRecordSize\": 64")});
  ComPtr<IBaseFilter> f = bind(0);
  auto config = streamConfig(f.get());
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(size, 64);
  // The pin writes no more than the size it reports.
  unsigned char record[128];
  // The buffer is twice as large as the reported size. The pattern in its second half shows any
  // write past byte 63.
  std::memset(record, 0xEE, sizeof record);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetStreamCaps(0, &mt, record), S_OK);
  mediafw::deleteMediaType(mt);
  for (int i = 64; i < 128; i++) ASSERT_EQ(record[i], 0xEE) << i;
  // The other half of the check: at least one of the first 64 bytes must differ from the pattern,
  // or a pin that wrote nothing would pass as well.
  EXPECT_NE(std::memcmp(record, std::string(64, '\xEE').data(), 64), 0);
}

// ---------------------------------------------------------------- crossbar
class Crossbar : public VirtualTest {
 protected:
  // Puts device 0's filter in a new graph and asks for a crossbar upstream.
  HRESULT findCrossbar(ComPtr<IAMCrossbar>* out) {
    // The filter, the graph and the builder stay in the fixture, so that they live on after this
    // method while the test works with the crossbar that was found.
    f_ = bind(0);
    if (!f_) return E_FAIL;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph_.put())),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               reinterpret_cast<void**>(builder_.put())),
              S_OK);
    // The builder has to know the graph before it searches, and the filter has to be in that
    // graph, since the search starts at the filter and goes upstream from there.
    EXPECT_EQ(builder_->SetFiltergraph(graph_.get()), S_OK);
    EXPECT_TRUE(SUCCEEDED(graph_->AddFilter(f_.get(), u"Card")));
    // This is more than a lookup: for a card with a crossbar the search also puts the crossbar's
    // filter into the graph, which is why the tests count the filters afterwards.
    return builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, f_.get(), IID_IAMCrossbar,
                                   reinterpret_cast<void**>(out->put()));
  }
  int filterCount() {
    ComPtr<IEnumFilters> e;
    EXPECT_EQ(graph_->EnumFilters(e.put()), S_OK);
    int n = 0;
    IBaseFilter* x = nullptr;
    ULONG got = 0;
    // Next adds a reference to each filter it returns. Only the number is wanted, so it is given
    // back at once.
    while (e->Next(1, &x, &got) == S_OK) {
      x->Release();
      n++;
    }
    return n;
  }
  // Members of a fixture are destroyed only after TearDown has run. They are let go here so that
  // the base class's TearDown finds none of these objects still held.
  void TearDown() override {
    builder_.reset();
    f_.reset();
    graph_.reset();
    VirtualTest::TearDown();
  }
  ComPtr<IBaseFilter> f_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<ICaptureGraphBuilder2> builder_;
};

TEST_F(Crossbar, WebcamHasNone) {
  use({cam("Cam")});
  ComPtr<IAMCrossbar> x;
  EXPECT_TRUE(FAILED(findCrossbar(&x)));
  EXPECT_FALSE(x);
  // Only the camera itself: a search that finds nothing must not leave a filter behind in the
  // graph.
  EXPECT_EQ(filterCount(), 1);
}

TEST_F(Crossbar, AddedUpstreamOnceWithTheInputsOfTheFile) {
  use({cam("Card", "\"crossbar\": [\"Tuner\", \"Composite\", \"SVideo\", \"USB\", \"1394\"]")});
  ComPtr<IAMCrossbar> x;
  ASSERT_EQ(findCrossbar(&x), S_OK);
  ASSERT_TRUE(x);
  ComPtr<IBaseFilter> named;
  EXPECT_EQ(graph_->FindFilterByName(u"Card Crossbar", named.put()), S_OK);
  EXPECT_EQ(filterCount(), 2);
  // The second search names a pin category and a media type and does not ask for upstream only. It
  // still has to reach the same object, and the filter count below shows that no second crossbar
  // was added.
  ComPtr<IAMCrossbar> again;
  ASSERT_EQ(builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, f_.get(), IID_IAMCrossbar,
                                    reinterpret_cast<void**>(again.put())),
            S_OK);
  EXPECT_EQ(again.get(), x.get());
  EXPECT_EQ(filterCount(), 2);

  LONG outs = 0, ins = 0;
  ASSERT_EQ(x->get_PinCounts(&outs, &ins), S_OK);
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(ins, 5);
  // In the order of the "crossbar" list in the device text, so that an input's index is its place
  // in the file.
  const LONG types[] = {PhysConn_Video_Tuner, PhysConn_Video_Composite, PhysConn_Video_SVideo, PhysConn_Video_USB,
                        PhysConn_Video_1394};
  for (LONG i = 0; i < 5; i++) {
    LONG related = 0, type = 0;
    ASSERT_EQ(x->get_CrossbarPinInfo(TRUE, i, &related, &type), S_OK);
    EXPECT_EQ(type, types[i]);
  }
  LONG related = 0, type = 0;
  ASSERT_EQ(x->get_CrossbarPinInfo(FALSE, 0, &related, &type), S_OK);
  EXPECT_EQ(type, PhysConn_Video_VideoDecoder);
  // Inputs have the indices 0 to 4, so 5 is the first one that does not exist.
  EXPECT_EQ(x->get_CrossbarPinInfo(TRUE, 5, &related, &type), E_INVALIDARG);
  EXPECT_EQ(x->get_CrossbarPinInfo(FALSE, -1, &related, &type), E_INVALIDARG);

  // Starts at a value that is neither an input nor the -1 for "nothing routed", so an output left
  // unwritten cannot look like an answer.
  LONG routed = -2;
  ASSERT_EQ(x->get_IsRoutedTo(0, &routed), S_OK);
  // Before any Route call the output is already connected to the first input.
  EXPECT_EQ(routed, 0);
  mediafw::traceStart();
  EXPECT_EQ(x->Route(0, 2), S_OK);
  EXPECT_TRUE(traced(mediafw::traceStop(), "IAMCrossbar::Route(0,2)"));
  ASSERT_EQ(x->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 2);
  // The input is out of range here and the output in the next line; with one output only index 0
  // is valid.
  EXPECT_EQ(x->Route(0, 5), E_INVALIDARG);
  EXPECT_EQ(x->Route(1, 0), E_INVALIDARG);
  ASSERT_EQ(x->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 2);  // a refused route changes nothing
}

TEST_F(Crossbar, OutputLayouts) {
  struct Case {
    std::string extra;
    std::vector<LONG> outputs;   // physical types
    std::vector<LONG> related;   // per output
    // Each entry is an output and an input, in that order, with the answer that CanRoute has to
    // give.
    std::vector<std::pair<std::pair<LONG, LONG>, HRESULT>> canRoute;
  };
  // The inputs are Tuner 0, Composite 1 and AudioLine 2 in every case. With "decoderOutput": 1 the
  // video decoder moves to output 1 and an audio output fills place 0, so {1, 1} joins video to
  // video while {0, 1} would send Composite to audio. S_FALSE means that both pins exist but do
  // not match, E_INVALIDARG that one does not exist, and input -1 stands for disconnecting.
  const Case cases[] = {
      {"\"decoderOutput\": 1",
       {PhysConn_Audio_AudioDecoder, PhysConn_Video_VideoDecoder},
       {-1, -1},
       {{{1, 1}, S_OK}, {{0, 1}, S_FALSE}, {{1, -1}, S_OK}, {{2, 0}, E_INVALIDARG}}},
      {"\"crossbarAudio\": true",
       {PhysConn_Video_VideoDecoder, PhysConn_Audio_AudioDecoder},
       {1, 0},
       {{{0, 0}, S_OK}, {{1, 0}, S_FALSE}, {{1, 2}, S_OK}, {{0, 2}, S_FALSE}}},
      {"\"decoderOutput\": \"VideoEncoder\"",
       {PhysConn_Video_VideoEncoder, PhysConn_Video_VideoDecoder},
       {-1, -1},
       {{{1, 0}, S_OK}, {{0, 3}, E_INVALIDARG}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    use({cam("Card", "\"crossbar\": [\"Tuner\", \"Composite\", \"AudioLine\"], " + c.extra)});
    ComPtr<IAMCrossbar> x;
    ASSERT_EQ(findCrossbar(&x), S_OK);
    LONG outs = 0, ins = 0;
    ASSERT_EQ(x->get_PinCounts(&outs, &ins), S_OK);
    ASSERT_EQ(outs, static_cast<LONG>(c.outputs.size()));
    EXPECT_EQ(ins, 3);
    for (LONG o = 0; o < outs; o++) {
      LONG related = 0, type = 0;
      ASSERT_EQ(x->get_CrossbarPinInfo(FALSE, o, &related, &type), S_OK);
      EXPECT_EQ(type, c.outputs[static_cast<size_t>(o)]);
      // With "crossbarAudio" the video and the audio output name each other, 1 and 0, so that they
      // can be switched as a pair. In the other layouts -1 says that an output has no partner.
      EXPECT_EQ(related, c.related[static_cast<size_t>(o)]);
    }
    for (const auto& r : c.canRoute)
      EXPECT_EQ(x->CanRoute(r.first.first, r.first.second), r.second) << r.first.first << "," << r.first.second;
    // The next pass builds a new graph into the same members, so everything from this pass is
    // released first, the crossbar before the graph that contains it.
    x.reset();
    builder_.reset();
    f_.reset();
    graph_.reset();
  }
}

// ---------------------------------------------------------------- faults
class Faults : public VirtualTest {};

// Each call of the backend that the device file can fault, with what it
// returns under a failure code and under "null" (or a success code).
TEST_F(Faults, EveryKeyOfTheBackendIsReachable) {
  // What a row's call may use. The moniker is filled for every row; the filter, the graph and the
  // crossbar stay empty for the keys of the moniker and the property bag, whose calls must not
  // touch them.
  struct Rig {
    ComPtr<IMoniker> moniker;
    ComPtr<IBaseFilter> filter;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IAMCrossbar> crossbar;
    ComPtr<IAMStreamConfig> config() { return streamConfig(filter.get()); }
  };
  // Returns the call's HRESULT; *handedOut tells whether an object came back.
  using Call = std::function<HRESULT(Rig&, bool* handedOut)>;
  // One fault, the call that has to run into it, and both parts of the outcome. The result code
  // and the returned object are kept apart because a "null" fault reports S_OK and still returns
  // nothing.
  struct Row {
    const char* key;
    const char* value;
    Call call;
    HRESULT expected;
    bool handedOut;
  };
  // Like the helpers after it, this looks at the returned pointer itself and not at the result
  // code, and gives back whatever it received so that a row leaves nothing alive.
  auto bindObject = [](Rig& r, bool* out) {
    IBaseFilter* f = nullptr;
    HRESULT hr = r.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f));
    *out = f != nullptr;
    if (f) f->Release();
    return hr;
  };
  auto bindStorage = [](Rig& r, bool* out) {
    IPropertyBag* b = nullptr;
    HRESULT hr = r.moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&b));
    *out = b != nullptr;
    if (b) b->Release();
    return hr;
  };
  auto readName = [](Rig& r, bool* out) {
    std::u16string s;
    HRESULT hr = readProperty(r.moniker.get(), u"FriendlyName", &s);
    *out = !s.empty();
    return hr;
  };
  // Reads another property than readName, which lets the rows tell a fault on the whole Read call
  // from one on a single property name.
  auto readDescription = [](Rig& r, bool* out) {
    std::u16string s;
    HRESULT hr = readProperty(r.moniker.get(), u"Description", &s);
    *out = !s.empty();
    return hr;
  };
  auto getFormat = [](Rig& r, bool* out) {
    AM_MEDIA_TYPE* mt = nullptr;
    HRESULT hr = r.config()->GetFormat(&mt);
    *out = mt != nullptr;
    // Also runs when no media type came back, as in the "null" rows, so deleteMediaType has to
    // accept null.
    mediafw::deleteMediaType(mt);
    return hr;
  };
  auto setFormat = [](Rig& r, bool* out) {
    auto t = videoType(MEDIASUBTYPE_YUY2, 320, 240);
    HRESULT hr = r.config()->SetFormat(&t.get());
    AM_MEDIA_TYPE* mt = nullptr;
    // Reads the format back to see whether the change was made. This works because a row faults
    // one key only, so GetFormat itself is not disturbed while SetFormat is under test.
    r.config()->GetFormat(&mt);
    *out = mt && mediafw::videoInfo(*mt)->bmiHeader.biWidth == 320;  // the work was done
    mediafw::deleteMediaType(mt);
    return hr;
  };
  auto numberOfCaps = [](Rig& r, bool* out) {
    // Starts at -1, so the count of 1 that cam() leads to is seen only if the call really wrote
    // it.
    int count = -1, size = -1;
    HRESULT hr = r.config()->GetNumberOfCapabilities(&count, &size);
    *out = count == 1;
    return hr;
  };
  auto streamCaps = [](Rig& r, bool* out) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    HRESULT hr = r.config()->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps));
    *out = mt != nullptr;
    mediafw::deleteMediaType(mt);
    return hr;
  };
  auto pinCounts = [](Rig& r, bool* out) {
    // The card made below has two inputs, Tuner and Composite, and this is the count looked for.
    LONG o = -1, i = -1;
    HRESULT hr = r.crossbar->get_PinCounts(&o, &i);
    *out = i == 2;
    return hr;
  };
  auto canRoute = [](Rig& r, bool* out) {
    *out = false;
    // CanRoute returns its answer in the result code alone, so there is never anything handed out.
    // The check at the end of the loop leaves this key out for that reason.
    return r.crossbar->CanRoute(0, 1);
  };
  auto route = [](Rig& r, bool* out) {
    HRESULT hr = r.crossbar->Route(0, 1);
    LONG in = -1;
    // Asks the crossbar where the output is connected now. A failing Route has to leave it at
    // input 0, while S_FALSE comes with the switch to input 1 done.
    r.crossbar->get_IsRoutedTo(0, &in);
    *out = in == 1;
    return hr;
  };
  auto isRoutedTo = [](Rig& r, bool* out) {
    // The starting value is no valid input, and the answer looked for is 0, the route that a new
    // crossbar begins with.
    LONG in = -5;
    HRESULT hr = r.crossbar->get_IsRoutedTo(0, &in);
    *out = in == 0;
    return hr;
  };
  auto pinInfo = [](Rig& r, bool* out) {
    LONG rel = 0, type = 0;
    // Input 1 is Composite in the card's list, so the type tells whether the call filled in its
    // output.
    HRESULT hr = r.crossbar->get_CrossbarPinInfo(TRUE, 1, &rel, &type);
    *out = type == PhysConn_Video_Composite;
    return hr;
  };
  // Makes the call for one of three methods: 0 is GetRange, 1 is Set and 2 is Get. The value -999
  // marks an output that was not written.
  auto procAmp = [](LONG which) {
    return [which](Rig& r, bool* out) {
      auto amp = query<IAMVideoProcAmp>(r.filter.get(), IID_IAMVideoProcAmp);
      LONG a = -999, b = 0, c = 0, d = 0, e = 0;
      HRESULT hr = which == 0 ? amp->GetRange(VideoProcAmp_Gain, &a, &b, &c, &d, &e)
                   : which == 1 ? amp->Set(VideoProcAmp_Gain, 150, VideoProcAmp_Flags_Manual)
                                : amp->Get(VideoProcAmp_Gain, &a, &b);
      // Set has no output of its own, so the value is read back: 150 means that it was stored. A
      // faulted Set has to leave the earlier value, which must therefore differ from 150.
      if (which == 1) amp->Get(VideoProcAmp_Gain, &a, &b);
      *out = which == 1 ? a == 150 : a != -999;
      return hr;
    };
  };
  auto pages = [](Rig& r, bool* out) {
    auto p = query<ISpecifyPropertyPages>(r.filter.get(), IID_ISpecifyPropertyPages);
    CAUUID ca{};
    HRESULT hr = p->GetPages(&ca);
    *out = ca.pElems != nullptr;
    // Freed in every case; CoTaskMemFree ignores the null that a failed call leaves.
    CoTaskMemFree(ca.pElems);
    return hr;
  };
  const HRESULT fail = E_FAIL;
  // Three kinds of fault can be told apart. A failure code returns that code and does nothing.
  // "null" returns S_OK and no object. A success code such as 0x00000001 lets the real work happen
  // and changes only the result, so those rows expect S_FALSE together with an object or a change.
  const Row rows[] = {
      {"IMoniker::BindToObject", "0x80004005", bindObject, fail, false},
      {"IMoniker::BindToObject", "null", bindObject, S_OK, false},
      {"IMoniker::BindToStorage", "0x8007000E", bindStorage, E_OUTOFMEMORY, false},
      {"IMoniker::BindToStorage", "null", bindStorage, S_OK, false},
      {"IPropertyBag::Read", "0x80004005", readDescription, fail, false},
      {"IPropertyBag::Read:FriendlyName", "0x80004005", readName, fail, false},
      {"IPropertyBag::Read:FriendlyName", "0x80004005", readDescription, S_OK, true},  // other names unaffected
      {"IAMStreamConfig::GetFormat", "0x00000001", getFormat, S_FALSE, true},
      {"IAMStreamConfig::GetFormat", "0x80004005", getFormat, fail, false},
      {"IAMStreamConfig::GetFormat", "null", getFormat, S_OK, false},
      {"IAMStreamConfig::SetFormat", "0x80004005", setFormat, fail, false},
      {"IAMStreamConfig::SetFormat", "0x00000001", setFormat, S_FALSE, true},
      {"IAMStreamConfig::GetNumberOfCapabilities", "0x80004005", numberOfCaps, fail, false},
      {"IAMStreamConfig::GetStreamCaps", "0x80004005", streamCaps, fail, false},
      {"IAMStreamConfig::GetStreamCaps", "null", streamCaps, S_OK, false},
      {"IAMCrossbar::get_PinCounts", "0x80004005", pinCounts, fail, false},
      {"IAMCrossbar::CanRoute", "0x80004005", canRoute, fail, false},
      {"IAMCrossbar::Route", "0x80004005", route, fail, false},
      {"IAMCrossbar::Route", "0x00000001", route, S_FALSE, true},
      {"IAMCrossbar::get_IsRoutedTo", "0x80004005", isRoutedTo, fail, false},
      {"IAMCrossbar::get_CrossbarPinInfo", "0x80004005", pinInfo, fail, false},
      {"IAMVideoProcAmp::GetRange", "0x80004005", procAmp(0), fail, false},
      {"IAMVideoProcAmp::Set", "0x80004005", procAmp(1), fail, false},
      {"IAMVideoProcAmp::Get", "0x80004005", procAmp(2), fail, false},
      {"ISpecifyPropertyPages::GetPages", "0x80004005", pages, fail, false},
  };
  // The whole table runs twice, once with the fault in the device's own entry and once at the top
  // level of the list. The calls have to behave the same in both.
  for (bool global : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.key) + "=" + row.value + (global ? " (global)" : " (device)"));
      const std::string faults = "\"faults\": {\"" + std::string(row.key) + "\": \"" + row.value + "\"}";
      // The card needs a description for readDescription and two inputs for the crossbar calls. It
      // is the same for every row, so that the fault is the only thing that changes.
      const std::string card = "\"description\": \"Card\", \"crossbar\": [\"Tuner\", \"Composite\"]";
      // Exactly one of the two places receives the fault: the device's text when global is false,
      // the list's text when it is true.
      use({cam("Cam", global ? card : card + ", " + faults)}, global ? faults : "");
      Rig rig;
      {
        ComPtr<ICreateDevEnum> e = vtest::deviceEnum();
        ComPtr<IEnumMoniker> em;
        ASSERT_EQ(e->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, em.put(), 0), S_OK);
        ULONG got = 0;
        ASSERT_EQ(em->Next(1, rig.moniker.put(), &got), S_OK);
      }
      const std::string key = row.key;
      // A fault on BindToObject would already stop the preparation below, and the calls for these
      // keys need only the moniker, so the filter and the crossbar are not built for them.
      if (key.rfind("IMoniker", 0) != 0 && key.rfind("IPropertyBag", 0) != 0) {
        // The filter and its crossbar (the moniker keeps its device's faults).
        ASSERT_EQ(rig.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                            reinterpret_cast<void**>(rig.filter.put())),
                  S_OK);
        // The builder is needed only for the search and goes away with this block. The graph is
        // kept in the rig and holds the filters, the crossbar's among them.
        ComPtr<ICaptureGraphBuilder2> builder;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(rig.graph.put())),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(builder.put())),
                  S_OK);
        builder->SetFiltergraph(rig.graph.get());
        rig.graph->AddFilter(rig.filter.get(), u"Cam");
        ASSERT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, rig.filter.get(), IID_IAMCrossbar,
                                         reinterpret_cast<void**>(rig.crossbar.put())),
                  S_OK);
      }
      bool handedOut = false;
      EXPECT_EQ(row.call(rig, &handedOut), row.expected);
      EXPECT_EQ(handedOut, row.handedOut);
      // The second half replaces the list, which reaches global faults only: a device's faults
      // stay with the objects that were made from it.
      if (!global) continue;
      // Once the list no longer has the global fault, the same call works.
      mediafw::useDevicesJson(vtest::list({cam("Cam")}));
      handedOut = false;
      // The same objects are used again and not bound anew, so a global fault has to be looked up
      // at each call and not stored when the object is made. They also keep their description and
      // inputs, although the new list has neither.
      EXPECT_TRUE(SUCCEEDED(row.call(rig, &handedOut)));
      if (key != "IAMCrossbar::CanRoute") {
        EXPECT_TRUE(handedOut);
      }
    }
  }
  // The enumerator's own call has only the global table.
  use({cam("Cam")}, "\"faults\": {\"ICreateDevEnum::CreateClassEnumerator\": \"0x80004005\"}");
  // This call comes before any device exists, so a device's own faults could not apply to it and
  // the table above cannot cover it.
  auto e = vtest::deviceEnum();
  IEnumMoniker* em = nullptr;
  EXPECT_EQ(e->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &em, 0), E_FAIL);
  EXPECT_EQ(em, nullptr);
  use({cam("Cam")}, "\"faults\": {\"ICreateDevEnum::CreateClassEnumerator\": \"null\"}");
  e = vtest::deviceEnum();
  // S_OK with a null enumerator is a state of its own, different from the S_FALSE of an empty
  // category: a caller that trusts S_OK alone would follow a null pointer.
  EXPECT_EQ(e->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &em, 0), S_OK);
  EXPECT_EQ(em, nullptr);
}

}  // namespace
