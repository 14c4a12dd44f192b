// mediafw: pixel formats and conversions (see convert.h for the layouts).
// libyuv does the YUV and RGB work, libturbojpeg the JPEG work; only the
// formats neither knows (YVU9, Y411, Y41P, Y211, AYUV) are packed and
// unpacked here, through full-resolution planes that libyuv then converts.
#include "core/convert.h"

#include <libyuv.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mediafw {

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// RGB subtypes share everything but Data1 (E436EB7B..E436EB7E).
constexpr uint32_t kRgb565Data1 = 0xE436EB7B;
constexpr uint32_t kRgb555Data1 = 0xE436EB7C;
constexpr uint32_t kRgb24Data1 = 0xE436EB7D;
constexpr uint32_t kRgb32Data1 = 0xE436EB7E;

struct FormatInfo {
  PixelFormat fmt;
  const char* name;
  uint32_t data1;  // FOURCC, or the RGB subtype's Data1
  bool rgb;
  WORD bitCount;
};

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

const FormatInfo* infoOf(PixelFormat fmt) {
  for (const FormatInfo& f : kFormats)
    if (f.fmt == fmt) return &f;
  return nullptr;
}

GUID makeGuid(uint32_t data1, bool rgb) {
  if (rgb) return GUID{data1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  return GUID{data1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

inline int half(int v) { return (v + 1) / 2; }
inline int quarter(int v) { return (v + 3) / 4; }
inline size_t dibStride(int width, int bytesPerPixel) {
  return (static_cast<size_t>(width) * bytesPerPixel + 3) & ~static_cast<size_t>(3);
}
inline int jpegSubsampling() { return TJSAMP_422; }

// Bytes of one row of a packed YUV format, or 0 for a planar one.
size_t packedRowBytes(PixelFormat fmt, int w) {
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

template <typename T>
T* grow(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// Zeroes the padding bytes at the end of each row of a DIB.
void zeroRowPadding(uint8_t* out, int w, int h, int bytesPerPixel = 3) {
  const size_t stride = dibStride(w, bytesPerPixel);
  const size_t used = static_cast<size_t>(w) * bytesPerPixel;
  if (stride == used) return;
  for (int y = 0; y < h; ++y) std::memset(out + y * stride + used, 0, stride - used);
}

inline uint8_t avg2(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t avg4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

// Full-resolution planes (stride w) of one frame, for the formats packed here.
struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

// I444 planes -> one of the hand-packed formats. Pixels past the right or
// bottom edge repeat the last column / row.
void packFromPlanes(PixelFormat fmt, const Planes& p, int w, int h, uint8_t* out) {
  const size_t pw = static_cast<size_t>(w);
  auto at = [&](const uint8_t* plane, int x, int y) {
    return plane[static_cast<size_t>(std::min(y, h - 1)) * pw + std::min(x, w - 1)];
  };
  if (fmt == PixelFormat::YVU9) {
    std::memcpy(out, p.y, pw * h);
    const int cw = quarter(w), ch = quarter(h);
    uint8_t* vOut = out + pw * h;
    uint8_t* uOut = vOut + static_cast<size_t>(cw) * ch;
    for (int cy = 0; cy < ch; ++cy)
      for (int cx = 0; cx < cw; ++cx) {
        unsigned su = 0, sv = 0;
        for (int dy = 0; dy < 4; ++dy)
          for (int dx = 0; dx < 4; ++dx) {
            su += at(p.u, cx * 4 + dx, cy * 4 + dy);
            sv += at(p.v, cx * 4 + dx, cy * 4 + dy);
          }
        uOut[cy * cw + cx] = static_cast<uint8_t>((su + 8) / 16);
        vOut[cy * cw + cx] = static_cast<uint8_t>((sv + 8) / 16);
      }
    return;
  }
  const size_t rowBytes = packedRowBytes(fmt, w);
  for (int y = 0; y < h; ++y) {
    uint8_t* o = out + y * rowBytes;
    const uint8_t* py = p.y + y * pw;
    const uint8_t* pu = p.u + y * pw;
    const uint8_t* pv = p.v + y * pw;
    auto Y = [&](int x) { return py[std::min(x, w - 1)]; };
    auto U = [&](int x) { return pu[std::min(x, w - 1)]; };
    auto V = [&](int x) { return pv[std::min(x, w - 1)]; };
    switch (fmt) {
      case PixelFormat::AYUV:
        for (int x = 0; x < w; ++x, o += 4) {
          o[0] = pv[x];
          o[1] = pu[x];
          o[2] = py[x];
          o[3] = 0xFF;
        }
        break;
      case PixelFormat::Y411:
        for (int x = 0; x < w; x += 4, o += 6) {
          o[0] = avg4(U(x), U(x + 1), U(x + 2), U(x + 3));
          o[1] = Y(x);
          o[2] = Y(x + 1);
          o[3] = avg4(V(x), V(x + 1), V(x + 2), V(x + 3));
          o[4] = Y(x + 2);
          o[5] = Y(x + 3);
        }
        break;
      case PixelFormat::Y41P:
        for (int x = 0; x < w; x += 8, o += 12) {
          o[0] = avg4(U(x), U(x + 1), U(x + 2), U(x + 3));
          o[1] = Y(x);
          o[2] = avg4(V(x), V(x + 1), V(x + 2), V(x + 3));
          o[3] = Y(x + 1);
          o[4] = avg4(U(x + 4), U(x + 5), U(x + 6), U(x + 7));
          o[5] = Y(x + 2);
          o[6] = avg4(V(x + 4), V(x + 5), V(x + 6), V(x + 7));
          o[7] = Y(x + 3);
          for (int i = 0; i < 4; ++i) o[8 + i] = Y(x + 4 + i);
        }
        break;
      case PixelFormat::Y211:
        for (int x = 0; x < w; x += 4, o += 4) {
          o[0] = avg2(Y(x), Y(x + 1));
          o[1] = avg4(U(x), U(x + 1), U(x + 2), U(x + 3));
          o[2] = avg2(Y(x + 2), Y(x + 3));
          o[3] = avg4(V(x), V(x + 1), V(x + 2), V(x + 3));
        }
        break;
      default:
        break;
    }
  }
}

// One of the hand-packed formats -> I444 planes (chroma and, for Y211,
// luma repeated over the pixels they cover).
void unpackToPlanes(PixelFormat fmt, const uint8_t* in, int w, int h, const Planes& p) {
  const size_t pw = static_cast<size_t>(w);
  if (fmt == PixelFormat::YVU9) {
    std::memcpy(p.y, in, pw * h);
    const int cw = quarter(w), ch = quarter(h);
    const uint8_t* vIn = in + pw * h;
    const uint8_t* uIn = vIn + static_cast<size_t>(cw) * ch;
    for (int y = 0; y < h; ++y) {
      const uint8_t* ur = uIn + (y / 4) * cw;
      const uint8_t* vr = vIn + (y / 4) * cw;
      uint8_t* pu = p.u + y * pw;
      uint8_t* pv = p.v + y * pw;
      for (int x = 0; x < w; ++x) {
        pu[x] = ur[x / 4];
        pv[x] = vr[x / 4];
      }
    }
    return;
  }
  const size_t rowBytes = packedRowBytes(fmt, w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = in + y * rowBytes;
    uint8_t* py = p.y + y * pw;
    uint8_t* pu = p.u + y * pw;
    uint8_t* pv = p.v + y * pw;
    switch (fmt) {
      case PixelFormat::AYUV:
        for (int x = 0; x < w; ++x, s += 4) {
          pv[x] = s[0];
          pu[x] = s[1];
          py[x] = s[2];
        }
        break;
      case PixelFormat::Y411:
        for (int x = 0; x < w; ++x) {
          const uint8_t* g = s + (x / 4) * 6;
          static const int kY[4] = {1, 2, 4, 5};
          py[x] = g[kY[x % 4]];
          pu[x] = g[0];
          pv[x] = g[3];
        }
        break;
      case PixelFormat::Y41P:
        for (int x = 0; x < w; ++x) {
          const uint8_t* g = s + (x / 8) * 12;
          static const int kY[8] = {1, 3, 5, 7, 8, 9, 10, 11};
          const int i = x % 8;
          py[x] = g[kY[i]];
          pu[x] = g[i < 4 ? 0 : 4];
          pv[x] = g[i < 4 ? 2 : 6];
        }
        break;
      case PixelFormat::Y211:
        for (int x = 0; x < w; ++x) {
          const uint8_t* g = s + (x / 4) * 4;
          py[x] = g[(x % 4) < 2 ? 0 : 2];
          pu[x] = g[1];
          pv[x] = g[3];
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

// ---- format table ----

const std::vector<PixelFormat>& allPixelFormats() {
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

PixelFormat formatFromName(const char* name) {
  if (!name) return PixelFormat::Unknown;
  for (const FormatInfo& f : kFormats) {
    const char* a = f.name;
    const char* b = name;
    while (*a && *b && std::toupper(static_cast<unsigned char>(*a)) == std::toupper(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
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
  if (fmt == PixelFormat::RGB565) return BI_BITFIELDS;
  if (f->rgb) return BI_RGB;
  return f->data1;
}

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
      return pw * ph + 2 * static_cast<size_t>(half(w)) * half(h);
    case PixelFormat::YVU9:
      return pw * ph + 2 * static_cast<size_t>(quarter(w)) * quarter(h);
    case PixelFormat::Y800:
    case PixelFormat::Y8:
    case PixelFormat::GREY:
      return pw * ph;
    case PixelFormat::MJPG: {
      const unsigned long n = tjBufSize(w, h, TJSAMP_444);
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
  tjhandle tj = nullptr;
  int quality = 90;
  std::vector<uint8_t> argb, y, u, v, jpeg;
};

FrameEncoder::FrameEncoder() : impl_(new Impl) {}
FrameEncoder::~FrameEncoder() {
  if (impl_->tj) tjDestroy(impl_->tj);
  delete impl_;
}

void FrameEncoder::setJpegQuality(int quality) { impl_->quality = std::clamp(quality, 1, 100); }

size_t FrameEncoder::encodeFrame(PixelFormat fmt, const uint8_t* rgb, int w, int h, uint8_t* out,
                                 size_t outCapacity) {
  if (!rgb || !out || w <= 0 || h <= 0 || !infoOf(fmt)) return 0;
  Impl& m = *impl_;
  const int srcStride = w * 3;
  const size_t pw = static_cast<size_t>(w);

  if (fmt == PixelFormat::MJPG) {
    if (!m.tj && !(m.tj = tjInitCompress())) return 0;
    const unsigned long bound = tjBufSize(w, h, jpegSubsampling());
    const bool direct = outCapacity >= bound;
    unsigned char* dst = direct ? out : grow(m.jpeg, bound);
    unsigned long size = direct ? static_cast<unsigned long>(outCapacity) : bound;
    if (tjCompress2(m.tj, rgb, w, srcStride, h, TJPF_RGB, &dst, &size, jpegSubsampling(), m.quality,
                    TJFLAG_NOREALLOC) != 0)
      return 0;
    if (!direct) {
      if (size > outCapacity) return 0;
      std::memcpy(out, dst, size);
    }
    return size;
  }

  const size_t need = sampleBytes(fmt, w, h);
  if (outCapacity < need) return 0;
  const int cw = half(w), ch = half(h);
  uint8_t* yPlane = out;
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
      libyuv::RAWToRGB24(rgb, srcStride, out, static_cast<int>(dibStride(w, 3)), w, -h);
      zeroRowPadding(out, w, h);
      break;
    case PixelFormat::RGB32:
      libyuv::RAWToARGB(rgb, srcStride, out, w * 4, w, -h);
      break;
    case PixelFormat::RGB565:
      libyuv::ARGBToRGB565(toArgb(), w * 4, out, static_cast<int>(dibStride(w, 2)), w, -h);
      zeroRowPadding(out, w, h, 2);
      break;
    case PixelFormat::RGB555: {
      const int stride = static_cast<int>(dibStride(w, 2));
      libyuv::ARGBToARGB1555(toArgb(), w * 4, out, stride, w, -h);
      // The top bit is unused in RGB555 (ARGB1555 puts alpha there).
      for (int y = 0; y < h; ++y) {
        uint8_t* row = out + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; ++x) row[2 * x + 1] &= 0x7F;
      }
      zeroRowPadding(out, w, h, 2);
      break;
    }
    case PixelFormat::YUY2:
    case PixelFormat::YUYV:
    case PixelFormat::YVYU: {
      const int rowBytes = static_cast<int>(packedRowBytes(fmt, w));
      libyuv::ARGBToYUY2(toArgb(), w * 4, out, rowBytes, w, h);
      if (fmt == PixelFormat::YVYU)
        for (size_t i = 0; i < need; i += 4) std::swap(out[i + 1], out[i + 3]);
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
      libyuv::RAWToI420(rgb, srcStride, yPlane, w, c2, cw, c1, cw, w, h);
      break;
    case PixelFormat::NV12:
      libyuv::ARGBToNV12(toArgb(), w * 4, yPlane, w, c1, cw * 2, w, h);
      break;
    case PixelFormat::Y800:
    case PixelFormat::Y8:
    case PixelFormat::GREY:
      libyuv::ARGBToI400(toArgb(), w * 4, out, w, w, h);
      break;
    default: {  // YVU9, Y411, Y41P, Y211, AYUV
      const uint8_t* a = toArgb();
      Planes p{grow(m.y, pw * h), grow(m.u, pw * h), grow(m.v, pw * h)};
      libyuv::ARGBToI444(a, w * 4, p.y, w, p.u, w, p.v, w, w, h);
      packFromPlanes(fmt, p, w, h, out);
      break;
    }
  }
  return need;
}

// ---- decoder ----

struct FrameDecoder::Impl {
  tjhandle tj = nullptr;
  std::vector<uint8_t> argb, y, u, v, neutral;
};

FrameDecoder::FrameDecoder() : impl_(new Impl) {}
FrameDecoder::~FrameDecoder() {
  if (impl_->tj) tjDestroy(impl_->tj);
  delete impl_;
}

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
    if (inBytes == 0 || inBytes > static_cast<size_t>(static_cast<unsigned long>(-1))) return false;
    int jw = 0, jh = 0, subsamp = 0, colorspace = 0;
    const unsigned long n = static_cast<unsigned long>(inBytes);
    if (tjDecompressHeader3(m.tj, in, n, &jw, &jh, &subsamp, &colorspace) != 0) return false;
    if (jw != w || jh != h) return false;
    if (tjDecompress2(m.tj, in, n, out, w, os, h, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) return false;
    zeroRowPadding(out, w, h);
    return true;
  }

  if (inBytes < sampleBytes(fmt, w, h)) return false;
  const int cw = half(w), ch = half(h);
  const uint8_t* yPlane = in;
  const uint8_t* c1 = in + pw * h;
  const uint8_t* c2 = c1 + static_cast<size_t>(cw) * ch;

  // YUV frames are top-down; a negative height makes libyuv flip them into
  // the bottom-up output. RGB frames are bottom-up already.
  switch (fmt) {
    case PixelFormat::RGB24:
      std::memcpy(out, in, outStride * h);
      break;
    case PixelFormat::RGB32:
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
      if (n.size() < pw) n.assign(pw, 128);
      libyuv::I444ToRGB24(yPlane, w, n.data(), 0, n.data(), 0, out, os, w, -h);
      break;
    }
    default: {  // YVU9, Y411, Y41P, Y211, AYUV
      Planes p{grow(m.y, pw * h), grow(m.u, pw * h), grow(m.v, pw * h)};
      unpackToPlanes(fmt, in, w, h, p);
      libyuv::I444ToRGB24(p.y, w, p.u, w, p.v, w, out, os, w, -h);
      break;
    }
  }
  zeroRowPadding(out, w, h);
  return true;
}

}  // namespace mediafw
