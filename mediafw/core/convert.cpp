// mediafw: pixel formats and conversions (see convert.h for the layouts).
// libyuv does the YUV and RGB work, libturbojpeg the JPEG work; only the
// formats neither knows (YVU9, Y411, Y41P, Y211) are packed and unpacked
// here, through full-resolution planes that libyuv then converts; AYUV is
// split into / merged from such planes by libyuv.
#include "core/convert.h"

#include <libyuv.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mediafw {

namespace {

// The first character ends up in the low byte, so 'Y','U','Y','2' gives 0x32595559. Going through
// uint8_t first stops a negative char from spreading its sign into the higher bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// RGB subtypes share everything but Data1 (E436EB7B..E436EB7E).
constexpr uint32_t kRgb565Data1 = 0xE436EB7B;
// These values must match the MEDIASUBTYPE_RGB identifiers defined in com.cpp.
constexpr uint32_t kRgb555Data1 = 0xE436EB7C;
constexpr uint32_t kRgb24Data1 = 0xE436EB7D;
constexpr uint32_t kRgb32Data1 = 0xE436EB7E;

// One row ties a format to its name, to the Data1 of its subtype and to its bitmap header values;
// rgb selects the GUID tail and the compression code.
struct FormatInfo {
  PixelFormat fmt;
  const char* name;
  uint32_t data1;  // FOURCC, or the RGB subtype's Data1
  bool rgb;
  WORD bitCount;
};

// Being listed here is what makes a format known: canEncode(), canDecode(), the encoder and the
// decoder all test for a row. A new row therefore also needs a size in sampleBytes() and a
// conversion in both directions. The order of the rows is the order allPixelFormats() returns.
const FormatInfo kFormats[] = {
    {PixelFormat::YUY2, "YUY2", fourcc('Y', 'U', 'Y', '2'), false, 16},
    {PixelFormat::YVYU, "YVYU", fourcc('Y', 'V', 'Y', 'U'), false, 16},
    {PixelFormat::YUYV, "YUYV", fourcc('Y', 'U', 'Y', 'V'), false, 16},
    {PixelFormat::UYVY, "UYVY", fourcc('U', 'Y', 'V', 'Y'), false, 16},
    {PixelFormat::IYUV, "IYUV", fourcc('I', 'Y', 'U', 'V'), false, 12},
    {PixelFormat::I420, "I420", fourcc('I', '4', '2', '0'), false, 12},
    {PixelFormat::YV12, "YV12", fourcc('Y', 'V', '1', '2'), false, 12},
    {PixelFormat::NV12, "NV12", fourcc('N', 'V', '1', '2'), false, 12},
    {PixelFormat::YVU9, "YVU9", fourcc('Y', 'V', 'U', '9'), false, 9},
    {PixelFormat::Y411, "Y411", fourcc('Y', '4', '1', '1'), false, 12},
    {PixelFormat::Y41P, "Y41P", fourcc('Y', '4', '1', 'P'), false, 12},
    {PixelFormat::Y211, "Y211", fourcc('Y', '2', '1', '1'), false, 8},
    {PixelFormat::AYUV, "AYUV", fourcc('A', 'Y', 'U', 'V'), false, 32},
    {PixelFormat::RGB24, "RGB24", kRgb24Data1, true, 24},
    {PixelFormat::RGB32, "RGB32", kRgb32Data1, true, 32},
    {PixelFormat::RGB555, "RGB555", kRgb555Data1, true, 16},
    {PixelFormat::RGB565, "RGB565", kRgb565Data1, true, 16},
    {PixelFormat::Y800, "Y800", fourcc('Y', '8', '0', '0'), false, 8},
    // Y8's subtype carries the two characters in the high bytes of Data1.
    {PixelFormat::Y8, "Y8", 0x38590000u, false, 8},
    {PixelFormat::GREY, "GREY", fourcc('G', 'R', 'E', 'Y'), false, 8},
    {PixelFormat::MJPG, "MJPG", fourcc('M', 'J', 'P', 'G'), false, 24},
};

// Null means the format has no row, which is the case for Unknown; callers test for it.
const FormatInfo* infoOf(PixelFormat fmt) {
  for (const FormatInfo& f : kFormats)
    if (f.fmt == fmt) return &f;
  return nullptr;
}

// Both GUID families are fixed apart from Data1, so a subtype can be rebuilt from its table row
// and compared as a whole.
GUID makeGuid(uint32_t data1, bool rgb) {
  if (rgb) return GUID{data1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  return GUID{data1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Rounds up, so an odd last column or row still gets a chroma sample: 5 pixels need 3.
inline int half(int v) { return (v + 1) / 2; }
// Rounds up in the same way: 5 pixels need 2 samples.
inline int quarter(int v) { return (v + 3) / 4; }
// Rounds a DIB row up to a multiple of four bytes: 5 pixels of 3 bytes are 15, and (15 + 3) with
// the low two bits cleared is 16.
inline size_t dibStride(int width, int bytesPerPixel) {
  return (static_cast<size_t>(width) * bytesPerPixel + 3) & ~static_cast<size_t>(3);
}
// Shared by sampleBytes() and encodeFrame(), because the worst-case JPEG size depends on the
// subsampling and both must work with the same bound.
inline int jpegSubsampling() { return TJSAMP_422; }

// Bytes of one row of a packed YUV format, or 0 for a planar one.
size_t packedRowBytes(PixelFormat fmt, int w) {
  // Rows hold whole groups, so the width is rounded up to the group size first. For 5 pixels that
  // is 12 bytes in the YUY2 family, Y411 and Y41P, 8 in Y211 and 20 in AYUV.
  switch (fmt) {
    case PixelFormat::YUY2:
    case PixelFormat::YUYV:
    case PixelFormat::YVYU:
    case PixelFormat::UYVY:
      return static_cast<size_t>(half(w)) * 4;
    case PixelFormat::Y411:
      return static_cast<size_t>(quarter(w)) * 6;
    case PixelFormat::Y41P:
      return static_cast<size_t>((w + 7) / 8) * 12;
    case PixelFormat::Y211:
      return static_cast<size_t>(quarter(w)) * 4;
    case PixelFormat::AYUV:
      return static_cast<size_t>(w) * 4;
    default:
      return 0;
  }
}

// Enlarges a scratch buffer when needed and never shrinks it, so frames of a steady size allocate
// once. n counts elements; a pointer from an earlier call on the same vector may dangle after a
// later, larger one.
template <typename T>
T* grow(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Zeroes the padding bytes at the end of each row of a DIB.
void zeroRowPadding(uint8_t* out, int w, int h, int bytesPerPixel = 3) {
  const size_t stride = dibStride(w, bytesPerPixel);
  const size_t used = static_cast<size_t>(w) * bytesPerPixel;
  // Rows that fill their stride, such as all RGB32 rows, have nothing to clear.
  if (stride == used) return;
  for (int y = 0; y < h; ++y) std::memset(out + y * stride + used, 0, stride - used);
}

// Rounds halves up: 1 and 2 give 2. The sum is an int, so it can't overflow a byte.
inline uint8_t avg2(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
// Adds half the divisor before the shift: 1, 2, 2, 2 sum to 7, and (7 + 2) >> 2 is 2.
inline uint8_t avg4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

// Rows of the hand-packed formats. Every group is packed from / unpacked to
// full-resolution Y, U, V rows; the last, partial group of a row repeats the
// row's last pixel.
constexpr int groupPixels(PixelFormat fmt) {
  // Pixels that share one packed group; the final 4 covers Y411 and Y211. The partial-group code
  // relies on this never exceeding 8, the size of its temporary arrays.
  return fmt == PixelFormat::Y41P ? 8 : fmt == PixelFormat::AYUV ? 1 : 4;
}

// Reads one full group from each plane and writes one packed group. Chroma shared by four pixels
// is their rounded average, so the caller must supply valid samples for the whole group.
inline void packGroup(PixelFormat fmt, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* o) {
  switch (fmt) {
    case PixelFormat::AYUV:
      o[0] = v[0];
      o[1] = u[0];
      o[2] = y[0];
      o[3] = 0xFF;
      break;
    case PixelFormat::Y411:
      o[0] = avg4(u[0], u[1], u[2], u[3]);
      o[1] = y[0];
      o[2] = y[1];
      o[3] = avg4(v[0], v[1], v[2], v[3]);
      o[4] = y[2];
      o[5] = y[3];
      break;
    case PixelFormat::Y41P:
      // Two chroma pairs, each for four pixels, alternate with the first four luma bytes; the last
      // four luma bytes follow without chroma.
      o[0] = avg4(u[0], u[1], u[2], u[3]);
      o[1] = y[0];
      o[2] = avg4(v[0], v[1], v[2], v[3]);
      o[3] = y[1];
      o[4] = avg4(u[4], u[5], u[6], u[7]);
      o[5] = y[2];
      o[6] = avg4(v[4], v[5], v[6], v[7]);
      o[7] = y[3];
      o[8] = y[4];
      o[9] = y[5];
      o[10] = y[6];
      o[11] = y[7];
      break;
    case PixelFormat::Y211:
      // Luma is halved too: each stored value is the average of two pixels.
      o[0] = avg2(y[0], y[1]);
      o[1] = avg4(u[0], u[1], u[2], u[3]);
      o[2] = avg2(y[2], y[3]);
      o[3] = avg4(v[0], v[1], v[2], v[3]);
      break;
    default:
      break;
  }
}

// The inverse of packGroup() in byte order, but not in content: averaged values are copied to
// every pixel that shared them. It writes a full group, so each output needs room for one.
inline void unpackGroup(PixelFormat fmt, const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v) {
  switch (fmt) {
    case PixelFormat::AYUV:
      // The fourth byte, alpha, isn't read.
      v[0] = s[0];
      u[0] = s[1];
      y[0] = s[2];
      break;
    case PixelFormat::Y411:
      y[0] = s[1];
      y[1] = s[2];
      y[2] = s[4];
      y[3] = s[5];
      u[0] = u[1] = u[2] = u[3] = s[0];
      v[0] = v[1] = v[2] = v[3] = s[3];
      break;
    case PixelFormat::Y41P:
      y[0] = s[1];
      y[1] = s[3];
      y[2] = s[5];
      y[3] = s[7];
      y[4] = s[8];
      y[5] = s[9];
      y[6] = s[10];
      y[7] = s[11];
      u[0] = u[1] = u[2] = u[3] = s[0];
      v[0] = v[1] = v[2] = v[3] = s[2];
      u[4] = u[5] = u[6] = u[7] = s[4];
      v[4] = v[5] = v[6] = v[7] = s[6];
      break;
    case PixelFormat::Y211:
      y[0] = y[1] = s[0];
      y[2] = y[3] = s[2];
      u[0] = u[1] = u[2] = u[3] = s[1];
      v[0] = v[1] = v[2] = v[3] = s[3];
      break;
    default:
      break;
  }
}

// Packs one row for a format fixed at compile time, so the group size and byte count are constants
// in the loop.
template <PixelFormat F>
void packRowT(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, uint8_t* o) {
  constexpr int g = groupPixels(F);
  // Bytes per group must agree with packedRowBytes(), which spaces the rows.
  constexpr int bytes = F == PixelFormat::AYUV ? 4 : F == PixelFormat::Y41P ? 12 : F == PixelFormat::Y411 ? 6 : 4;
  int x = 0;
  for (; x + g <= w; x += g, o += bytes) packGroup(F, y + x, u + x, v + x, o);
  if (x < w) {
    uint8_t ty[8], tu[8], tv[8];
    for (int i = 0; i < g; ++i) {
      // Columns past the edge repeat the last pixel: with 6 pixels in groups of 4, the second
      // group reads columns 4, 5, 5, 5.
      const int sx = std::min(x + i, w - 1);
      ty[i] = y[sx];
      tu[i] = u[sx];
      tv[i] = v[sx];
    }
    // A partial group is still written at full size; it fits because packedRowBytes() rounds up to
    // whole groups.
    packGroup(F, ty, tu, tv, o);
  }
}

template <PixelFormat F>
void unpackRowT(const uint8_t* s, int w, uint8_t* y, uint8_t* u, uint8_t* v) {
  constexpr int g = groupPixels(F);
  constexpr int bytes = F == PixelFormat::AYUV ? 4 : F == PixelFormat::Y41P ? 12 : F == PixelFormat::Y411 ? 6 : 4;
  int x = 0;
  for (; x + g <= w; x += g, s += bytes) unpackGroup(F, s, y + x, u + x, v + x);
  if (x < w) {
    uint8_t ty[8], tu[8], tv[8];
    // The last group is unpacked into temporaries, as writing it directly would run past the end
    // of the w-pixel rows.
    unpackGroup(F, s, ty, tu, tv);
    // Copies just the pixels that exist: 2 of the second group for a row of 6.
    for (int i = 0; x + i < w; ++i) {
      y[x + i] = ty[i];
      u[x + i] = tu[i];
      v[x + i] = tv[i];
    }
  }
}

// Turns the runtime format into a template instance once per row instead of once per group.
// Formats without a case leave the output untouched.
void packRow(PixelFormat fmt, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, uint8_t* o) {
  switch (fmt) {
    case PixelFormat::AYUV:
      return packRowT<PixelFormat::AYUV>(y, u, v, w, o);
    case PixelFormat::Y411:
      return packRowT<PixelFormat::Y411>(y, u, v, w, o);
    case PixelFormat::Y41P:
      return packRowT<PixelFormat::Y41P>(y, u, v, w, o);
    case PixelFormat::Y211:
      return packRowT<PixelFormat::Y211>(y, u, v, w, o);
    default:
      return;
  }
}

void unpackRow(PixelFormat fmt, const uint8_t* s, int w, uint8_t* y, uint8_t* u, uint8_t* v) {
  switch (fmt) {
    case PixelFormat::AYUV:
      return unpackRowT<PixelFormat::AYUV>(s, w, y, u, v);
    case PixelFormat::Y411:
      return unpackRowT<PixelFormat::Y411>(s, w, y, u, v);
    case PixelFormat::Y41P:
      return unpackRowT<PixelFormat::Y41P>(s, w, y, u, v);
    case PixelFormat::Y211:
      return unpackRowT<PixelFormat::Y211>(s, w, y, u, v);
    default:
      return;
  }
}

}  // namespace

// ---- format table ----

const std::vector<PixelFormat>& allPixelFormats() {
  // Built once from the table on first use and then shared by reference.
  static const std::vector<PixelFormat> all = [] {
    std::vector<PixelFormat> v;
    for (const FormatInfo& f : kFormats) v.push_back(f.fmt);
    return v;
  }();
  return all;
}

const char* formatName(PixelFormat fmt) {
  const FormatInfo* f = infoOf(fmt);
  return f ? f->name : "";
}

// Compares without regard to case; null or an unlisted name gives Unknown.
PixelFormat formatFromName(const char* name) {
  if (!name) return PixelFormat::Unknown;
  for (const FormatInfo& f : kFormats) {
    const char* a = f.name;
    const char* b = name;
    // The cast to unsigned char is needed because toupper() is undefined for negative values other
    // than EOF.
    while (*a && *b && std::toupper(static_cast<unsigned char>(*a)) == std::toupper(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    // Both strings must end together, so "Y8" doesn't match "Y800" although it is a prefix of it.
    if (!*a && !*b) return f.fmt;
  }
  return PixelFormat::Unknown;
}

GUID formatSubtype(PixelFormat fmt) {
  const FormatInfo* f = infoOf(fmt);
  if (!f) return GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  return makeGuid(f->data1, f->rgb);
}

PixelFormat formatFromSubtype(const GUID& subtype) {
  // Compares the whole GUID, so a matching Data1 with another tail is not recognised.
  for (const FormatInfo& f : kFormats)
    if (makeGuid(f.data1, f.rgb) == subtype) return f.fmt;
  return PixelFormat::Unknown;
}

bool isRgbFormat(PixelFormat fmt) {
  const FormatInfo* f = infoOf(fmt);
  return f && f->rgb;
}

bool canEncode(PixelFormat fmt) { return infoOf(fmt) != nullptr; }
bool canDecode(PixelFormat fmt) { return infoOf(fmt) != nullptr; }

WORD formatBitCount(PixelFormat fmt) {
  const FormatInfo* f = infoOf(fmt);
  return f ? f->bitCount : 0;
}

DWORD formatCompression(PixelFormat fmt) {
  const FormatInfo* f = infoOf(fmt);
  if (!f) return 0;
  // Plain BI_RGB at 16 bits means the 5-5-5 layout, so 5-6-5 has to be marked as using bit masks.
  if (fmt == PixelFormat::RGB565) return BI_BITFIELDS;
  if (f->rgb) return BI_RGB;
  return f->data1;
}

// The size of one frame, and for MJPG an upper bound. The encoder refuses a smaller output buffer
// for raw formats and the decoder a shorter input. A non-positive size or unknown format gives 0.
size_t sampleBytes(PixelFormat fmt, int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  const size_t pw = static_cast<size_t>(w), ph = static_cast<size_t>(h);
  switch (fmt) {
    case PixelFormat::RGB24:
      return dibStride(w, 3) * ph;
    case PixelFormat::RGB32:
      return dibStride(w, 4) * ph;
    case PixelFormat::RGB555:
    case PixelFormat::RGB565:
      return dibStride(w, 2) * ph;
    case PixelFormat::IYUV:
    case PixelFormat::I420:
    case PixelFormat::YV12:
    case PixelFormat::NV12:
      // Full luma plus two chroma planes halved both ways, rounded up: 5x3 takes 15 + 2 * 3 * 2 =
      // 27 bytes. NV12 interleaves the two planes but needs the same total.
      return pw * ph + 2 * static_cast<size_t>(half(w)) * half(h);
    case PixelFormat::YVU9:
      // Chroma is quartered both ways: 8x8 takes 64 + 2 * 2 * 2 = 72 bytes, which is the table's 9
      // bits per pixel.
      return pw * ph + 2 * static_cast<size_t>(quarter(w)) * quarter(h);
    case PixelFormat::Y800:
    case PixelFormat::Y8:
    case PixelFormat::GREY:
      return pw * ph;
    case PixelFormat::MJPG: {
      // The worst case of the subsampling FrameEncoder uses, so a device
      // can compress straight into a sample of this size.
      const unsigned long n = tjBufSize(w, h, jpegSubsampling());
      // tjBufSize() reports bad dimensions as -1 in an unsigned long; that becomes 0 here instead
      // of a huge size.
      return n == static_cast<unsigned long>(-1) ? 0 : static_cast<size_t>(n);
    }
    case PixelFormat::Unknown:
      return 0;
    default:
      return packedRowBytes(fmt, w) * ph;
  }
}

// ---- encoder ----

struct FrameEncoder::Impl {
  // Created by the first MJPG frame, so an encoder used for raw formats never sets up TurboJPEG.
  tjhandle tj = nullptr;
  int quality = 90;
  // Scratch space kept between frames. Each call overwrites it, so one encoder must not be used by
  // two threads at the same time.
  std::vector<uint8_t> argb, y, u, v, jpeg;
};

FrameEncoder::FrameEncoder() : impl_(new Impl) {}
FrameEncoder::~FrameEncoder() {
  if (impl_->tj) tjDestroy(impl_->tj);
  delete impl_;
}

// Keeps the value in the 1 to 100 range TurboJPEG accepts; it takes effect with the next MJPG
// frame.
void FrameEncoder::setJpegQuality(int quality) { impl_->quality = std::clamp(quality, 1, 100); }

// Takes tightly packed, top-down R,G,B rows and returns the number of bytes written, or 0 on bad
// arguments, a buffer that is too small or a failed compression. RGB output is stored bottom-up,
// YUV output top-down.
size_t FrameEncoder::encodeFrame(PixelFormat fmt, const uint8_t* rgb, int w, int h, uint8_t* out,
                                 size_t outCapacity) {
  if (!rgb || !out || w <= 0 || h <= 0 || !infoOf(fmt)) return 0;
  Impl& m = *impl_;
  const int srcStride = w * 3;
  const size_t pw = static_cast<size_t>(w);

  if (fmt == PixelFormat::MJPG) {
    if (!m.tj && !(m.tj = tjInitCompress())) return 0;
    const unsigned long bound = tjBufSize(w, h, jpegSubsampling());
    // Compressing straight into out is possible only when it can hold the worst case, since
    // TurboJPEG is told not to reallocate. A smaller buffer goes through scratch memory.
    const bool direct = outCapacity >= bound;
    unsigned char* dst = direct ? out : grow(m.jpeg, bound);
    unsigned long size = direct ? static_cast<unsigned long>(outCapacity) : bound;
    if (tjCompress2(m.tj, rgb, w, srcStride, h, TJPF_RGB, &dst, &size, jpegSubsampling(), m.quality,
                    TJFLAG_NOREALLOC) != 0)
      return 0;
    if (!direct) {
      // The compressed size is known only now, so a buffer below the worst case is still good if
      // this particular image fits.
      if (size > outCapacity) return 0;
      std::memcpy(out, dst, size);
    }
    return size;
  }

  const size_t need = sampleBytes(fmt, w, h);
  if (outCapacity < need) return 0;
  const int cw = half(w), ch = half(h);
  uint8_t* yPlane = out;
  // Chroma planes of the 4:2:0 formats follow the luma; which of the two holds U depends on the
  // format. NV12 uses the space of both as one interleaved plane.
  uint8_t* c1 = out + pw * h;
  uint8_t* c2 = c1 + static_cast<size_t>(cw) * ch;

  // Formats that start from an ARGB copy (libyuv's B,G,R,A byte order).
  auto toArgb = [&]() {
    uint8_t* a = grow(m.argb, pw * 4 * h);
    libyuv::RAWToARGB(rgb, srcStride, a, w * 4, w, h);
    return a;
  };

  switch (fmt) {
    case PixelFormat::RGB24:
      // The negative height makes libyuv flip the image, turning top-down input into the bottom-up
      // rows of a DIB.
      libyuv::RAWToRGB24(rgb, srcStride, out, static_cast<int>(dibStride(w, 3)), w, -h);
      zeroRowPadding(out, w, h);
      break;
    case PixelFormat::RGB32:
      // Four bytes per pixel is already a multiple of four, so this format has no row padding to
      // clear.
      libyuv::RAWToARGB(rgb, srcStride, out, w * 4, w, -h);
      break;
    case PixelFormat::RGB565:
      libyuv::ARGBToRGB565(toArgb(), w * 4, out, static_cast<int>(dibStride(w, 2)), w, -h);
      zeroRowPadding(out, w, h, 2);
      break;
    case PixelFormat::RGB555: {
      // In strips of 16 rows, so the fix-up below works on rows still in
      // cache: the top bit is unused in RGB555 (ARGB1555 puts alpha there).
      // Rows are whole 32-bit words; clear it eight pixels at a time.
      const int stride = static_cast<int>(dibStride(w, 2));
      uint8_t* a = grow(m.argb, pw * 4 * 16);
      for (int y0 = 0; y0 < h; y0 += 16) {
        const int n = std::min(16, h - y0);
        // With 20 rows, the first strip starts at output row 19 and the second, 4 rows long, at
        // row 3; the negative stride below then walks up to row 0.
        uint8_t* dst = out + static_cast<size_t>(h - 1 - y0) * stride;  // bottom-up
        libyuv::RAWToARGB(rgb + static_cast<size_t>(y0) * srcStride, srcStride, a, w * 4, w, n);
        libyuv::ARGBToARGB1555(a, w * 4, dst, -stride, w, n);
        for (int r = 0; r < n; ++r) {
          uint8_t* row = dst - static_cast<ptrdiff_t>(r) * stride;
          typedef uint32_t Words __attribute__((vector_size(16)));
          int i = 0;
          for (; i + 16 <= stride; i += 16) {
            Words x;
            // memcpy is used because out need not be aligned for a 16-byte vector or a 32-bit
            // word.
            std::memcpy(&x, row + i, 16);
            // The mask covers two pixels and is applied to each 32-bit lane, clearing the top bit
            // of all eight.
            x &= 0x7FFF7FFFu;
            std::memcpy(row + i, &x, 16);
          }
          // The stride is a multiple of four, so steps of four bytes finish the row exactly.
          for (; i < stride; i += 4) {
            uint32_t x;
            std::memcpy(&x, row + i, 4);
            x &= 0x7FFF7FFFu;
            std::memcpy(row + i, &x, 4);
          }
        }
      }
      zeroRowPadding(out, w, h, 2);
      break;
    }
    case PixelFormat::YUY2:
    case PixelFormat::YUYV:
      libyuv::ARGBToYUY2(toArgb(), w * 4, out, static_cast<int>(packedRowBytes(fmt, w)), w, h);
      break;
    case PixelFormat::YVYU: {
      // YUY2's byte positions with U and V trading places.
      uint8_t* y = grow(m.y, pw * h);
      uint8_t* u = grow(m.u, static_cast<size_t>(cw) * h);
      uint8_t* v = grow(m.v, static_cast<size_t>(cw) * h);
      // 4:2:2 keeps chroma for every row, which is why u and v hold cw * h samples rather than cw
      // * ch.
      libyuv::ARGBToI422(toArgb(), w * 4, y, w, u, cw, v, cw, w, h);
      // U and V are passed in each other's place, so V lands where YUY2 has U.
      libyuv::I422ToYUY2(y, w, v, cw, u, cw, out, static_cast<int>(packedRowBytes(fmt, w)), w, h);
      break;
    }
    case PixelFormat::AYUV: {
      // V,U,Y,A is libyuv's B,G,R,A order with Y as red, U as green, V as blue.
      uint8_t* y = grow(m.y, pw * h);
      uint8_t* u = grow(m.u, pw * h);
      uint8_t* v = grow(m.v, pw * h);
      libyuv::ARGBToI444(toArgb(), w * 4, y, w, u, w, v, w, w, h);
      // With no alpha plane given, libyuv fills the alpha byte with 255.
      libyuv::MergeARGBPlane(y, w, u, w, v, w, nullptr, 0, out, w * 4, w, h);
      break;
    }
    case PixelFormat::UYVY:
      libyuv::ARGBToUYVY(toArgb(), w * 4, out, static_cast<int>(packedRowBytes(fmt, w)), w, h);
      break;
    case PixelFormat::IYUV:
    case PixelFormat::I420:
      libyuv::RAWToI420(rgb, srcStride, yPlane, w, c1, cw, c2, cw, w, h);
      break;
    case PixelFormat::YV12:
      // YV12 stores V before U, so the two plane pointers trade places compared with I420.
      libyuv::RAWToI420(rgb, srcStride, yPlane, w, c2, cw, c1, cw, w, h);
      break;
    case PixelFormat::NV12:
      // One chroma plane of U,V pairs, so a row is cw * 2 bytes even when the width is odd.
      libyuv::ARGBToNV12(toArgb(), w * 4, yPlane, w, c1, cw * 2, w, h);
      break;
    case PixelFormat::Y800:
    case PixelFormat::Y8:
    case PixelFormat::GREY:
      libyuv::ARGBToI400(toArgb(), w * 4, out, w, w, h);
      break;
    case PixelFormat::YVU9: {
      // Four rows at a time: luma straight into the frame, chroma averaged
      // over 4x4 blocks (rows and columns past the edge repeat the last).
      const int cw4 = quarter(w);
      // The V plane comes before the U plane.
      uint8_t* vOut = out + pw * h;
      uint8_t* uOut = vOut + static_cast<size_t>(cw4) * quarter(h);
      uint8_t* a = grow(m.argb, pw * 4 * 4);
      uint8_t* u = grow(m.u, pw * 4);
      uint8_t* v = grow(m.v, pw * 4);
      for (int y0 = 0; y0 < h; y0 += 4) {
        const int n = std::min(4, h - y0);
        libyuv::RAWToARGB(rgb + static_cast<size_t>(y0) * srcStride, srcStride, a, w * 4, w, n);
        libyuv::ARGBToI444(a, w * 4, out + y0 * pw, w, u, w, v, w, w, n);
        uint8_t* uRow = uOut + (y0 / 4) * cw4;
        uint8_t* vRow = vOut + (y0 / 4) * cw4;
        int cx = 0;
        // A strip with fewer than four rows skips this loop, and cx stays 0 so that the loop below
        // handles all of its blocks.
        if (n == 4) {  // whole blocks
          for (; cx * 4 + 4 <= w; ++cx) {
            unsigned su = 0, sv = 0;
            for (int dy = 0; dy < 4; ++dy) {
              const uint8_t* ur = u + dy * pw + cx * 4;
              const uint8_t* vr = v + dy * pw + cx * 4;
              su += ur[0] + ur[1] + ur[2] + ur[3];
              sv += vr[0] + vr[1] + vr[2] + vr[3];
            }
            // Adding 8 rounds the average of 16 samples to nearest: a sum of 40 gives 48 / 16 = 3.
            uRow[cx] = static_cast<uint8_t>((su + 8) / 16);
            vRow[cx] = static_cast<uint8_t>((sv + 8) / 16);
          }
        }
        // Carries on from where the whole blocks ended. At width 10 there are 3 blocks, and the
        // last one reads columns 8, 9, 9, 9.
        for (; cx < cw4; ++cx) {  // blocks cut by the right or bottom edge
          unsigned su = 0, sv = 0;
          for (int dy = 0; dy < 4; ++dy) {
            // Rows missing from the last strip repeat its final row, because the scratch rows
            // beyond n still hold older data.
            const size_t r = static_cast<size_t>(std::min(dy, n - 1)) * pw;
            for (int dx = 0; dx < 4; ++dx) {
              const int x = std::min(cx * 4 + dx, w - 1);
              su += u[r + x];
              sv += v[r + x];
            }
          }
          uRow[cx] = static_cast<uint8_t>((su + 8) / 16);
          vRow[cx] = static_cast<uint8_t>((sv + 8) / 16);
        }
      }
      break;
    }
    default: {  // Y411, Y41P, Y211: row by row through I444
      // One row of scratch is enough here, as each row is converted and packed before the next.
      uint8_t* a = grow(m.argb, pw * 4);
      uint8_t* y = grow(m.y, pw);
      uint8_t* u = grow(m.u, pw);
      uint8_t* v = grow(m.v, pw);
      const size_t rowBytes = packedRowBytes(fmt, w);
      for (int r = 0; r < h; ++r) {
        libyuv::RAWToARGB(rgb + static_cast<size_t>(r) * srcStride, srcStride, a, w * 4, w, 1);
        libyuv::ARGBToI444(a, w * 4, y, w, u, w, v, w, w, 1);
        packRow(fmt, y, u, v, w, out + r * rowBytes);
      }
      break;
    }
  }
  return need;
}

// ---- decoder ----

struct FrameDecoder::Impl {
  tjhandle tj = nullptr;
  // The planes are scratch space overwritten by each call, so a decoder too serves one thread at a
  // time; neutral holds nothing but 128s.
  std::vector<uint8_t> argb, y, u, v, neutral;
};

FrameDecoder::FrameDecoder() : impl_(new Impl) {}
FrameDecoder::~FrameDecoder() {
  if (impl_->tj) tjDestroy(impl_->tj);
  delete impl_;
}

// Writes bottom-up B,G,R rows padded to four bytes, whatever the input format. Returns false on
// bad arguments, short buffers or a JPEG that can't be decoded; in the last case out may already
// be partly written.
bool FrameDecoder::decodeToRgb24(PixelFormat fmt, const uint8_t* in, size_t inBytes, int w, int h, uint8_t* out,
                                 size_t outCapacity) {
  if (!in || !out || w <= 0 || h <= 0 || !infoOf(fmt)) return false;
  const size_t outStride = rgb24Stride(w);
  if (outCapacity < outStride * h) return false;
  Impl& m = *impl_;
  const int os = static_cast<int>(outStride);
  const size_t pw = static_cast<size_t>(w);

  if (fmt == PixelFormat::MJPG) {
    if (!m.tj && !(m.tj = tjInitDecompress())) return false;
    // TurboJPEG takes the length as unsigned long, which can be narrower than size_t.
    if (inBytes == 0 || inBytes > static_cast<size_t>(static_cast<unsigned long>(-1))) return false;
    int jw = 0, jh = 0, subsamp = 0, colorspace = 0;
    const unsigned long n = static_cast<unsigned long>(inBytes);
    if (tjDecompressHeader3(m.tj, in, n, &jw, &jh, &subsamp, &colorspace) != 0) return false;
    // The size in the JPEG header has to match the caller's, because out was checked against w and
    // h.
    if (jw != w || jh != h) return false;
    if (tjDecompress2(m.tj, in, n, out, w, os, h, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) return false;
    zeroRowPadding(out, w, h);
    return true;
  }

  // Checked before any plane pointer is used; bytes beyond the expected size are ignored.
  if (inBytes < sampleBytes(fmt, w, h)) return false;
  const int cw = half(w), ch = half(h);
  const uint8_t* yPlane = in;
  const uint8_t* c1 = in + pw * h;
  const uint8_t* c2 = c1 + static_cast<size_t>(cw) * ch;

  // YUV frames are top-down; a negative height makes libyuv flip them into
  // the bottom-up output. RGB frames are bottom-up already.
  switch (fmt) {
    case PixelFormat::RGB24:
      // The layout is the same on both sides, so a single copy will do; the padding it brings
      // along is zeroed at the end.
      std::memcpy(out, in, outStride * h);
      break;
    case PixelFormat::RGB32:
      // No flip: both sides are bottom-up.
      libyuv::ARGBToRGB24(in, static_cast<int>(dibStride(w, 4)), out, os, w, h);
      break;
    case PixelFormat::RGB555:
    case PixelFormat::RGB565: {
      uint8_t* a = grow(m.argb, pw * 4 * h);
      const int is = static_cast<int>(dibStride(w, 2));
      if (fmt == PixelFormat::RGB555)
        libyuv::ARGB1555ToARGB(in, is, a, w * 4, w, h);
      else
        libyuv::RGB565ToARGB(in, is, a, w * 4, w, h);
      libyuv::ARGBToRGB24(a, w * 4, out, os, w, h);
      break;
    }
    case PixelFormat::YUY2:
    case PixelFormat::YUYV:
    case PixelFormat::YVYU:
    case PixelFormat::UYVY: {
      uint8_t* y = grow(m.y, pw * h);
      uint8_t* u = grow(m.u, static_cast<size_t>(cw) * h);
      uint8_t* v = grow(m.v, static_cast<size_t>(cw) * h);
      const int is = static_cast<int>(packedRowBytes(fmt, w));
      if (fmt == PixelFormat::UYVY)
        libyuv::UYVYToI422(in, is, y, w, u, cw, v, cw, w, h);
      else if (fmt == PixelFormat::YVYU)  // same byte positions as YUY2 with U and V swapped
        libyuv::YUY2ToI422(in, is, y, w, v, cw, u, cw, w, h);
      else
        libyuv::YUY2ToI422(in, is, y, w, u, cw, v, cw, w, h);
      // All four packed orders meet here as 4:2:2 planes, and the negative height does the flip.
      libyuv::I422ToRGB24(y, w, u, cw, v, cw, out, os, w, -h);
      break;
    }
    case PixelFormat::IYUV:
    case PixelFormat::I420:
      libyuv::I420ToRGB24(yPlane, w, c1, cw, c2, cw, out, os, w, -h);
      break;
    case PixelFormat::YV12:
      libyuv::I420ToRGB24(yPlane, w, c2, cw, c1, cw, out, os, w, -h);
      break;
    case PixelFormat::NV12:
      libyuv::NV12ToRGB24(yPlane, w, c1, cw * 2, out, os, w, -h);
      break;
    case PixelFormat::Y800:
    case PixelFormat::Y8:
    case PixelFormat::GREY: {
      // Luma with neutral chroma: one row of 128s read again for every row.
      std::vector<uint8_t>& n = m.neutral;
      // The buffer is refilled only when a wider frame arrives, because its contents never change.
      if (n.size() < pw) n.assign(pw, 128);
      // A stride of 0 makes libyuv read the same chroma row for every line.
      libyuv::I444ToRGB24(yPlane, w, n.data(), 0, n.data(), 0, out, os, w, -h);
      break;
    }
    case PixelFormat::YVU9: {
      // Four rows share one chroma row: widen it once, read it four times.
      const int cw4 = quarter(w);
      // V comes first, as the encoder writes it.
      const uint8_t* vIn = in + pw * h;
      const uint8_t* uIn = vIn + static_cast<size_t>(cw4) * quarter(h);
      uint8_t* u = grow(m.u, pw);
      uint8_t* v = grow(m.v, pw);
      for (int y0 = 0; y0 < h; y0 += 4) {
        const uint8_t* ur = uIn + (y0 / 4) * cw4;
        const uint8_t* vr = vIn + (y0 / 4) * cw4;
        for (int x = 0; x < w; ++x) {
          // Four neighbouring pixels take the same sample: columns 0 to 3 read sample 0, 4 to 7
          // read sample 1.
          u[x] = ur[x >> 2];
          v[x] = vr[x >> 2];
        }
        // Starts at the output row of the strip's first line and moves up: with 6 rows, the strip
        // at 4 writes rows 1 and 0. The chroma stride of 0 reuses the widened row for each line.
        libyuv::I444ToRGB24(in + y0 * pw, w, u, 0, v, 0, out + (h - 1 - y0) * outStride, -os, w, std::min(4, h - y0));
      }
      break;
    }
    case PixelFormat::AYUV: {
      uint8_t* y = grow(m.y, pw * h);
      uint8_t* u = grow(m.u, pw * h);
      uint8_t* v = grow(m.v, pw * h);
      // Y sits in the red position, U in green and V in blue, mirroring the merge in the encoder;
      // the null plane drops alpha.
      libyuv::SplitARGBPlane(in, w * 4, y, w, u, w, v, w, nullptr, 0, w, h);
      libyuv::I444ToRGB24(y, w, u, w, v, w, out, os, w, -h);
      break;
    }
    default: {  // Y411, Y41P, Y211: row by row through I444
      uint8_t* y = grow(m.y, pw);
      uint8_t* u = grow(m.u, pw);
      uint8_t* v = grow(m.v, pw);
      const size_t rowBytes = packedRowBytes(fmt, w);
      for (int r = 0; r < h; ++r) {
        unpackRow(fmt, in + r * rowBytes, w, y, u, v);
        // Rows are converted singly, so the flip comes from the destination address and the height
        // stays positive.
        libyuv::I444ToRGB24(y, w, u, w, v, w, out + (h - 1 - r) * outStride, os, w, 1);
      }
      break;
    }
  }
  // Clears the row padding for all raw formats; the MJPG branch returned earlier and did this
  // itself.
  zeroRowPadding(out, w, h);
  return true;
}

}  // namespace mediafw
