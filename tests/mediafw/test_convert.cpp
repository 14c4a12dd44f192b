// Pixel formats and conversions: the format table, RGB frames byte for byte
// against hand-built DIBs, YUV frames against hand-built FOURCC layouts and
// BT.601 reference colours, encoder/decoder round trips and MJPG.
#include "core/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace mediafw;

namespace {

using Bytes = std::vector<uint8_t>;

// Channels are int, and blockPicture narrows them to bytes, so palette entries must stay within
// 0..255.
struct Rgb {
  int r, g, b;
};

// A top-down packed R,G,B picture whose colour is constant over block x block
// squares, so every chroma subsampling of the formats keeps it.
Bytes blockPicture(int w, int h, int block) {
  static const Rgb kPalette[] = {{200, 40, 40},  {40, 200, 60},  {50, 60, 210},  {220, 210, 50},
                                 {30, 190, 200}, {190, 50, 180}, {128, 128, 128}, {235, 235, 235},
                                 {20, 20, 20},   {150, 100, 60}, {90, 160, 120}, {100, 90, 170}};
  Bytes p(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // 5 and 7 share no factor with 12, so a block differs from its neighbour to the right (5
      // entries on) and from the one below (7 entries on). Diagonal neighbours may repeat: block
      // (1,1) gives 12 % 12 = 0, the same entry as block (0,0).
      const Rgb& c = kPalette[((x / block) * 5 + (y / block) * 7) % 12];
      uint8_t* o = &p[(static_cast<size_t>(y) * w + x) * 3];
      o[0] = static_cast<uint8_t>(c.r);
      o[1] = static_cast<uint8_t>(c.g);
      o[2] = static_cast<uint8_t>(c.b);
    }
  return p;
}

// Rounds a row of w * 3 bytes up to a multiple of 4. Width 3 gives (9 + 3) / 4 * 4 = 12, and width
// 5 gives 18 / 4 * 4 = 16.
size_t stride24(int w) { return (static_cast<size_t>(w) * 3 + 3) / 4 * 4; }

// The RGB24 frame the framework expects for a top-down R,G,B picture: B,G,R,
// bottom row first, zero padding. Written out longhand, independent of the
// code under test.
Bytes expectedRgb24(const Bytes& pic, int w, int h) {
  // The zero fill supplies the row padding, since the loops below write just the w * 3 pixel bytes
  // of each row.
  Bytes out(stride24(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = &pic[(static_cast<size_t>(y) * w + x) * 3];
      // Picture row 0 goes to the last row in memory. At 3x2 the stride is 12, so pixel (0,0)
      // lands at byte 12 and pixel (0,1) at byte 0.
      uint8_t* d = &out[(h - 1 - y) * stride24(w) + x * 3];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  return out;
}

// ---- hand-built RGB DIBs ----
uint16_t to565(const uint8_t* p) { return static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3)); }
// Leaves bit 15 clear, which lets a test set it later and expect no change. The colour 200,40,40
// becomes 25 << 10 | 5 << 5 | 5 = 0x64A5.
uint16_t to555(const uint8_t* p) { return static_cast<uint16_t>(((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3)); }
// Bit replication, the usual widening of 5 and 6 bit fields.
uint8_t widen5(int v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
// Copying the top bits into the freed low bits makes the range reach both ends: 63 gives 252 | 3 =
// 255 and 0 stays 0. In the same way widen5 turns 25 into 200 | 6 = 206.
uint8_t widen6(int v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Builds the device-side frame for the RGB formats: bottom row first, each row padded with zeros
// to 4 bytes. A format that is neither RGB24 nor RGB32 is laid out with 2 bytes per pixel, so
// callers must pass RGB formats.
Bytes handDib(PixelFormat fmt, const Bytes& pic, int w, int h) {
  const int bpp = fmt == PixelFormat::RGB24 ? 3 : fmt == PixelFormat::RGB32 ? 4 : 2;
  // The padding depends on the pixel size as well as the width: 3 pixels of 2 bytes take 6 bytes
  // and are padded to 8, while 3 pixels of RGB32 need none.
  const size_t stride = (static_cast<size_t>(w) * bpp + 3) / 4 * 4;
  Bytes dib(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = &pic[(static_cast<size_t>(y) * w + x) * 3];
      uint8_t* d = &dib[(h - 1 - y) * stride + x * bpp];
      if (bpp >= 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if (bpp == 4) d[3] = 0xFF;
      } else {
        const uint16_t v = fmt == PixelFormat::RGB565 ? to565(s) : to555(s);
        // 16-bit pixels are stored low byte first, so 0x64A5 becomes A5 64.
        d[0] = static_cast<uint8_t>(v & 0xFF);
        d[1] = static_cast<uint8_t>(v >> 8);
      }
    }
  return dib;
}

// What a 16-bit DIB pixel of the picture decodes to.
Bytes quantisedPicture(PixelFormat fmt, Bytes pic) {
  // Works on its own copy of the picture, dropping the bits a 16-bit pixel cannot hold and
  // widening what is left. RGB24 and RGB32 match neither branch and come back unchanged, so
  // callers can use it for all four RGB formats.
  for (size_t i = 0; i < pic.size(); i += 3) {
    if (fmt == PixelFormat::RGB565) {
      pic[i] = widen5(pic[i] >> 3);
      pic[i + 1] = widen6(pic[i + 1] >> 2);
      pic[i + 2] = widen5(pic[i + 2] >> 3);
    } else if (fmt == PixelFormat::RGB555) {
      for (int c = 0; c < 3; ++c) pic[i + c] = widen5(pic[i + c] >> 3);
    }
  }
  return pic;
}

// Any picture with distinct pixels (so a flipped or shifted row shows).
Bytes distinctPicture(int w, int h) {
  Bytes p(static_cast<size_t>(w) * h * 3);
  // 251 is prime, so the values do not repeat within 251 bytes. The largest picture the tests ask
  // for is 5x2, or 30 bytes, so its bytes all differ and a swapped channel shows as well.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 37 + 11) % 251);
  return p;
}

// ---- hand-built YUV frames ----
// Y may vary per pixel; U and V are taken at the first pixel of the group
// (or block) they cover, which is how the test fills them (constant over
// 4x4 blocks), so no averaging rule is assumed.
using Plane = std::function<int(int, int)>;

// Appends the samples in memory order through one running offset, o, into a buffer sized by
// sampleBytes. The final check compares the two, so a layout here and the size rule of the format
// table must agree.
Bytes handYuv(PixelFormat fmt, int w, int h, const Plane& Y, const Plane& U, const Plane& V) {
  Bytes f(sampleBytes(fmt, w, h), 0);
  // Narrows without clamping, so the planes passed in must yield values within 0..255.
  auto b = [](int v) { return static_cast<uint8_t>(v); };
  // Packed groups can reach past the right edge, and there the last column's luma is repeated. At
  // width 12 the second Y41P group covers columns 8..15, so columns 12..15 read column 11.
  auto yc = [&](int x, int y) { return b(Y(std::min(x, w - 1), y)); };
  // Chroma planes round up so that a partial block at the edge still has a sample. For 12x8 this
  // gives 6x4 samples at half resolution and 3x2 at quarter resolution.
  const int cw2 = (w + 1) / 2, ch2 = (h + 1) / 2, cw4 = (w + 3) / 4, ch4 = (h + 3) / 4;
  size_t o = 0;
  switch (fmt) {
    case PixelFormat::YUY2:
    case PixelFormat::YUYV:
    case PixelFormat::YVYU:
    case PixelFormat::UYVY:
      // Two pixels share one U and one V in four bytes, and the formats differ just in byte order.
      // YUY2 and YUYV are the same layout under two names and both take the last branch.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
          const uint8_t y0 = yc(x, y), y1 = yc(x + 1, y), u = b(U(x, y)), v = b(V(x, y));
          uint8_t g[4];
          if (fmt == PixelFormat::UYVY) {
            g[0] = u, g[1] = y0, g[2] = v, g[3] = y1;
          } else if (fmt == PixelFormat::YVYU) {
            g[0] = y0, g[1] = v, g[2] = y1, g[3] = u;
          } else {
            g[0] = y0, g[1] = u, g[2] = y1, g[3] = v;
          }
          for (uint8_t c : g) f[o++] = c;
        }
      break;
    case PixelFormat::IYUV:
    case PixelFormat::I420:
    case PixelFormat::YV12:
    case PixelFormat::NV12:
    case PixelFormat::YVU9: {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[o++] = b(Y(x, y));
      // YVU9 has one chroma sample per 4x4 pixels, where the other planar formats here have one
      // per 2x2. At 12x8 that makes 96 + 2 * 6 = 108 bytes against 96 + 2 * 24 = 144.
      const bool nine = fmt == PixelFormat::YVU9;
      const int cw = nine ? cw4 : cw2, ch = nine ? ch4 : ch2, s = nine ? 4 : 2;
      const bool vFirst = fmt == PixelFormat::YV12 || nine;
      if (fmt == PixelFormat::NV12) {
        // NV12 has a single chroma plane after the luma, with U and V alternating byte by byte.
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) {
            f[o++] = b(U(x * 2, y * 2));
            f[o++] = b(V(x * 2, y * 2));
          }
      } else {
        for (int pass = 0; pass < 2; ++pass) {
          // The comparison picks the plane for each pass. With vFirst set, pass 0 writes V and
          // pass 1 writes U; without it the order is U, then V.
          const Plane& P = (pass == 0) == vFirst ? V : U;
          for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) f[o++] = b(P(x * s, y * s));
        }
      }
      break;
    }
    case PixelFormat::Y411:
      // Four pixels take six bytes, with the single U and V of the group each placed before a pair
      // of luma bytes.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 4) {
          const uint8_t g[6] = {b(U(x, y)), yc(x, y), yc(x + 1, y), b(V(x, y)), yc(x + 2, y), yc(x + 3, y)};
          for (uint8_t c : g) f[o++] = c;
        }
      break;
    case PixelFormat::Y41P:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 8) {
          // Each 12-byte group holds two U,V pairs, one for each four pixels. The second pair's
          // column is clamped because the group may end beyond the picture: at width 12 and x = 8,
          // column 12 becomes 11.
          const int x4 = std::min(x + 4, w - 1);
          const uint8_t g[12] = {b(U(x, y)),  yc(x, y),     b(V(x, y)),   yc(x + 1, y), b(U(x4, y)),  yc(x + 2, y),
                                 b(V(x4, y)), yc(x + 3, y), yc(x + 4, y), yc(x + 5, y), yc(x + 6, y), yc(x + 7, y)};
          for (uint8_t c : g) f[o++] = c;
        }
      break;
    case PixelFormat::Y211:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 4) {
          // Four pixels take four bytes, which leaves room for the luma of columns x and x + 2.
          // The luma of the odd columns is lost, and the decode test allows for that.
          const uint8_t g[4] = {yc(x, y), b(U(x, y)), yc(x + 2, y), b(V(x, y))};
          for (uint8_t c : g) f[o++] = c;
        }
      break;
    case PixelFormat::AYUV:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The byte order in memory is V, U, Y, alpha, the reverse of the format's name. Alpha is
          // written as fully opaque.
          f[o++] = b(V(x, y));
          f[o++] = b(U(x, y));
          f[o++] = b(Y(x, y));
          f[o++] = 0xFF;
        }
      break;
    case PixelFormat::Y800:
    case PixelFormat::Y8:
    case PixelFormat::GREY:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[o++] = b(Y(x, y));
      break;
    default:
      // A format added to kYuvFormats without a layout here fails at this point instead of being
      // tested against a frame of zeros unnoticed.
      ADD_FAILURE() << "no hand layout for " << formatName(fmt);
  }
  // EXPECT is used because the ASSERT macros return from the function without a value and so do
  // not compile in one that returns Bytes.
  EXPECT_EQ(o, f.size()) << formatName(fmt);
  return f;
}

bool isGrey(PixelFormat f) { return f == PixelFormat::Y800 || f == PixelFormat::Y8 || f == PixelFormat::GREY; }

// Each entry needs a case in handYuv. MJPG is absent because it has no fixed byte layout and its
// compression needs wider tolerances.
const std::vector<PixelFormat> kYuvFormats = {
    PixelFormat::YUY2, PixelFormat::YVYU, PixelFormat::YUYV, PixelFormat::UYVY, PixelFormat::IYUV,
    PixelFormat::I420, PixelFormat::YV12, PixelFormat::NV12, PixelFormat::YVU9, PixelFormat::Y411,
    PixelFormat::Y41P, PixelFormat::Y211, PixelFormat::AYUV, PixelFormat::Y800, PixelFormat::Y8,
    PixelFormat::GREY};
const std::vector<PixelFormat> kRgbFormats = {PixelFormat::RGB24, PixelFormat::RGB32, PixelFormat::RGB555,
                                              PixelFormat::RGB565};

// Largest per-channel difference between two RGB24 frames of w x h, pixel
// bytes only (padding is compared separately).
int maxDiff(const Bytes& a, const Bytes& b, int w, int h, std::string* where = nullptr) {
  // Both frames must hold h rows of stride24(w) bytes. The position is stored on each new maximum,
  // so it names the first byte with the worst difference, and it is left alone when the frames are
  // equal. Rows count in memory order, so row 0 is the bottom of the picture.
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) {
      const size_t i = y * stride24(w) + x;
      const int d = std::abs(int(a[i]) - int(b[i]));
      if (d > worst) {
        worst = d;
        if (where) *where = "row " + std::to_string(y) + " byte " + std::to_string(x);
      }
    }
  return worst;
}

// The picture as a Y800 frame shows it: its BT.601 luma as grey.
Bytes greyOf(const Bytes& pic) {
  Bytes g(pic.size());
  for (size_t i = 0; i < pic.size(); i += 3) {
    // The weights add up to 1, so a grey pixel keeps its value. The colour 200,40,40 gives 59.8 +
    // 23.48 + 4.56 = 87.84, stored as 88.
    const uint8_t l = static_cast<uint8_t>(std::lround(0.299 * pic[i] + 0.587 * pic[i + 1] + 0.114 * pic[i + 2]));
    g[i] = g[i + 1] = g[i + 2] = l;
  }
  return g;
}

GUID parseGuid(const char* s) {
  unsigned d1, d2, d3, b[8];
  // The hex conversions write to unsigned int, so the fields are read into wide variables first
  // and narrowed afterwards. A result of 11 means each field of the GUID text was found.
  EXPECT_EQ(11, std::sscanf(s, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                            &b[4], &b[5], &b[6], &b[7]));
  GUID g{d1, static_cast<uint16_t>(d2), static_cast<uint16_t>(d3), {}};
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b[i]);
  return g;
}

}  // namespace

// ---- the format table ----

TEST(PixelFormatTable, NamesAndSubtypesRoundTripAndAreDistinct) {
  std::set<std::string> names;
  std::set<std::string> guids;
  for (PixelFormat f : allPixelFormats()) {
    const std::string name = formatName(f);
    EXPECT_EQ(f, formatFromName(name.c_str())) << name;
    std::string lower;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF. The lowered name must find the same format, so lookup ignores case.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(f, formatFromName(lower.c_str())) << name;
    const GUID g = formatSubtype(f);
    EXPECT_EQ(f, formatFromSubtype(g)) << name;
    EXPECT_TRUE(canEncode(f) && canDecode(f)) << name;
    names.insert(name);
    // The GUID's raw bytes serve as the set key. The explicit length matters, as a GUID may
    // contain zero bytes that would end a C string early.
    guids.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
  }
  // A set drops duplicates, so equal counts prove that no two formats share a name or a subtype.
  EXPECT_EQ(allPixelFormats().size(), names.size());
  EXPECT_EQ(allPixelFormats().size(), guids.size());
  // Near misses must fail: a prefix of a name, a name with one character too many, and a family
  // name do not count as matches.
  for (const char* bad : {"", "YUY", "YUY22", "RGB", "H264"}) EXPECT_EQ(PixelFormat::Unknown, formatFromName(bad)) << bad;
  EXPECT_EQ(PixelFormat::Unknown, formatFromName(nullptr));
  EXPECT_EQ(PixelFormat::Unknown, formatFromSubtype(parseGuid("00000000-0000-0010-8000-00AA00389B71")));
  EXPECT_FALSE(canDecode(PixelFormat::Unknown));
  EXPECT_EQ(0u, sampleBytes(PixelFormat::Unknown, 8, 8));
}

TEST(PixelFormatTable, SubtypeGuidsAndHeaderFields) {
  struct Case {
    PixelFormat fmt;
    const char* guid;
    WORD bits;
  };
  const Case cases[] = {
      {PixelFormat::RGB24, "E436EB7D-524F-11CE-9F53-0020AF0BA770", 24},
      {PixelFormat::RGB32, "E436EB7E-524F-11CE-9F53-0020AF0BA770", 32},
      {PixelFormat::RGB555, "E436EB7C-524F-11CE-9F53-0020AF0BA770", 16},
      {PixelFormat::RGB565, "E436EB7B-524F-11CE-9F53-0020AF0BA770", 16},
      {PixelFormat::YUY2, "32595559-0000-0010-8000-00AA00389B71", 16},
      {PixelFormat::YVYU, "55595659-0000-0010-8000-00AA00389B71", 16},
      {PixelFormat::YUYV, "56595559-0000-0010-8000-00AA00389B71", 16},
      {PixelFormat::UYVY, "59565955-0000-0010-8000-00AA00389B71", 16},
      {PixelFormat::IYUV, "56555949-0000-0010-8000-00AA00389B71", 12},
      {PixelFormat::I420, "30323449-0000-0010-8000-00AA00389B71", 12},
      {PixelFormat::YV12, "32315659-0000-0010-8000-00AA00389B71", 12},
      {PixelFormat::NV12, "3231564E-0000-0010-8000-00AA00389B71", 12},
      {PixelFormat::YVU9, "39555659-0000-0010-8000-00AA00389B71", 9},
      {PixelFormat::Y411, "31313459-0000-0010-8000-00AA00389B71", 12},
      {PixelFormat::Y41P, "50313459-0000-0010-8000-00AA00389B71", 12},
      {PixelFormat::Y211, "31313259-0000-0010-8000-00AA00389B71", 8},
      {PixelFormat::AYUV, "56555941-0000-0010-8000-00AA00389B71", 32},
      {PixelFormat::Y800, "30303859-0000-0010-8000-00AA00389B71", 8},
      {PixelFormat::Y8, "38590000-0000-0010-8000-00AA00389B71", 8},
      {PixelFormat::GREY, "59455247-0000-0010-8000-00AA00389B71", 8},
      {PixelFormat::MJPG, "47504A4D-0000-0010-8000-00AA00389B71", 24},
  };
  // A format added to the table in the code under test needs a row here too, or the counts differ.
  EXPECT_EQ(allPixelFormats().size(), std::size(cases));
  for (const Case& c : cases) {
    const GUID want = parseGuid(c.guid);
    EXPECT_TRUE(formatSubtype(c.fmt) == want) << formatName(c.fmt);
    EXPECT_EQ(c.fmt, formatFromSubtype(want)) << c.guid;
    EXPECT_EQ(c.bits, formatBitCount(c.fmt)) << formatName(c.fmt);
    const DWORD compression = formatCompression(c.fmt);
    // Both 16-bit formats have the same bit count, so the compression field has to tell them
    // apart: BI_RGB at 16 bits means 5-5-5, and 5-6-5 needs BI_BITFIELDS. For the non-RGB formats
    // the field equals the first part of the subtype GUID.
    if (c.fmt == PixelFormat::RGB565)
      EXPECT_EQ(DWORD(BI_BITFIELDS), compression);
    else if (isRgbFormat(c.fmt))
      EXPECT_EQ(DWORD(BI_RGB), compression) << formatName(c.fmt);
    else
      EXPECT_EQ(want.Data1, compression) << formatName(c.fmt);
  }
}

// The framework's own subtype constants name the same formats.
TEST(PixelFormatTable, AgreesWithTheFrameworkSubtypeConstants) {
  // Y800, Y8 and GREY have no row here; their GUIDs are checked by the table in the previous test.
  const std::pair<PixelFormat, const GUID*> cases[] = {
      {PixelFormat::RGB24, &MEDIASUBTYPE_RGB24}, {PixelFormat::RGB32, &MEDIASUBTYPE_RGB32},
      {PixelFormat::RGB555, &MEDIASUBTYPE_RGB555}, {PixelFormat::RGB565, &MEDIASUBTYPE_RGB565},
      {PixelFormat::YUY2, &MEDIASUBTYPE_YUY2},   {PixelFormat::YVYU, &MEDIASUBTYPE_YVYU},
      {PixelFormat::YUYV, &MEDIASUBTYPE_YUYV},   {PixelFormat::IYUV, &MEDIASUBTYPE_IYUV},
      {PixelFormat::UYVY, &MEDIASUBTYPE_UYVY},   {PixelFormat::YV12, &MEDIASUBTYPE_YV12},
      {PixelFormat::YVU9, &MEDIASUBTYPE_YVU9},   {PixelFormat::Y411, &MEDIASUBTYPE_Y411},
      {PixelFormat::Y41P, &MEDIASUBTYPE_Y41P},   {PixelFormat::Y211, &MEDIASUBTYPE_Y211},
      {PixelFormat::AYUV, &MEDIASUBTYPE_AYUV},   {PixelFormat::MJPG, &MEDIASUBTYPE_MJPG},
      {PixelFormat::NV12, &MEDIASUBTYPE_NV12},   {PixelFormat::I420, &MEDIASUBTYPE_I420},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.first, formatFromSubtype(*c.second)) << formatName(c.first);
    EXPECT_TRUE(formatSubtype(c.first) == *c.second) << formatName(c.first);
  }
}

TEST(PixelFormatTable, SampleBytesFollowRowAndPlaneRules) {
  struct Case {
    PixelFormat fmt;
    int w, h;
    size_t bytes;
  };
  // Rows round up to whole groups and planes to whole samples. I420 at 3x3 is 9 + 2 * (2 * 2) =
  // 17, YVU9 at 5x5 is 25 + 2 * (2 * 2) = 33, and Y41P at 9x1 needs two 12-byte groups, 24. A zero
  // or negative dimension gives 0.
  const Case cases[] = {
      {PixelFormat::RGB24, 1, 2, 8},    {PixelFormat::RGB24, 2, 2, 16},   {PixelFormat::RGB24, 3, 2, 24},
      {PixelFormat::RGB24, 5, 1, 16},   {PixelFormat::RGB32, 3, 2, 24},   {PixelFormat::RGB555, 1, 3, 12},
      {PixelFormat::RGB565, 3, 2, 16},  {PixelFormat::YUY2, 4, 2, 16},    {PixelFormat::YUY2, 3, 2, 16},
      {PixelFormat::UYVY, 5, 1, 12},    {PixelFormat::I420, 4, 4, 24},    {PixelFormat::I420, 3, 3, 17},
      {PixelFormat::NV12, 5, 3, 27},    {PixelFormat::YVU9, 8, 8, 72},    {PixelFormat::YVU9, 5, 5, 33},
      {PixelFormat::Y411, 5, 1, 12},    {PixelFormat::Y41P, 9, 1, 24},    {PixelFormat::Y211, 5, 2, 16},
      {PixelFormat::AYUV, 3, 2, 24},    {PixelFormat::Y800, 5, 3, 15},    {PixelFormat::RGB24, 0, 4, 0},
      {PixelFormat::YUY2, 4, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bytes, sampleBytes(c.fmt, c.w, c.h)) << formatName(c.fmt) << " " << c.w << "x" << c.h;
  // At sizes without any rounding, every uncompressed frame is bits/8 per pixel.
  for (PixelFormat f : allPixelFormats()) {
    if (f == PixelFormat::MJPG) continue;
    EXPECT_EQ(size_t(64) * 48 * formatBitCount(f) / 8, sampleBytes(f, 64, 48)) << formatName(f);
  }
  // For MJPG the result is a capacity, not an exact size: it must be at least that of the raw
  // picture. The tests below allocate their JPEG buffers with it.
  EXPECT_GE(sampleBytes(PixelFormat::MJPG, 640, 480), size_t(640) * 480 * 3);
  EXPECT_EQ(size_t(12), rgb24Stride(3));
  EXPECT_EQ(size_t(8), rgb24Stride(2));
}

// ---- RGB frames, byte for byte ----

TEST(RgbFrames, EncodeAndDecodeMatchHandBuiltDibsAtEveryPadding) {
  // Encoder and decoder are each compared with the hand-built frame, not with each other, so
  // matching errors in the two cannot cancel out.
  FrameEncoder enc;
  FrameDecoder dec;
  for (PixelFormat fmt : kRgbFormats)
    for (int w : {1, 2, 3, 5})
      for (int h : {1, 2}) {
        SCOPED_TRACE(std::string(formatName(fmt)) + " " + std::to_string(w) + "x" + std::to_string(h));
        const Bytes pic = distinctPicture(w, h);
        const Bytes dib = handDib(fmt, pic, w, h);
        ASSERT_EQ(dib.size(), sampleBytes(fmt, w, h));

        // The 16 spare bytes act as a guard area, and the encoder is told the larger capacity. It
        // must return the frame's size, not the buffer's, and leave the byte after the frame
        // untouched.
        Bytes encoded(dib.size() + 16, 0xEE);
        ASSERT_EQ(dib.size(), enc.encodeFrame(fmt, pic.data(), w, h, encoded.data(), encoded.size()));
        // RGB32's fourth byte is unused; everything else must match, padding included.
        for (size_t i = 0; i < dib.size(); ++i)
          if (fmt != PixelFormat::RGB32 || i % 4 != 3) {
            ASSERT_EQ(dib[i], encoded[i]) << "byte " << i;
          }
        EXPECT_EQ(0xEE, encoded[dib.size()]) << "wrote past the frame";

        // The buffer starts as 0xEE, so row padding the decoder fails to clear differs from the
        // zero padding in the expected frame.
        Bytes out(stride24(w) * h, 0xEE);
        ASSERT_TRUE(dec.decodeToRgb24(fmt, dib.data(), dib.size(), w, h, out.data(), out.size()));
        EXPECT_EQ(expectedRgb24(quantisedPicture(fmt, pic), w, h), out);
      }
}

TEST(RgbFrames, Rgb555IgnoresTheTopBit) {
  const int w = 3, h = 2;
  const Bytes pic = distinctPicture(w, h);
  Bytes dib = handDib(PixelFormat::RGB555, pic, w, h);
  // Odd offsets are the high bytes of the 16-bit pixels, so this sets bit 15 of each. At width 3
  // it also dirties one of the two padding bytes in each 8-byte row, which must not matter either.
  for (size_t i = 1; i < dib.size(); i += 2) dib[i] |= 0x80;
  FrameDecoder dec;
  Bytes out(stride24(w) * h);
  ASSERT_TRUE(dec.decodeToRgb24(PixelFormat::RGB555, dib.data(), dib.size(), w, h, out.data(), out.size()));
  EXPECT_EQ(expectedRgb24(quantisedPicture(PixelFormat::RGB555, pic), w, h), out);
}

// ---- YUV frames ----

// Hand-built frames in each FOURCC layout, luma varying per pixel and chroma
// per 4x4 block, decode to the BT.601 (limited range) colours of their
// samples.
TEST(YuvFrames, DecodeHandBuiltLayoutsToBt601Colours) {
  const int w = 12, h = 8;
  // The planes stay in byte range at 12x8: luma runs from 40 to 218, U from 88 to 183 and V from
  // 98 to 178.
  const Plane Y = [](int x, int y) { return 40 + x * 13 + y * 5; };
  const Plane U = [](int x, int y) { return 128 + ((x / 4) % 3 - 1) * 40 + (y / 4) * 15; };
  const Plane V = [](int x, int y) { return 128 - ((x / 4) % 3 - 1) * 30 + (y / 4) * 20; };
  FrameDecoder dec;
  for (PixelFormat fmt : kYuvFormats) {
    SCOPED_TRACE(formatName(fmt));
    const Bytes frame = handYuv(fmt, w, h, Y, U, V);
    Bytes out(stride24(w) * h);
    ASSERT_TRUE(dec.decodeToRgb24(fmt, frame.data(), frame.size(), w, h, out.data(), out.size()));
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Y211 carries the luma of every second pixel.
        const double yy = 1.164 * (Y(fmt == PixelFormat::Y211 ? x & ~1 : x, y) - 16);
        const double u = isGrey(fmt) ? 0 : U(x, y) - 128, v = isGrey(fmt) ? 0 : V(x, y) - 128;
        // Pixel (0,0) has Y = 40, U = 88 and V = 158, so yy is 27.9, u is -40 and v is 30. Blue
        // comes to -52.8 and is clamped to 0, green rounds to 19 and red to 76.
        const double want[3] = {yy + 2.018 * u, yy - 0.813 * v - 0.391 * u, yy + 1.596 * v};  // B,G,R
        const uint8_t* got = &out[(h - 1 - y) * stride24(w) + x * 3];
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(int(got[c]) - int(std::lround(std::clamp(want[c], 0.0, 255.0)))));
      }
    EXPECT_LE(worst, 3);
  }
}

// Device side to framework side: a block picture survives each YUV format
// within 2 per channel (grey formats: its luma), at even and odd sizes.
TEST(YuvFrames, RoundTripKeepsBlockPicturesWithinTwo) {
  struct Size {
    int w, h, block;
  };
  // The sizes cover whole groups (24), half a Y41P group (20), widths that end inside a 4-pixel
  // group (22 and 10) and an odd size (7x5). The last three also have padded RGB24 rows.
  const Size sizes[] = {{24, 12, 4}, {20, 12, 4}, {22, 10, 4}, {10, 6, 2}, {7, 5, 1}};
  FrameEncoder enc;
  FrameDecoder dec;
  for (PixelFormat fmt : kYuvFormats)
    for (const Size& s : sizes) {
      // Single-pixel blocks only survive formats without chroma subsampling.
      const bool fullChroma = fmt == PixelFormat::AYUV || isGrey(fmt);
      // In these formats one chroma sample spans four columns, so 2-pixel blocks would blend two
      // colours and miss the tolerance.
      const bool quarterChroma = fmt == PixelFormat::YVU9 || fmt == PixelFormat::Y411 ||
                                 fmt == PixelFormat::Y41P || fmt == PixelFormat::Y211;
      if (s.block == 1 && !fullChroma) continue;
      if (s.block == 2 && quarterChroma) continue;
      SCOPED_TRACE(std::string(formatName(fmt)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      const Bytes pic = blockPicture(s.w, s.h, s.block);
      Bytes frame(sampleBytes(fmt, s.w, s.h) + 8, 0xEE);
      ASSERT_EQ(sampleBytes(fmt, s.w, s.h), enc.encodeFrame(fmt, pic.data(), s.w, s.h, frame.data(), frame.size()));
      EXPECT_EQ(0xEE, frame[sampleBytes(fmt, s.w, s.h)]) << "wrote past the frame";
      Bytes out(stride24(s.w) * s.h, 0xEE);
      ASSERT_TRUE(dec.decodeToRgb24(fmt, frame.data(), frame.size(), s.w, s.h, out.data(), out.size()));
      const Bytes want = expectedRgb24(isGrey(fmt) ? greyOf(pic) : pic, s.w, s.h);
      std::string where;
      EXPECT_LE(maxDiff(out, want, s.w, s.h, &where), 2) << where;
      // maxDiff looks at pixel bytes alone, so the padding is checked here. At width 22 a row has
      // 66 pixel bytes and 2 bytes of padding.
      for (int y = 0; y < s.h; ++y)
        for (size_t i = s.w * 3; i < stride24(s.w); ++i) EXPECT_EQ(0, out[y * stride24(s.w) + i]) << "padding";
    }
}

// ---- MJPG ----

TEST(MjpgFrames, RoundTripStaysCloseAndBadInputIsRefused) {
  const int w = 64, h = 48;
  // 16-pixel blocks line up with JPEG's 8x8 transform blocks, and with 16x16 units if chroma is
  // halved both ways, so colour edges do not fall inside them.
  const Bytes pic = blockPicture(w, h, 16);
  FrameEncoder enc;
  FrameDecoder dec;
  Bytes jpeg(sampleBytes(PixelFormat::MJPG, w, h));
  const size_t n = enc.encodeFrame(PixelFormat::MJPG, pic.data(), w, h, jpeg.data(), jpeg.size());
  ASSERT_GT(n, 100u);
  ASSERT_LT(n, jpeg.size());
  // FF D8 is the start-of-image marker that opens a JPEG stream.
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);

  Bytes out(stride24(w) * h);
  ASSERT_TRUE(dec.decodeToRgb24(PixelFormat::MJPG, jpeg.data(), n, w, h, out.data(), out.size()));
  const Bytes want = expectedRgb24(pic, w, h);
  long total = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) total += std::abs(int(out[y * stride24(w) + x]) - int(want[y * stride24(w) + x]));
  // The mean catches a small shift over the whole picture, while the looser maximum below
  // tolerates single bytes that compression moved further.
  EXPECT_LE(double(total) / (w * h * 3), 3.0);
  EXPECT_LE(maxDiff(out, want, w, h), 40);

  // An output buffer just the size of the image (smaller than the worst
  // case) still takes it; one byte less does not.
  Bytes exact(n);
  EXPECT_EQ(n, enc.encodeFrame(PixelFormat::MJPG, pic.data(), w, h, exact.data(), exact.size()));
  // The comparison relies on the encoder giving the same bytes for the same picture, whatever the
  // capacity of the output buffer.
  EXPECT_EQ(Bytes(jpeg.begin(), jpeg.begin() + n), exact);
  EXPECT_EQ(0u, enc.encodeFrame(PixelFormat::MJPG, pic.data(), w, h, exact.data(), n - 1));

  EXPECT_FALSE(dec.decodeToRgb24(PixelFormat::MJPG, jpeg.data(), n, w + 8, h, out.data(), out.size()))
      << "a JPEG of another size";
  EXPECT_FALSE(dec.decodeToRgb24(PixelFormat::MJPG, jpeg.data(), 20, w, h, out.data(), out.size())) << "truncated";
  Bytes garbage(n, 0x5A);
  EXPECT_FALSE(dec.decodeToRgb24(PixelFormat::MJPG, garbage.data(), n, w, h, out.data(), out.size()));
}

TEST(MjpgFrames, OddSizesKeepRowPadding) {
  FrameEncoder enc;
  FrameDecoder dec;
  // None of these widths gives a row that is a multiple of 4 bytes. They need 1, 2, 3, 1 and 1
  // bytes of padding.
  for (int w : {1, 2, 3, 5, 33}) {
    const int h = 3;
    const Bytes pic = blockPicture(w, h, 64);  // one colour
    Bytes jpeg(sampleBytes(PixelFormat::MJPG, w, h));
    const size_t n = enc.encodeFrame(PixelFormat::MJPG, pic.data(), w, h, jpeg.data(), jpeg.size());
    ASSERT_GT(n, 0u) << w;
    Bytes out(stride24(w) * h, 0xEE);
    ASSERT_TRUE(dec.decodeToRgb24(PixelFormat::MJPG, jpeg.data(), n, w, h, out.data(), out.size())) << w;
    EXPECT_LE(maxDiff(out, expectedRgb24(pic, w, h), w, h), 4) << w;
    for (int y = 0; y < h; ++y)
      for (size_t i = w * 3; i < stride24(w); ++i) EXPECT_EQ(0, out[y * stride24(w) + i]) << "padding, width " << w;
  }
}

// ---- argument checks ----

TEST(Conversions, RefuseShortBuffersAndBadSizes) {
  FrameEncoder enc;
  FrameDecoder dec;
  const int w = 6, h = 4;
  const Bytes pic = blockPicture(w, h, 2);
  for (PixelFormat fmt : allPixelFormats()) {
    // The exact-size checks below do not fit MJPG, whose frames are usually much shorter than
    // sampleBytes, so one byte less capacity would still be enough.
    if (fmt == PixelFormat::MJPG) continue;
    SCOPED_TRACE(formatName(fmt));
    const size_t need = sampleBytes(fmt, w, h);
    Bytes frame(need);
    EXPECT_EQ(0u, enc.encodeFrame(fmt, pic.data(), w, h, frame.data(), need - 1));
    // This call also fills the frame that the decoder calls below read, so the test stops here if
    // it fails.
    ASSERT_EQ(need, enc.encodeFrame(fmt, pic.data(), w, h, frame.data(), need));
    Bytes out(stride24(w) * h);
    EXPECT_FALSE(dec.decodeToRgb24(fmt, frame.data(), need - 1, w, h, out.data(), out.size()));
    EXPECT_FALSE(dec.decodeToRgb24(fmt, frame.data(), need, w, h, out.data(), out.size() - 1));
    EXPECT_TRUE(dec.decodeToRgb24(fmt, frame.data(), need, w, h, out.data(), out.size()));
    EXPECT_FALSE(dec.decodeToRgb24(fmt, frame.data(), need, 0, h, out.data(), out.size()));
    EXPECT_EQ(0u, enc.encodeFrame(fmt, pic.data(), w, 0, frame.data(), need));
  }
  Bytes buf(64);
  EXPECT_EQ(0u, enc.encodeFrame(PixelFormat::Unknown, pic.data(), w, h, buf.data(), buf.size()));
  // A 2x2 RGB24 output needs 16 bytes and the buffer has 64, so the unknown format is the reason
  // for the refusal.
  EXPECT_FALSE(dec.decodeToRgb24(PixelFormat::Unknown, buf.data(), buf.size(), 2, 2, buf.data(), buf.size()));
}

// One decoder and one encoder serve frames of changing sizes and formats.
TEST(Conversions, ObjectsAreReusableAcrossSizesAndFormats) {
  FrameEncoder enc;
  FrameDecoder dec;
  // The sizes shrink, grow and shrink again, so state kept from a larger or smaller frame would
  // show in the next result.
  const int sizes[][2] = {{32, 16}, {8, 4}, {48, 24}, {8, 4}};
  for (PixelFormat fmt : {PixelFormat::YUY2, PixelFormat::Y41P, PixelFormat::RGB565, PixelFormat::NV12,
                          PixelFormat::MJPG})
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      const Bytes pic = blockPicture(w, h, 8);
      Bytes frame(sampleBytes(fmt, w, h));
      const size_t n = enc.encodeFrame(fmt, pic.data(), w, h, frame.data(), frame.size());
      ASSERT_GT(n, 0u);
      Bytes out(stride24(w) * h);
      ASSERT_TRUE(dec.decodeToRgb24(fmt, frame.data(), n, w, h, out.data(), out.size()));
      // RGB565 loses low bits by design, so its result is compared with the quantised picture; the
      // other formats are held to the original.
      const Bytes want = expectedRgb24(fmt == PixelFormat::RGB565 ? quantisedPicture(fmt, pic) : pic, w, h);
      EXPECT_LE(maxDiff(out, want, w, h), fmt == PixelFormat::MJPG ? 40 : 2) << formatName(fmt) << " " << w;
    }
}
