// Format negotiation. Built twice: against the library with the RGB24 rule
// of the capability search (RGB24_RULE 1) and against the plain variant.
#include <climits>

#include "support.h"

using lgtest::contains;
using lgtest::countOf;
using lgtest::inOrder;
using lgtest::LibraryTest;
using lgtest::Transcript;

namespace {

// Writes one capability as JSON. The sizes on offer start at the minimum and grow by the step up
// to the maximum: cap("YUY2", 160, 120, 1280, 960, 160, 120) offers the widths 160, 320, 480 and
// so on to 1280.
std::string cap(const std::string& subtype, int minW, int minH, int maxW, int maxH, int stepX, int stepY) {
  return "{\"subtype\": \"" + subtype + "\", \"min\": [" + std::to_string(minW) + ", " + std::to_string(minH) +
         "], \"max\": [" + std::to_string(maxW) + ", " + std::to_string(maxH) + "], \"step\": [" +
         std::to_string(stepX) + ", " + std::to_string(stepY) + "]}";
}

// Minimum and maximum are equal, so the capability offers a single size.
std::string fixed(const std::string& subtype, int w, int h) { return cap(subtype, w, h, w, h, 1, 1); }

// Describes a device with the given capabilities in the given order, which matters because the
// search goes through them in that order and keeps the earlier of two equally close ones. The
// format, w and h are what the device is set to before negotiation, and so what the library falls
// back to when a request is refused.
std::string device(const std::vector<std::string>& caps, const std::string& format = "YUY2", int w = 640,
                   int h = 480, const std::string& extra = "") {
  std::string s = "{\"name\": \"Cam\", \"format\": {\"subtype\": \"" + format + "\", \"width\": " + std::to_string(w) +
                  ", \"height\": " + std::to_string(h) + "}, \"fps\": 30, \"capabilities\": [";
  for (size_t i = 0; i < caps.size(); i++) s += (i ? ", " : "") + caps[i];
  return s + "]" + (extra.empty() ? "" : ", " + extra) + "}";
}

// Tests of how a requested size becomes the one the device runs at: the library reads the current
// format, searches the capabilities for an exact or closest size, tries the result with its
// preferred subtypes and reverts to the saved format if it is refused. negotiate runs one set-up
// and returns its log, which shows the steps of the search, while grab_ stays alive so that a test
// can look at the settled size and format.
class Negotiation : public LibraryTest {
 protected:
  // Sets device 0 up at w by h and returns the log of the set-up.
  std::vector<std::string> negotiate(const std::string& dev, int w, int h) {
    useDevices({dev});
    // Created before the transcript, so the banner stays out of the returned lines. A test that
    // negotiates again resets grab_ first; otherwise the old object would still hold its device
    // while useDevices replaces the list.
    grab_.reset(new lumaGrab());
    Transcript out;
    EXPECT_TRUE(grab_->setupDevice(0, w, h, 7));
    return out.lines();
  }
  // The lines between the current-size line and the first line after the
  // search (the lines the search itself prints).
  static std::vector<std::string> searchLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    int start = -1;
    for (size_t i = 0; i < lines.size() && start < 0; i++)
      if (lines[i].rfind("EXTRA DEBUG: currentSize is ", 0) == 0) start = static_cast<int>(i);
    // The search prints lines without the "SETUP:" prefix, so the first line that has it marks the
    // end. If the current-size line is missing, start is still -1 and the scan begins at the top.
    for (size_t i = static_cast<size_t>(start + 1); i < lines.size(); i++) {
      if (lines[i].rfind("SETUP:", 0) == 0) break;
      out.push_back(lines[i]);
    }
    return out;
  }
  void TearDown() override {
    // Lets go of the devices before the base class cleans up; left to the destructor, the object
    // would still be there during that clean-up.
    grab_.reset();
    LibraryTest::TearDown();
  }
  std::unique_ptr<lumaGrab> grab_;
};

TEST_F(Negotiation, ExactMatchOnTheGrid) {
  auto lines = negotiate(device({cap("YUY2", 160, 120, 1280, 960, 160, 120)}), 640, 480);
  // The walk goes up from the minimum and prints a line whenever a value comes closer: 160, 320,
  // 480, then 640 as exact. The height follows in the same way from 120. Once a value matches,
  // larger ones are not visited, so 800 does not appear.
  std::vector<std::string> expected = {"",
                                       "",
                                       "--YUY2 ",
                                       "closest width is 160 ",
                                       "closest width is 320 ",
                                       "closest width is 480 ",
                                       "found exact x 640",
                                       "closest height is 120 ",
                                       "closest height is 240 ",
                                       "closest height is 360 ",
                                       "found exact y 480",
                                       "found exact match!!",
                                       "",
                                       ""};
  EXPECT_EQ(searchLines(lines), expected);
  // The request equals the default, and is still set.
  EXPECT_TRUE(inOrder(lines, {"SETUP: Setting capture size to 640 by 480 ", "SETUP: Media Type is YUY2 converted to RGB24",
                              "SETUP: Device is setup and ready to capture."}));
  // Asking for the size the device already has still goes through setting the format; it does not
  // take the default-format route.
  EXPECT_FALSE(contains(lines, "SETUP: Default Format is set to 640 by 480 "));
  EXPECT_EQ(grab_->getWidth(0), 640);
}

// The strings in lines must appear in this order, with others allowed between them; those in
// absent must not appear anywhere. settledW and settledH are what the device reports afterwards.
struct ClosestCase {
  const char* name;
  std::vector<std::string> caps;
  std::vector<std::string> lines;  // in order
  std::vector<std::string> absent;
  int settledW, settledH;
};

TEST_F(Negotiation, ClosestSize) {
  // A candidate has to be strictly closer to replace the one before it. For a width of 640, 600
  // and 680 are both 40 away, so the first stays, within one capability as well as across two. In
  // the last case the width and height distances add up to 220 for 600 by 300, 380 for 640 by 100
  // and 100 for 620 by 400, so a matching width alone does not win.
  const ClosestCase cases[] = {
      {"halfway width takes the smaller",
       {cap("YUY2", 600, 480, 680, 480, 80, 1)},
       {"closest width is 600 ", "found exact y 480", "new closest match 600 480 ",
        "SETUP: 640 by 480 not supported closest supported size is 600 480", "SETUP: Setting capture size to 600 by 480 "},
       {"closest width is 680 "},
       600, 480},
      {"a tie keeps the earlier capability",
       {fixed("YUY2", 600, 480), fixed("YUY2", 680, 480)},
       {"new closest match 600 480 ", "closest width is 680 ",
        "SETUP: 640 by 480 not supported closest supported size is 600 480"},
       {"new closest match 680 480 "},
       600, 480},
      {"both distances count",
       {fixed("YUY2", 600, 300), fixed("YUY2", 640, 100), fixed("YUY2", 620, 400)},
       {"new closest match 600 300 ", "found exact x 640", "closest height is 100 ", "new closest match 620 400 ",
        "SETUP: 640 by 480 not supported closest supported size is 620 400",
        "SETUP: Setting capture size to 620 by 400 "},
       {"new closest match 640 100 "},
       620, 400},
  };
  for (const ClosestCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = negotiate(device(c.caps), 640, 480);
    EXPECT_TRUE(inOrder(lines, c.lines));
    for (const auto& a : c.absent) EXPECT_FALSE(contains(lines, a)) << a;
    EXPECT_EQ(grab_->getWidth(0), c.settledW);
    EXPECT_EQ(grab_->getHeight(0), c.settledH);
    // Frees the device before the next case replaces the list.
    grab_.reset();
  }
}

TEST_F(Negotiation, SubtypePreference) {
  {
    // YUY2 comes before RGB24 in the table.
    auto lines = negotiate(device({fixed("RGB24", 640, 480), fixed("YUY2", 640, 480)}), 640, 480);
    // The device lists RGB24 first and both sizes match exactly, so the choice follows the table
    // and not the device's own order.
    EXPECT_TRUE(contains(lines, "SETUP: Media Type is YUY2 converted to RGB24"));
    EXPECT_TRUE(contains(lines, "--RGB24 no conversion needed."));
    grab_.reset();
  }
  {
    auto lines = negotiate(device({fixed("RGB24", 640, 480)}, "RGB24"), 640, 480);
    // RGB24 is what the application receives, so here the log reports no conversion.
    EXPECT_TRUE(contains(lines, "SETUP: Media Type is RGB24 no conversion needed"));
    grab_.reset();
  }
  {
    // Entries the table does not know are listed as OTHER.
    auto lines = negotiate(device({fixed("MJPG", 640, 480), fixed("YUY2", 640, 480)}), 640, 480);
    // Such an entry is shown in the listing but does not keep the search from going on to the YUY2
    // one behind it.
    EXPECT_TRUE(contains(lines, "--OTHER "));
    EXPECT_TRUE(contains(lines, "SETUP: Media Type is YUY2 converted to RGB24"));
  }
}

TEST_F(Negotiation, RefusedEverywhereRevertsToTheSavedFormat) {
  auto lines = negotiate(device({cap("YUY2", 160, 120, 1280, 960, 160, 120)}, "YUY2", 320, 240,
                                "\"faults\": {\"IAMStreamConfig::SetFormat\": \"0x80004005\"}"),
                         640, 480);
  // The search succeeds on paper; the refusal comes later, when the device is asked to take the
  // format.
  EXPECT_TRUE(contains(lines, "found exact match!!"));
  EXPECT_TRUE(contains(lines, "SETUP: Capture Device doesn't support 640 by 480.  Reverting to 320 by 240"));
  EXPECT_FALSE(contains(lines, "SETUP: Setting capture size to 640 by 480 "));
  EXPECT_EQ(grab_->getWidth(0), 320);
  EXPECT_EQ(grab_->getHeight(0), 240);
  // Looks at the media type the record keeps, not just at the reported size: after the failed
  // attempts it must describe the saved format again, in both its size and its subtype.
  const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(grab_->devices[0]->pAmMediaType->pbFormat);
  EXPECT_EQ(info->bmiHeader.biWidth, 320);
  EXPECT_TRUE(IsEqualGUID(grab_->devices[0]->pAmMediaType->subtype, MEDIASUBTYPE_YUY2));
  std::vector<unsigned char> frame(320 * 240 * 3);
  bool got = false;
  // The graph has to deliver at the reverted size too. Several attempts are allowed in case the
  // first call finds no frame yet.
  for (int i = 0; i < 5 && !got; i++) got = grab_->GetPixels(0, frame.data(), false, false);
  EXPECT_TRUE(got);
}

TEST_F(Negotiation, Rgb24RuleDiffersOnlyInTheLog) {
  auto lines = negotiate(device({fixed("RGB24", 640, 480), fixed("YUY2", 640, 480)}), 640, 480);
  // Without the rule the search ends at the RGB24 match, giving one match line and no "--YUY2 "
  // line. With it, the search goes on past RGB24 and finds the YUY2 entry, giving two.
  EXPECT_EQ(countOf(lines, "found exact match!!"), RGB24_RULE ? 2 : 1);
  EXPECT_EQ(contains(lines, "but it is RGB24 - continuing the search"), RGB24_RULE == 1);
  EXPECT_EQ(contains(lines, "--YUY2 "), RGB24_RULE == 1);
  // Both variants end with the same format.
  EXPECT_TRUE(contains(lines, "SETUP: Media Type is YUY2 converted to RGB24"));
  EXPECT_TRUE(IsEqualGUID(grab_->devices[0]->pAmMediaType->subtype, MEDIASUBTYPE_YUY2));
  grab_.reset();

  // RGB24 is the only exact match: the rule searches to the end, and the
  // requested size is still what is tried.
  lines = negotiate(device({fixed("RGB24", 640, 480), fixed("YUY2", 320, 240)}), 640, 480);
  // With the rule the search goes on and notes 320 by 240 as a closest size. The exact match found
  // earlier still decides, so the device must not settle on that smaller size.
  EXPECT_EQ(contains(lines, "new closest match 320 240 "), RGB24_RULE == 1);
  EXPECT_FALSE(contains(lines, "SETUP: 640 by 480 not supported closest supported size is 320 240"));
  EXPECT_TRUE(contains(lines, "SETUP: Media Type is RGB24 no conversion needed"));
  EXPECT_EQ(grab_->getWidth(0), 640);
}

TEST_F(Negotiation, NoUsableCapabilityOffersTheRequestedSize) {
  {
    auto lines = negotiate(device({cap("YUY2", 160, 120, 1280, 960, 160, 120)}, "YUY2", 640, 480,
                                  "\"capsRecordSize\": 64"),
                           320, 240);
    // 320 by 240 lies on the grid of this capability, so an ordinary search would have matched it
    // exactly. With a record size of 64 the search yields nothing, the request is offered as it
    // stands, and the device accepts it.
    EXPECT_FALSE(contains(lines, "found exact match!!"));
    EXPECT_TRUE(contains(lines, "SETUP: Setting capture size to 320 by 240 "));
    EXPECT_EQ(grab_->getWidth(0), 320);
    grab_.reset();
  }
  {
    // Granularity 0 makes a capability unusable; an off-grid request is
    // then refused and reverted.
    auto lines = negotiate(device({cap("YUY2", 160, 120, 1280, 960, 0, 0)}), 333, 222);
    EXPECT_TRUE(contains(lines, "--YUY2 "));
    EXPECT_FALSE(contains(lines, "new closest match 999999 999999 "));
    // The fallback is the size from the device description, 640 by 480, and not something near the
    // request.
    EXPECT_TRUE(contains(lines, "SETUP: Capture Device doesn't support 333 by 222.  Reverting to 640 by 480"));
    EXPECT_EQ(grab_->getWidth(0), 640);
  }
}

TEST_F(Negotiation, HugeAndDegenerateRangesEndQuickly) {
  {
    // Granularity 1 up to INT_MAX: the walk stops at the requested size.
    auto lines = negotiate(device({cap("YUY2", 1, 1, INT_MAX, INT_MAX, 1, 1)}), 640, 480);
    int widths = 0;
    // Adds 1 for a line that starts with the text, since the comparison gives true or false.
    for (const auto& l : lines) widths += l.rfind("closest width is ", 0) == 0;
    // The widths 1 to 639 each come one closer and print a line; 640 prints the exact line
    // instead. A walk on to INT_MAX would take billions of steps.
    EXPECT_EQ(widths, 639);
    EXPECT_TRUE(inOrder(lines, {"closest width is 639 ", "found exact x 640", "closest height is 479 ",
                                "found exact y 480", "found exact match!!"}));
    grab_.reset();
  }
  {
    // Ranges far below and far above, and a minimum above the maximum.
    auto lines = negotiate(device({cap("YUY2", INT_MIN + 1, INT_MIN + 1, 100, 100, 1 << 30, 1 << 30),
                                   cap("YUY2", INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX, 3, 3),
                                   cap("YUY2", 900, 900, 100, 100, 1, 1), fixed("YUY2", 640, 480)}),
                           640, 480);
    // From INT_MIN + 1, two steps of 1 << 30 lead through -1073741823 to 1, the last value within
    // the maximum of 100. The distance from the first value to 640 does not fit in a 32-bit int,
    // nor does a step of 3 beyond INT_MAX - 1 in the second capability. The third offers no size
    // at all. The search must get past them to the exact match at the end.
    EXPECT_TRUE(inOrder(lines, {"closest width is 1 ", "closest height is 1 ", "new closest match 1 1 ", "found exact match!!"}));
    EXPECT_EQ(grab_->getWidth(0), 640);
  }
}

TEST_F(Negotiation, QuietKeepsOnlyTheSearchLines) {
  useDevices({device({fixed("YUY2", 600, 480)})});
  lumaGrab grab;
  lumaGrab::verbose = false;
  Transcript out;
  // Kept in a variable and checked after verbose is back on, so quiet mode ends whatever the
  // result.
  bool ok = grab.setupDevice(0, 640, 480, 7);
  // Stopped while the transcript is still open, so the expected lines also show that a quiet
  // teardown prints nothing.
  grab.stopDevice(0);
  auto lines = out.lines();
  lumaGrab::verbose = true;
  EXPECT_TRUE(ok);
  // Quiet mode drops the "SETUP:" lines and the "--YUY2 " listing. The lines of the size search do
  // not depend on verbose, so a change to them shows up here as well.
  std::vector<std::string> expected = {"EXTRA DEBUG: currentSize is 640 by 480", "closest width is 600 ",
                                       "found exact y 480", "new closest match 600 480 ", "", ""};
  EXPECT_EQ(lines, expected);
}

}  // namespace
