// mediafw: pixel formats and conversions.
//
// The capture pins of the framework deliver frames in one of the formats
// below; the colour space converter and the MJPEG decompressor turn them into
// the framework's RGB24 layout for the sample grabber, and the virtual
// devices use the encoder to produce their frames in the pin's format.
//
// Layouts, as the frames travel through the graph:
//  - RGB formats (RGB24, RGB32, RGB555, RGB565) are DIBs: bottom row first,
//    every row padded to a multiple of 4 bytes. RGB24 is B,G,R per pixel,
//    RGB32 B,G,R,X, RGB555 and RGB565 little-endian 16-bit words
//    (RGB555: x rrrrr ggggg bbbbb, the top bit is written as 0 and ignored).
//  - YUV formats are top-down, rows not padded, BT.601 limited range:
//      YUY2 = YUYV : Y0 U Y1 V        YVYU : Y0 V Y1 U      UYVY : U Y0 V Y1
//      IYUV = I420 : Y plane, U plane, V plane (chroma halved both ways)
//      YV12        : Y plane, V plane, U plane        NV12 : Y plane, UV pairs
//      YVU9        : Y plane, V plane, U plane (chroma a quarter both ways)
//      Y411        : U Y0 Y1 V Y2 Y3 (6 bytes / 4 pixels)
//      Y41P        : U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7 (12 bytes / 8 pixels)
//      Y211        : Y0 U Y2 V (4 bytes / 4 pixels: luma of every second
//                    pixel, chroma of every fourth)
//      AYUV        : V U Y A per pixel
//      Y800 = Y8 = GREY : luma only
//    Rows whose width is not a whole number of groups are rounded up to the
//    next whole group; planar chroma sizes are rounded up.
//  - MJPG: one baseline JPEG image per frame.
#ifndef MEDIAFW_CORE_CONVERT_H
#define MEDIAFW_CORE_CONVERT_H

#include <mediafw/dshow.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mediafw {

enum class PixelFormat {
  Unknown = 0,
  YUY2,
  YVYU,
  YUYV,
  UYVY,
  IYUV,
  I420,
  YV12,
  NV12,
  YVU9,
  Y411,
  Y41P,
  Y211,
  AYUV,
  RGB24,
  RGB32,
  RGB555,
  RGB565,
  Y800,
  Y8,
  GREY,
  MJPG,
};

// Every known format, in the order above (Unknown excluded).
const std::vector<PixelFormat>& allPixelFormats();

// "YUY2", "RGB24", "MJPG", ...; "" for Unknown.
const char* formatName(PixelFormat fmt);
// The format of a name, ignoring case ("yuy2" works); Unknown when none.
PixelFormat formatFromName(const char* name);

// The media subtype GUID of a format (all zero for Unknown), and back
// (Unknown for a subtype that is none of ours).
GUID formatSubtype(PixelFormat fmt);
PixelFormat formatFromSubtype(const GUID& subtype);

// True for RGB24, RGB32, RGB555, RGB565.
bool isRgbFormat(PixelFormat fmt);
// True for formats this file can produce from an RGB picture (device side)
// and turn into RGB24 (framework side). Every known format is both today.
bool canEncode(PixelFormat fmt);
bool canDecode(PixelFormat fmt);

// VIDEOINFOHEADER fields: bits per pixel, and biCompression (BI_RGB for
// RGB24/RGB32/RGB555, BI_BITFIELDS for RGB565, the FOURCC, i.e. the
// subtype's Data1, for the rest). 0 for Unknown.
WORD formatBitCount(PixelFormat fmt);
DWORD formatCompression(PixelFormat fmt);
#ifndef BI_BITFIELDS
#define BI_BITFIELDS 3
#endif

// Bytes of one w x h frame in the format: RGB rows padded to 4 bytes, YUV as
// described above; for MJPG the largest image FrameEncoder can produce
// (about 4 bytes a pixel; frames from elsewhere are usually far smaller). 0 for
// Unknown or a size <= 0.
size_t sampleBytes(PixelFormat fmt, int width, int height);
// Bytes of one row of an RGB24 frame in the framework's layout: (w*3+3)&~3.
inline size_t rgb24Stride(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3); }

// Device side: turns a top-down packed R,G,B picture (w*3 bytes a row) into
// a frame as a device delivers it in fmt. Holds a reusable JPEG handle and
// scratch buffers that grow with the frame size, so repeated calls at one
// size allocate nothing. Not thread-safe: one encoder per streaming thread.
class FrameEncoder {
 public:
  FrameEncoder();
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // Returns the bytes written to out, or 0 when the format is unknown, the
  // size is <= 0, or out is too small (for YUV/RGB formats it must hold
  // sampleBytes(fmt, w, h); MJPG only needs the actual JPEG size).
  size_t encodeFrame(PixelFormat fmt, const uint8_t* rgbTopDown, int width, int height, uint8_t* out,
                     size_t outCapacity);

  // JPEG quality used for MJPG (1..100, default 90).
  void setJpegQuality(int quality);

 private:
  struct Impl;
  Impl* impl_;
};

// Framework side: turns a frame in fmt into the framework's RGB24 layout
// (B,G,R, bottom row first, rows padded to a multiple of 4 bytes, i.e.
// rgb24Stride(w) * h bytes). Holds scratch buffers and a JPEG handle that
// are reused, so repeated calls at one size allocate nothing. Not
// thread-safe: one decoder per filter.
class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // False when the format is unknown, the size is <= 0, inBytes is less than
  // the frame needs (for MJPG: the data is not a w x h JPEG image) or
  // outCapacity is less than rgb24Stride(w) * h. Padding bytes at the end of
  // each output row are written as 0.
  bool decodeToRgb24(PixelFormat fmt, const uint8_t* in, size_t inBytes, int width, int height, uint8_t* out,
                     size_t outCapacity);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace mediafw

#endif
