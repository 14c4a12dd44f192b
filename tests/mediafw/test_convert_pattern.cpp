// The virtual devices' test picture: the frame number survives every pixel
// format on its way to RGB24, torn frames are caught, and the input index
// and picture controls visibly change the picture.
#include "core/convert.h"
#include "virtual/pattern.h"

#include <mediafw/testing.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mediafw;

namespace {

using Bytes = std::vector<uint8_t>;

// The 0xEE fill makes bytes that renderPattern does not draw stand out from a black picture.
Bytes render(const PatternSpec& spec, long seq, int w, int h) {
  Bytes rgb(patternBytes(w, h), 0xEE);
  renderPattern(spec, seq, w, h, rgb.data());
  return rgb;
}

// Picture -> frame in fmt -> the framework's RGB24 layout.
Bytes throughFormat(PixelFormat fmt, const Bytes& pic, int w, int h) {
  // The static pair is shared by all calls, so each test also runs the converters after frames of
  // other formats and sizes. It also means this helper must not be called from several threads at
  // once.
  static FrameEncoder enc;
  static FrameDecoder dec;
  Bytes frame(sampleBytes(fmt, w, h));
  const size_t n = enc.encodeFrame(fmt, pic.data(), w, h, frame.data(), frame.size());
  EXPECT_GT(n, 0u) << formatName(fmt);
  Bytes out(rgb24Stride(w) * h);
  EXPECT_TRUE(dec.decodeToRgb24(fmt, frame.data(), n, w, h, out.data(), out.size())) << formatName(fmt);
  return out;
}

// Drops the row padding of an RGB24 frame.
Bytes unpadded(const Bytes& rgb24, int w, int h) {
  // Keeps the B,G,R order and the bottom row first; just the padding goes. At width 66 each
  // 200-byte row shrinks to 198 bytes.
  Bytes out;
  for (int y = 0; y < h; ++y)
    out.insert(out.end(), rgb24.begin() + y * rgb24Stride(w), rgb24.begin() + y * rgb24Stride(w) + w * 3);
  return out;
}

// Rows (top-down) of the bars and of the colour ramp below them, clear of
// the number's bands.
int barsRow(int h) { return h - h / 8 - 1; }
// At height 48 the ramp is read at row 47 and the bars at 48 - 6 - 1 = 41, just above the bottom
// eighth.
int rampRow(int h) { return h - 1; }

// One row (top-down index) of a top-down R,G,B picture.
Bytes row(const Bytes& pic, int w, int y) {
  return Bytes(pic.begin() + static_cast<size_t>(y) * w * 3, pic.begin() + static_cast<size_t>(y + 1) * w * 3);
}

}  // namespace

TEST(FrameSequence, SurvivesEveryFormatAtSmallAndLargeSizes) {
  struct Size {
    int w, h;
  };
  // 66x50 has padded RGB24 rows; 1920x1080 is the largest device size.
  const Size sizes[] = {{64, 48}, {66, 50}, {640, 480}, {1920, 1080}};
  const long seqs[] = {0, 1, 4097, 654321, kMaxFrameSequence};
  PatternSpec spec;
  for (const Size& s : sizes)
    for (PixelFormat fmt : allPixelFormats())
      for (long seq : seqs) {
        if (s.w == 1920 && seq != 654321) continue;  // one number is enough at the large size
        SCOPED_TRACE(std::string(formatName(fmt)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
        const Bytes out = throughFormat(fmt, render(spec, seq, s.w, s.h), s.w, s.h);
        EXPECT_EQ(seq, frameSequence(out.data(), s.w, s.h, true)) << seq;
        // The last argument tells frameSequence whether rows are padded to 4 bytes. The same
        // picture must give the same number both ways; the two buffers differ in layout at width
        // 66.
        EXPECT_EQ(seq, frameSequence(unpadded(out, s.w, s.h).data(), s.w, s.h, false)) << seq;
      }
}

TEST(FrameSequence, NumbersWrapAndEveryInputCarriesThem) {
  PatternSpec spec;
  const int w = 80, h = 60;
  for (int input = 0; input < 8; ++input) {
    spec.input = input;
    // Numbers wrap modulo kMaxFrameSequence + 1, so the maximum plus 1 is 0 and the maximum plus 5
    // is 4.
    const Bytes out = throughFormat(PixelFormat::YUY2, render(spec, kMaxFrameSequence + 5, w, h), w, h);
    EXPECT_EQ(4, frameSequence(out.data(), w, h, true)) << "input " << input;
  }
}

TEST(FrameSequence, SplicedFramesAreTorn) {
  const int w = 320, h = 240;
  PatternSpec spec;
  for (PixelFormat fmt : {PixelFormat::RGB24, PixelFormat::YUY2, PixelFormat::I420, PixelFormat::MJPG}) {
    const Bytes a = throughFormat(fmt, render(spec, 1000, w, h), w, h);
    const Bytes b = throughFormat(fmt, render(spec, 1001, w, h), w, h);
    // Both whole frames must read correctly first, otherwise a -1 after splicing would prove
    // nothing.
    ASSERT_EQ(1000, frameSequence(a.data(), w, h, true)) << formatName(fmt);
    ASSERT_EQ(1001, frameSequence(b.data(), w, h, true)) << formatName(fmt);
    // Cut (in top-down rows) between the top and middle bands, and between
    // the middle and bottom bands.
    for (int cut : {h / 3, 2 * h / 3}) {
      Bytes spliced = b;  // b's bottom rows come first in memory
      // The top rows of the picture lie at the end of the buffer. For the cut at row 80 of 240
      // that is 80 * 960 = 76800 bytes, copied from a over the end of b.
      const size_t topBytes = static_cast<size_t>(cut) * rgb24Stride(w);
      std::copy(a.end() - topBytes, a.end(), spliced.end() - topBytes);
      EXPECT_EQ(-1, frameSequence(spliced.data(), w, h, true)) << formatName(fmt) << " cut at " << cut;
    }
  }
}

TEST(FrameSequence, FramesWithoutANumberGiveMinusOne) {
  PatternSpec solid;
  solid.kind = PatternKind::Solid;
  // One flat colour has no contrast between cells, so black, mid grey and white must all be
  // rejected, not read as some number.
  for (uint8_t v : {0, 128, 255}) {
    solid.solidR = solid.solidG = solid.solidB = v;
    const Bytes out = throughFormat(PixelFormat::RGB24, render(solid, 77, 64, 48), 64, 48);
    EXPECT_EQ(-1, frameSequence(out.data(), 64, 48, true)) << int(v);
  }
  // Too small to carry the cells.
  PatternSpec bars;
  for (auto s : {std::pair<int, int>{63, 48}, {64, 20}, {32, 24}, {0, 0}}) {
    // Rendering uses at least 1x1 so that the buffer is not empty, while frameSequence still gets
    // the original size, including 0x0.
    const Bytes out = throughFormat(PixelFormat::RGB24, render(bars, 77, std::max(s.first, 1), std::max(s.second, 1)),
                                    std::max(s.first, 1), std::max(s.second, 1));
    EXPECT_EQ(-1, frameSequence(out.data(), s.first, s.second, true)) << s.first << "x" << s.second;
  }
  EXPECT_EQ(-1, frameSequence(nullptr, 64, 48, true));
  // A frame with one cell flipped fails its check.
  const int w = 64, h = 48;
  Bytes out = throughFormat(PixelFormat::RGB24, render(bars, 12345, w, h), w, h);
  ASSERT_EQ(12345, frameSequence(out.data(), w, h, true));
  // The top band's first cell covers rows 0..3, columns 0..3 at this size.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4 * 3; ++x) {
      uint8_t& p = out[(h - 1 - y) * rgb24Stride(w) + x];
      // Inverting each byte turns a dark cell bright or a bright one dark, so the test need not
      // know which the cell was.
      p = static_cast<uint8_t>(255 - p);
    }
  EXPECT_EQ(-1, frameSequence(out.data(), w, h, true));
}

TEST(Pattern, BarsMoveFromFrameToFrame) {
  const int w = 64, h = 48;
  PatternSpec spec;
  const Bytes a = render(spec, 10, w, h), b = render(spec, 11, w, h);
  // The two pictures differ just in frame number, so any change in these rows comes from the
  // number alone.
  EXPECT_NE(row(a, w, barsRow(h)), row(b, w, barsRow(h)));
  EXPECT_NE(row(a, w, rampRow(h)), row(b, w, rampRow(h)));
  EXPECT_EQ(row(a, w, barsRow(h)), row(a, w, barsRow(h) - 1)) << "bars are vertical";
}

TEST(Pattern, SolidIsExactThroughRgb24AndCloseThroughYuv) {
  PatternSpec spec;
  spec.kind = PatternKind::Solid;
  spec.solidR = 12;
  spec.solidG = 200;
  spec.solidB = 99;
  for (int w : {3, 64}) {
    const int h = 4;
    const Bytes out = throughFormat(PixelFormat::RGB24, render(spec, 0, w, h), w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // No row flip is needed, as the picture has one colour throughout. The bytes are in B,G,R
        // order, so blue, 99, comes first.
        const uint8_t* p = &out[y * rgb24Stride(w) + x * 3];
        ASSERT_EQ(99, p[0]);
        ASSERT_EQ(200, p[1]);
        ASSERT_EQ(12, p[2]);
      }
    for (PixelFormat fmt : {PixelFormat::YUY2, PixelFormat::I420, PixelFormat::Y41P, PixelFormat::AYUV}) {
      const Bytes yuv = throughFormat(fmt, render(spec, 0, w, h), w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = &yuv[y * rgb24Stride(w) + x * 3];
          ASSERT_NEAR(99, p[0], 2) << formatName(fmt);
          ASSERT_NEAR(200, p[1], 2) << formatName(fmt);
          ASSERT_NEAR(12, p[2], 2) << formatName(fmt);
        }
    }
  }
}

TEST(Pattern, EachInputShowsADifferentPicture) {
  const int w = 64, h = 48;
  std::vector<Bytes> rows;
  for (int input = 0; input < 8; ++input) {
    PatternSpec spec;
    spec.input = input;
    // The frame number is the same for each input, so the rows can differ through the input index
    // alone.
    rows.push_back(row(render(spec, 3, w, h), w, barsRow(h)));
  }
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = i + 1; j < rows.size(); ++j) EXPECT_NE(rows[i], rows[j]) << "inputs " << i << " and " << j;
}

TEST(Pattern, PictureControlsChangeThePictureButNotTheNumber) {
  const int w = 64, h = 48;
  const long props[] = {VideoProcAmp_Brightness, VideoProcAmp_Contrast, VideoProcAmp_Hue, VideoProcAmp_Saturation,
                        VideoProcAmp_Gain};
  PatternSpec neutral;
  const Bytes base = render(neutral, 5, w, h);
  PatternSpec solidSpec;
  solidSpec.kind = PatternKind::Solid;
  solidSpec.solidR = 200;
  solidSpec.solidG = 60;
  solidSpec.solidB = 60;
  const Bytes solidBase = render(solidSpec, 5, w, h);
  for (long prop : props) {
    long lo = 0, hi = 0, step = 0, def = 0, cur = 0;
    ASSERT_TRUE(pictureControlRange(prop, &lo, &hi, &step, &def)) << prop;
    // The default must lie strictly inside the range, so both ends tried below are real changes
    // from the neutral picture.
    EXPECT_LT(lo, def);
    EXPECT_LT(def, hi);
    EXPECT_EQ(1, step);
    ASSERT_TRUE(getPictureControl(PictureControls{}, prop, &cur));
    EXPECT_EQ(def, cur) << "default controls are the neutral ones, property " << prop;
    for (long v : {lo, hi}) {
      PatternSpec spec = neutral;
      ASSERT_TRUE(setPictureControl(spec.controls, prop, v));
      const Bytes pic = render(spec, 5, w, h);
      // The ramp row must change while the number, read back below, stays 5: the controls may not
      // disturb the number cells.
      EXPECT_NE(row(base, w, rampRow(h)), row(pic, w, rampRow(h))) << "property " << prop << " at " << v;
      const Bytes out = throughFormat(PixelFormat::RGB24, pic, w, h);
      EXPECT_EQ(5, frameSequence(out.data(), w, h, true)) << "property " << prop << " at " << v;
      PatternSpec solid = solidSpec;
      solid.controls = spec.controls;
      EXPECT_NE(solidBase, render(solid, 5, w, h)) << "solid, property " << prop << " at " << v;
    }
    PictureControls c;
    // A value out of range is accepted and stored as the nearest limit, so the setter returns true
    // and the getter gives hi.
    ASSERT_TRUE(setPictureControl(c, prop, hi + 1000));
    ASSERT_TRUE(getPictureControl(c, prop, &cur));
    EXPECT_EQ(hi, cur) << "clamped";
  }
  long v = 0;
  PictureControls c;
  EXPECT_FALSE(pictureControlRange(VideoProcAmp_Sharpness, &v, &v, &v, &v));
  EXPECT_FALSE(setPictureControl(c, VideoProcAmp_Gamma, 5));
  EXPECT_FALSE(getPictureControl(c, VideoProcAmp_WhiteBalance, &v));
}

TEST(Pattern, NamesAndSizes) {
  PatternKind k = PatternKind::Solid;
  EXPECT_TRUE(patternFromName("Bars", &k));
  EXPECT_EQ(PatternKind::Bars, k);
  EXPECT_TRUE(patternFromName("solid", &k));
  EXPECT_EQ(PatternKind::Solid, k);
  EXPECT_STREQ("bars", patternName(PatternKind::Bars));
  EXPECT_FALSE(patternFromName("noise", &k));
  // The failed lookup just before must leave the output alone, so k still holds the value set by
  // "solid".
  EXPECT_EQ(PatternKind::Solid, k);
  // Every byte of the picture is drawn, at odd sizes too.
  for (int w : {1, 3, 65}) {
    // The 3 extra bytes are a guard area. The first of them must keep its fill, while each picture
    // byte must become 0, the default solid colour.
    Bytes pic(patternBytes(w, 5) + 3, 0xEE);
    PatternSpec spec;
    spec.kind = PatternKind::Solid;
    renderPattern(spec, 0, w, 5, pic.data());
    for (size_t i = 0; i < patternBytes(w, 5); ++i) ASSERT_EQ(0, pic[i]) << w;
    EXPECT_EQ(0xEE, pic[patternBytes(w, 5)]) << "wrote past the picture";
  }
}
