// OleCreatePropertyFrame with scripted helpers: what the helper is told, how
// its answers reach the object, and how the frame copes with helpers that
// fail, die, linger or talk nonsense. No display is needed.
#include "property_frame_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace pftest;

namespace {

// The helper keeps the description it was given and closes at once.
const char* kRecorder = "cat > \"$PF_DIR/description\"\necho closed\n";

// nullCaption is a separate flag because a std::u16string cannot stand for a null pointer; when it
// is set, caption is not used.
struct CaptionCase {
  const char* what;
  std::u16string caption;
  bool nullCaption;
  std::string expected;  // UTF-8 as the helper must receive it
};

class Captions : public PropertyFrameTest, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(Captions, HelperGetsTheCaptionInUtf8AndEverySupportedControl) {
  const CaptionCase& c = GetParam();
  useScript(kRecorder);
  // The -7 comes back as the last number of the Brightness line, which shows that the helper is
  // told the current value and not just the default of 0.
  FakeFilter filter(usualRanges(-7));
  ASSERT_EQ(showFrame(&filter, c.nullCaption ? nullptr : c.caption.c_str()), S_OK);
  EXPECT_EQ(readFile(file("description")),
            "caption " + c.expected +
                "\n"
                "property Brightness -64 64 1 0 -7\n"
                "property Contrast 0 100 1 50 50\n"
                "property Gain 0 255 5 100 120\n"
                "end\n");
  // The recorder sends no set lines, so showing and closing the window must leave the object's
  // values untouched.
  EXPECT_TRUE(filter.sets().empty());
  EXPECT_EQ(filter.refs(), 1u) << "the frame must release what it queried";
  EXPECT_TRUE(noChildLeft());
}

// The description is read line by line, so a newline in the caption would start a bogus line; it
// becomes a space. U+1D11E arrives as a surrogate pair and must leave as one four-byte sequence,
// while a lone surrogate becomes U+FFFD (ef bf bd). The long case is cut from 5000 to 1024
// characters, one byte each.
INSTANTIATE_TEST_SUITE_P(
    PropertyFrame, Captions,
    ::testing::Values(
        CaptionCase{"Ascii", u"USB Video Device", false, "USB Video Device"},
        CaptionCase{"TwoThreeAndFourByteUtf8", u"Cam\u00e9ra \u2713 \U0001D11E", false,
                    "Cam\xc3\xa9ra \xe2\x9c\x93 \xf0\x9d\x84\x9e"},
        CaptionCase{"ControlCharactersBecomeSpaces", u"a\nb\tc\rd", false, "a b c d"},
        CaptionCase{"UnpairedSurrogatesBecomeReplacementCharacters", u"x\xD800y\xDC00", false,
                    "x\xef\xbf\xbdy\xef\xbf\xbd"},
        CaptionCase{"NullCaptionIsEmpty", u"", true, ""},
        CaptionCase{"LongCaptionIsCut", std::u16string(5000, u'w'), false, std::string(1024, 'w')}),
    [](const ::testing::TestParamInfo<CaptionCase>& info) { return std::string(info.param.what); });

TEST_F(PropertyFrameTest, ObjectWithoutPictureControlsStillShowsTheWindow) {
  useScript(kRecorder);
  // Without picture controls the description has no property lines, just the caption and the end
  // mark, and the call still succeeds.
  FakeFilter filter({}, /*withControls=*/false);
  EXPECT_EQ(showFrame(&filter, u"Plain"), S_OK);
  EXPECT_EQ(readFile(file("description")), "caption Plain\nend\n");
  EXPECT_EQ(filter.refs(), 1u);
}

// Counts and null flags are independent, so a case can claim one object or two pages while passing
// a null array.
struct ArgumentCase {
  const char* what;
  ULONG objects;
  bool nullArray;
  bool nullObject;
  ULONG pages;
  bool nullPages;
  HRESULT expected;
};

class Arguments : public PropertyFrameTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, NoObjectOrNoPageShowsNoWindow) {
  const ArgumentCase& c = GetParam();
  // The helper leaves a file behind as soon as it starts, so the file's absence afterwards proves
  // that it was never launched.
  useScript("touch \"$PF_DIR/started\"\necho closed\n");
  FakeFilter filter(usualRanges());
  IUnknown* objects[] = {c.nullObject ? nullptr : &filter};
  CLSID page{};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Args", c.objects, c.nullArray ? nullptr : objects, c.pages,
                                   c.nullPages ? nullptr : &page, 0, 0, nullptr),
            c.expected);
  EXPECT_FALSE(exists("started"));
  EXPECT_EQ(filter.refs(), 1u);
}

// No pages is the one case that succeeds: there is nothing to show, and the null page array does
// not matter with a count of 0. The same null array with a count of 2 is an error, as is any
// missing object.
INSTANTIATE_TEST_SUITE_P(PropertyFrame, Arguments,
                         ::testing::Values(ArgumentCase{"NoObjects", 0, false, false, 1, false, E_INVALIDARG},
                                           ArgumentCase{"NullObjectArray", 1, true, false, 1, false, E_INVALIDARG},
                                           ArgumentCase{"NullObject", 1, false, true, 1, false, E_INVALIDARG},
                                           ArgumentCase{"NoPages", 1, false, false, 0, true, S_OK},
                                           ArgumentCase{"PagesWithoutArray", 1, false, false, 2, true,
                                                        E_INVALIDARG}),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) {
                           return std::string(info.param.what);
                         });

// expected lists the calls on the object in order, repeats included.
struct LinesCase {
  const char* what;
  std::string output;  // what the helper writes before its own "closed"
  std::vector<SetCall> expected;
};

class HelperLines : public PropertyFrameTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(HelperLines, ValuesAreClampedAndNonsenseIsIgnored) {
  const LinesCase& c = GetParam();
  // Goes through a file because the text may hold NUL bytes or a line of over 100000 characters,
  // which would not survive inside a shell script.
  writeFile(file("lines"), c.output);
  // Reads the whole description before answering, so the lines arrive when the frame has finished
  // writing.
  useScript("cat > /dev/null\ncat \"$PF_DIR/lines\"\necho closed\n");
  FakeFilter filter(usualRanges());
  EXPECT_EQ(showFrame(&filter, u"Lines"), S_OK);
  EXPECT_EQ(filter.sets(), c.expected);
  EXPECT_TRUE(noChildLeft());
}

// A string literal with its embedded NUL bytes.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  // The length is passed explicitly, since building from a pointer alone would stop at the first
  // NUL. N - 1 leaves out the terminator.
  return std::string(text, N - 1);
}

const LONG B = VideoProcAmp_Brightness, C = VideoProcAmp_Contrast, G = VideoProcAmp_Gain;

// A number in proper form is clamped: 1000 becomes 64 for Brightness. 4294967306 is 2^32 + 10, so
// cutting it to 32 bits would give 10, but 64 is expected. Twenty nines do not fit in 64 bits
// either, and that line is dropped rather than clamped. A plus sign, a second space, hex or
// trailing text also voids the line, and so does a NUL after a valid number. Property names are
// case-sensitive, and a bad line never ends the parsing.
INSTANTIATE_TEST_SUITE_P(
    PropertyFrame, HelperLines,
    ::testing::Values(
        LinesCase{"InRange", "set Brightness 10\nset Gain -0\nset Contrast 100\n", {{B, 10}, {G, 0}, {C, 100}}},
        LinesCase{"ClampedToTheRange", "set Brightness 1000\nset Contrast -5\n", {{B, 64}, {C, 0}}},
        LinesCase{"BeyondThirtyTwoBitsClampedNotWrapped", "set Brightness 4294967306\nset Brightness -4294967306\n",
                  {{B, 64}, {B, -64}}},
        LinesCase{"CarriageReturnsTolerated", "set Contrast 9\r\n", {{C, 9}}},
        LinesCase{"UnsupportedOrUnknownProperty", "set Hue 3\nset Nonsense 3\nset brightness 3\n", {}},
        LinesCase{"MalformedNumbers",
                  "set Brightness\nset Brightness \nset Brightness 12x\nset Brightness 0x10\n"
                  "set Brightness  5\nset Brightness +5\nset Brightness 99999999999999999999\n",
                  {}},
        LinesCase{"OtherWords", "SET Brightness 5\nbogus\n\nsetBrightness 5\n", {}},
        LinesCase{"BinaryBytes", bytes("\x01\xff\xfe set Brightness 3\nset Contrast 4\0junk\n"), {}},
        LinesCase{"OverlongLineSkippedThenParsingGoesOn",
                  "set Brightness " + std::string(100000, '0') + "3\nset Brightness 4\n", {{B, 4}}},
        LinesCase{"NothingAfterClosed", "set Brightness 5\nclosed\nset Brightness 6\n", {{B, 5}}}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.what); });

// sets is checked whatever the result, because values are applied as they arrive and are not
// rolled back when the helper fails later.
struct EndingCase {
  const char* what;
  std::string script;
  HRESULT expected;
  std::vector<SetCall> sets;
};

class HelperEndings : public PropertyFrameTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(HelperEndings, FrameReturnsAndReapsTheHelper) {
  const EndingCase& c = GetParam();
  useScript(c.script);
  FakeFilter filter(usualRanges());
  EXPECT_EQ(showFrame(&filter, u"Endings"), c.expected);
  EXPECT_EQ(filter.sets(), c.sets);
  EXPECT_TRUE(noChildLeft()) << "the helper must be reaped";
  EXPECT_EQ(filter.refs(), 1u);
}

// Saying closed or exiting with 0 counts as success; a signal, a non-zero exit or output that ends
// while the helper lives on gives E_FAIL. The lingering scripts use exec so that sleep replaces
// the shell and keeps its process id: ending that one process leaves no stray sleep behind.
INSTANTIATE_TEST_SUITE_P(
    PropertyFrame, HelperEndings,
    ::testing::Values(
        EndingCase{"DiesBySignal", "cat > /dev/null\necho 'set Brightness 10'\nkill -9 $$\n", E_FAIL, {{B, 10}}},
        EndingCase{"ExitsZeroWithoutClosed", "cat > /dev/null\necho 'set Contrast 3'\nexit 0\n", S_OK, {{C, 3}}},
        EndingCase{"ExitsWithFailure", "cat > /dev/null\nexit 3\n", E_FAIL, {}},
        EndingCase{"NeverReadsItsDescription", "echo 'set Contrast 3'\necho closed\n", S_OK, {{C, 3}}},
        EndingCase{"SaysClosedThenLingers", "cat > /dev/null\necho closed\nexec sleep 60\n", S_OK, {}},
        EndingCase{"EndsItsOutputThenLingers", "cat > /dev/null\nexec 0<&- 1>&-\nexec sleep 60\n", E_FAIL, {}}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.what); });

class HelperPaths : public PropertyFrameTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelperPaths, HelperThatCannotStartIsAnError) {
  std::string what = GetParam();
  std::string path;
  if (what == "Missing") path = file("no-such-helper");
  if (what == "NotExecutable") {
    path = file("plain.sh");
    // The content is a valid script, so the missing execute permission is the only thing that can
    // make it fail.
    writeFile(path, "#!/bin/sh\necho closed\n");
  }
  // A directory usually has its execute bits set, so a check of permissions alone would let it
  // through; the attempt to run it still fails.
  if (what == "Directory") path = dir_;
  setenv("MEDIAFW_PROPFRAME", path.c_str(), 1);
  FakeFilter filter(usualRanges());
  // Counted around the call because a failed start must also close whatever was opened for talking
  // to the helper.
  int descriptors = openDescriptorCount();
  EXPECT_EQ(showFrame(&filter, u"Missing"), E_FAIL);
  EXPECT_EQ(openDescriptorCount(), descriptors);
  EXPECT_TRUE(noChildLeft());
  EXPECT_EQ(filter.refs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(PropertyFrame, HelperPaths, ::testing::Values("Missing", "NotExecutable", "Directory"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(PropertyFrameTest, HelperInheritsNoOtherDescriptorsAndNoneLeak) {
  // A descriptor of the caller without close-on-exec must not reach the helper.
  int leaky[2];
  ASSERT_EQ(pipe(leaky), 0);
  struct stat st {};
  ASSERT_EQ(fstat(leaky[0], &st), 0);
  // On Linux the links under /proc/<pid>/fd name a pipe by its inode in this form, so the text
  // identifies this very pipe in the helper's listing.
  std::string inode = "pipe:[" + std::to_string(st.st_ino) + "]";

  // $$ is the shell's own process id, so ls lists the descriptors of the helper and not its own;
  // the redirection to the file applies to ls alone.
  useScript("cat > /dev/null\nls -l /proc/$$/fd > \"$PF_DIR/fds\"\necho closed\n");
  FakeFilter filter(usualRanges());
  // Taken with the test's pipe already open, so both ends are in the count before and after.
  int descriptors = openDescriptorCount();
  EXPECT_EQ(showFrame(&filter, u"Descriptors"), S_OK);
  EXPECT_EQ(openDescriptorCount(), descriptors);

  std::string fds = readFile(file("fds"));
  EXPECT_NE(fds.find("socket:["), std::string::npos) << "stdin/stdout should be the frame's socket:\n" << fds;
  EXPECT_EQ(fds.find(inode), std::string::npos) << fds;
  // Kept open until here so that the pipe existed for the helper's whole run.
  close(leaky[0]);
  close(leaky[1]);
}

}  // namespace
