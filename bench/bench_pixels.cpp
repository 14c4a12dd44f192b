// processPixels in its four cases against a plain memcpy of the same bytes
// and libyuv's nearest equivalents (RAWToRGB24 swaps red and blue; a
// negative height flips), at 640x480 and 1920x1080.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/convert_argb.h>

#include <cstring>
#include <vector>

#include "lumagrab.h"

namespace {

struct Frame {
  int width, height;
  // dst takes its size from src, so src must stay declared first: members are initialised in
  // declaration order.
  std::vector<unsigned char> src, dst;
  Frame(int w, int h) : width(w), height(h), src(static_cast<size_t>(w) * h * 3), dst(src.size()) {
    // Repeatable filler that wraps at 256: i = 37 gives 262, stored as 6.
    for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<unsigned char>(i * 7 + 3);
  }
};

void setBytes(benchmark::State& state, const Frame& f) {
  // Counts a frame's bytes once, though they are both read and written, so all the benchmarks here
  // share one scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.src.size()));
}

void Memcpy(benchmark::State& state) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    std::memcpy(f.dst.data(), f.src.data(), f.src.size());
    benchmark::ClobberMemory();
  }
  setBytes(state, f);
}

// Each combination of the template parameters is a benchmark of its own; processPixels still
// receives them as ordinary arguments.
template <bool swap, bool flip>
void ProcessPixels(benchmark::State& state) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    lumaGrab::processPixels(f.src.data(), f.dst.data(), f.width, f.height, swap, flip);
    benchmark::ClobberMemory();
  }
  setBytes(state, f);
}

template <bool swap, bool flip>
void Libyuv(benchmark::State& state) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int stride = f.width * 3;
  const int height = flip ? -f.height : f.height;
  for (auto _ : state) {
    // The condition is a compile-time constant, so it adds no work to the loop. CopyPlane counts
    // bytes, so its width is the stride, 1920 for 640 pixels.
    if (swap)
      libyuv::RAWToRGB24(f.src.data(), stride, f.dst.data(), stride, f.width, height);
    else
      libyuv::CopyPlane(f.src.data(), stride, f.dst.data(), stride, stride, height);
    benchmark::ClobberMemory();
  }
  setBytes(state, f);
}

// Begins with -> because it is pasted after BENCHMARK(...), which yields a pointer. The two values
// arrive as range(0) and range(1).
#define SIZES ->Args({640, 480})->Args({1920, 1080})

BENCHMARK(Memcpy) SIZES;
// The plain copy has no libyuv partner; Memcpy is its baseline.
BENCHMARK(ProcessPixels<false, false>)->Name("ProcessPixels/copy") SIZES;
BENCHMARK(ProcessPixels<false, true>)->Name("ProcessPixels/flip") SIZES;
BENCHMARK(Libyuv<false, true>)->Name("Libyuv/CopyPlane_flip") SIZES;
BENCHMARK(ProcessPixels<true, false>)->Name("ProcessPixels/swap") SIZES;
BENCHMARK(Libyuv<true, false>)->Name("Libyuv/RAWToRGB24") SIZES;
BENCHMARK(ProcessPixels<true, true>)->Name("ProcessPixels/swap_flip") SIZES;
BENCHMARK(Libyuv<true, true>)->Name("Libyuv/RAWToRGB24_flip") SIZES;

}  // namespace

BENCHMARK_MAIN();
