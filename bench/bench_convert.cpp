// Conversions of mediafw (core/convert.h) side by side with the libyuv /
// libturbojpeg calls they wrap, at 640x480 and 1920x1080.
//   Decode/<fmt>/<w>x<h>     FrameDecoder::decodeToRgb24
//   RawDecode/<fmt>/<w>x<h>  the library calls it makes for that format
//   Encode/..., RawEncode/...  the same for the device side (FrameEncoder)
// For YVU9, Y411, Y41P and Y211 the unpacking/packing is our own code;
// their Raw* entries time only the libyuv part (I444 <-> RGB), so the gap
// there is the cost of the hand-written part.
#include "../mediafw/core/convert.h"
#include "../mediafw/virtual/pattern.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace mediafw;

namespace {

using Bytes = std::vector<uint8_t>;

// Input shared by the four benchmarks of one format and size: the encoders read picture, the
// decoders read encoded.
struct Frame {
  int w, h;
  Bytes picture;  // top-down R,G,B as the device renders it
  Bytes encoded;  // in the format
  // The length encodeFrame reported. It is kept apart from encoded.size(), the capacity, because a
  // JPEG's length varies with its content and the decoder needs the real one.
  size_t encodedBytes;
};

Frame makeFrame(PixelFormat fmt, int w, int h) {
  Frame f{w, h, Bytes(patternBytes(w, h)), Bytes(sampleBytes(fmt, w, h)), 0};
  PatternSpec spec;
  renderPattern(spec, 42, w, h, f.picture.data());
  FrameEncoder enc;
  f.encodedBytes = enc.encodeFrame(fmt, f.picture.data(), w, h, f.encoded.data(), f.encoded.size());
  return f;
}

// Scratch that the raw calls need, allocated once per benchmark like the
// decoder's own.
struct Scratch {
  // The y, u and v planes each have room for w x h bytes, enough for 4:4:4; 4:2:2 fills only cw x
  // h of u and v. neutral is a single row of 128, the chroma value that means no colour.
  Bytes argb, y, u, v, neutral, jpeg;
  tjhandle tjd = nullptr, tjc = nullptr;
  // tjBufSize gives the largest JPEG possible at this size and subsampling, which lets rawEncode
  // forbid reallocation. Its TJSAMP_422 has to match the one given to tjCompress2.
  Scratch(int w, int h)
      : argb(size_t(w) * h * 4), y(size_t(w) * h), u(size_t(w) * h), v(size_t(w) * h), neutral(size_t(w), 128),
        jpeg(tjBufSize(w, h, TJSAMP_422)), tjd(tjInitDecompress()), tjc(tjInitCompress()) {}
  ~Scratch() {
    tjDestroy(tjd);
    tjDestroy(tjc);
  }
};

// The libyuv / libturbojpeg calls FrameDecoder makes for fmt.
void rawDecode(PixelFormat fmt, const Frame& f, Scratch& s, uint8_t* out) {
  // Chroma sizes round up so that an odd last column or row keeps its sample: w = 641 gives cw =
  // 321.
  const int w = f.w, h = f.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int os = static_cast<int>(rgb24Stride(w));
  const uint8_t* in = f.encoded.data();
  // Chroma follows the luma plane without padding: at 640x480, c1 is at byte 307200 and c2 is 320
  // * 240 = 76800 further on, at 384000.
  const uint8_t* c1 = in + size_t(w) * h;
  const uint8_t* c2 = c1 + size_t(cw) * ch;
  switch (fmt) {
    case PixelFormat::RGB24:
      // The encoded frame already has the output's byte order, stride and bottom-up rows, so a
      // copy is the whole conversion.
      std::memcpy(out, in, size_t(os) * h);
      break;
    case PixelFormat::RGB32:
      // The RGB formats are stored bottom-up like the output, so h stays positive here; the YUV
      // cases pass -h because their rows are top-down.
      libyuv::ARGBToRGB24(in, w * 4, out, os, w, h);
      break;
    case PixelFormat::RGB555:
      libyuv::ARGB1555ToARGB(in, w * 2, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToRGB24(s.argb.data(), w * 4, out, os, w, h);
      break;
    case PixelFormat::RGB565:
      libyuv::RGB565ToARGB(in, w * 2, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToRGB24(s.argb.data(), w * 4, out, os, w, h);
      break;
    case PixelFormat::YUY2:
    case PixelFormat::YUYV:
    case PixelFormat::YVYU:
      // One 4-byte group carries two pixels, so a row takes cw * 4 bytes, 1280 at w = 640.
      libyuv::YUY2ToI422(in, cw * 4, s.y.data(), w, s.u.data(), cw, s.v.data(), cw, w, h);
      libyuv::I422ToRGB24(s.y.data(), w, s.u.data(), cw, s.v.data(), cw, out, os, w, -h);
      break;
    case PixelFormat::UYVY:
      libyuv::UYVYToI422(in, cw * 4, s.y.data(), w, s.u.data(), cw, s.v.data(), cw, w, h);
      libyuv::I422ToRGB24(s.y.data(), w, s.u.data(), cw, s.v.data(), cw, out, os, w, -h);
      break;
    case PixelFormat::IYUV:
    case PixelFormat::I420:
    case PixelFormat::YV12:
      libyuv::I420ToRGB24(in, w, c1, cw, c2, cw, out, os, w, -h);
      break;
    case PixelFormat::NV12:
      libyuv::NV12ToRGB24(in, w, c1, cw * 2, out, os, w, -h);
      break;
    case PixelFormat::Y800:
    case PixelFormat::Y8:
    case PixelFormat::GREY:
      // A stride of 0 makes libyuv read the same neutral row for every line, so grey needs no full
      // chroma planes. I444 takes one chroma byte a pixel, which is why neutral is w long.
      libyuv::I444ToRGB24(in, w, s.neutral.data(), 0, s.neutral.data(), 0, out, os, w, -h);
      break;
    case PixelFormat::AYUV:
      // In memory AYUV is V, U, Y, A, the places libyuv's ARGB gives to B, G, R, A. The red output
      // therefore receives Y, green U and blue V; the null plane drops alpha.
      libyuv::SplitARGBPlane(in, w * 4, s.y.data(), w, s.u.data(), w, s.v.data(), w, nullptr, 0, w, h);
      libyuv::I444ToRGB24(s.y.data(), w, s.u.data(), w, s.v.data(), w, out, os, w, -h);
      break;
    case PixelFormat::MJPG:
      // The length must be that of the JPEG, not of the buffer. TJPF_BGR and the bottom-up flag
      // make the decoder write the output layout directly.
      tjDecompress2(s.tjd, in, static_cast<unsigned long>(f.encodedBytes), out, w, os, h, TJPF_BGR, TJFLAG_BOTTOMUP);
      break;
    default:  // hand-packed: only the libyuv part
      // No case fills the planes for these formats, so the zeros from Scratch are converted; only
      // the time of the call matters.
      libyuv::I444ToRGB24(s.y.data(), w, s.u.data(), w, s.v.data(), w, out, os, w, -h);
      break;
  }
}

// The libyuv / libturbojpeg calls FrameEncoder makes for fmt.
void rawEncode(PixelFormat fmt, const Frame& f, Scratch& s, uint8_t* out) {
  const int w = f.w, h = f.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* rgb = f.picture.data();
  uint8_t* c1 = out + size_t(w) * h;
  uint8_t* c2 = c1 + size_t(cw) * ch;
  switch (fmt) {
    case PixelFormat::RGB24:
      libyuv::RAWToRGB24(rgb, w * 3, out, static_cast<int>(rgb24Stride(w)), w, -h);
      break;
    case PixelFormat::RGB32:
      libyuv::RAWToARGB(rgb, w * 3, out, w * 4, w, -h);
      break;
    case PixelFormat::RGB555:
      // Exactly one of the two steps may flip: this one keeps the row order and the next passes
      // -h. Negating both would cancel out.
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToARGB1555(s.argb.data(), w * 4, out, w * 2, w, -h);
      break;
    case PixelFormat::RGB565:
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToRGB565(s.argb.data(), w * 4, out, w * 2, w, -h);
      break;
    case PixelFormat::YUY2:
    case PixelFormat::YUYV:
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToYUY2(s.argb.data(), w * 4, out, cw * 4, w, h);
      break;
    case PixelFormat::YVYU:
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToI422(s.argb.data(), w * 4, s.y.data(), w, s.u.data(), cw, s.v.data(), cw, w, h);
      // V is passed in U's place and U in V's, so the YUY2 packer emits Y, V, Y, U.
      libyuv::I422ToYUY2(s.y.data(), w, s.v.data(), cw, s.u.data(), cw, out, cw * 4, w, h);
      break;
    case PixelFormat::AYUV:
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToI444(s.argb.data(), w * 4, s.y.data(), w, s.u.data(), w, s.v.data(), w, w, h);
      // The reverse of the split in rawDecode: Y goes to red's byte, U to green's and V to blue's.
      // With a null alpha plane libyuv writes 255.
      libyuv::MergeARGBPlane(s.y.data(), w, s.u.data(), w, s.v.data(), w, nullptr, 0, out, w * 4, w, h);
      break;
    case PixelFormat::UYVY:
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToUYVY(s.argb.data(), w * 4, out, cw * 4, w, h);
      break;
    case PixelFormat::IYUV:
    case PixelFormat::I420:
    case PixelFormat::YV12:
      libyuv::RAWToI420(rgb, w * 3, out, w, c1, cw, c2, cw, w, h);
      break;
    case PixelFormat::NV12:
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToNV12(s.argb.data(), w * 4, out, w, c1, cw * 2, w, h);
      break;
    case PixelFormat::Y800:
    case PixelFormat::Y8:
    case PixelFormat::GREY:
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToI400(s.argb.data(), w * 4, out, w, w, h);
      break;
    case PixelFormat::MJPG: {
      unsigned char* dst = s.jpeg.data();
      // Goes in as the capacity and comes back as the JPEG length, so it is set again on each
      // call.
      unsigned long size = static_cast<unsigned long>(s.jpeg.size());
      // TJFLAG_NOREALLOC keeps the library from replacing dst, which points into a vector's
      // storage. The JPEG lands in s.jpeg and out stays untouched.
      tjCompress2(s.tjc, rgb, w, w * 3, h, TJPF_RGB, &dst, &size, TJSAMP_422, 90, TJFLAG_NOREALLOC);
      break;
    }
    default:  // hand-packed: only the libyuv part
      libyuv::RAWToARGB(rgb, w * 3, s.argb.data(), w * 4, w, h);
      libyuv::ARGBToI444(s.argb.data(), w * 4, s.y.data(), w, s.u.data(), w, s.v.data(), w, w, h);
      break;
  }
}

// Builds the frames during registration, so that work is never timed, but it is done for each
// format and size even when a command-line filter later picks only a few.
void registerAll() {
  const int sizes[][2] = {{640, 480}, {1920, 1080}};
  for (PixelFormat fmt : allPixelFormats())
    for (const auto& sz : sizes) {
      const int w = sz[0], h = sz[1];
      const std::string tag = std::string(formatName(fmt)) + "/" + std::to_string(w) + "x" + std::to_string(h);
      // The lambdas run after this function has returned, so they share ownership of the frame; a
      // reference to a local would dangle.
      auto frame = std::make_shared<Frame>(makeFrame(fmt, w, h));
      const int64_t pixels = int64_t(w) * h;

      benchmark::RegisterBenchmark(("Decode/" + tag).c_str(), [fmt, frame, pixels](benchmark::State& st) {
        FrameDecoder dec;
        Bytes out(rgb24Stride(frame->w) * frame->h);
        for (auto _ : st) {
          bool ok = dec.decodeToRgb24(fmt, frame->encoded.data(), frame->encodedBytes, frame->w, frame->h,
                                      out.data(), out.size());
          benchmark::DoNotOptimize(ok);
          benchmark::ClobberMemory();
        }
        // Items are pixels, which makes the rates of the two sizes comparable.
        st.SetItemsProcessed(st.iterations() * pixels);
      })->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("RawDecode/" + tag).c_str(), [fmt, frame, pixels](benchmark::State& st) {
        Scratch s(frame->w, frame->h);
        Bytes out(rgb24Stride(frame->w) * frame->h);
        for (auto _ : st) {
          rawDecode(fmt, *frame, s, out.data());
          benchmark::ClobberMemory();
        }
        st.SetItemsProcessed(st.iterations() * pixels);
      })->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Encode/" + tag).c_str(), [fmt, frame, pixels](benchmark::State& st) {
        FrameEncoder enc;
        Bytes out(sampleBytes(fmt, frame->w, frame->h));
        for (auto _ : st) {
          size_t n = enc.encodeFrame(fmt, frame->picture.data(), frame->w, frame->h, out.data(), out.size());
          benchmark::DoNotOptimize(n);
          benchmark::ClobberMemory();
        }
        st.SetItemsProcessed(st.iterations() * pixels);
      })->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("RawEncode/" + tag).c_str(), [fmt, frame, pixels](benchmark::State& st) {
        Scratch s(frame->w, frame->h);
        Bytes out(sampleBytes(fmt, frame->w, frame->h));
        for (auto _ : st) {
          rawEncode(fmt, *frame, s, out.data());
          benchmark::ClobberMemory();
        }
        st.SetItemsProcessed(st.iterations() * pixels);
      })->Unit(benchmark::kMicrosecond);
    }

  // The device side's other per-frame cost: drawing the picture.
  for (const auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    benchmark::RegisterBenchmark(("RenderPattern/bars/" + std::to_string(w) + "x" + std::to_string(h)).c_str(),
                                 [w, h](benchmark::State& st) {
                                   PatternSpec spec;
                                   Bytes pic(patternBytes(w, h));
                                   long seq = 0;
                                   for (auto _ : st) {
                                     // The number advances so that each pass asks for the next
                                     // frame of the pattern rather than the same one.
                                     renderPattern(spec, seq++, w, h, pic.data());
                                     benchmark::ClobberMemory();
                                   }
                                 })
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
