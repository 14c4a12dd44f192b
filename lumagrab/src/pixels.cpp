// Pixel conversion of a packed RGB24 frame: copy, row flip, red/blue swap,
// or both.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define LG_HAVE_SSSE3_PATH 1
// 64-bit Windows GCC cannot align 32-byte spill slots on the stack, so the
// 256-bit path stays off there.
#if !defined(_WIN64)
#define LG_HAVE_AVX2_PATH 1
#endif
#endif

namespace {

void swapPixelsScalar(const unsigned char* src, unsigned char* dst, size_t count) {
  for (size_t i = 0; i < count; i++) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    src += 3;
    dst += 3;
  }
}

#ifdef LG_HAVE_SSSE3_PATH
// Rows read bottom to top defeat the processor's own prefetching, so when the
// row to be read after this one is known it is fetched alongside: its first
// lines at once, then the rest a fixed distance ahead of the position being
// converted in this row.
const size_t kPrefetchAhead = 512;

inline void prefetchRowStart(const unsigned char* next, size_t bytes) {
  const size_t end = bytes < kPrefetchAhead ? bytes : kPrefetchAhead;
  for (size_t at = 0; at < end; at += 64) __builtin_prefetch(next + at, 0, 3);
}

inline void prefetchAhead(const unsigned char* next, size_t at, size_t bytes) {
  if (at + kPrefetchAhead < bytes) __builtin_prefetch(next + at + kPrefetchAhead, 0, 3);
}

#define LG_Z -128
// Sixteen pixels (48 bytes) per step: three loads, three stores. A pixel may
// straddle two 16-byte words, so each output word is the OR of shuffles of
// the input words it draws from (index -128 gives a zero byte).
__attribute__((target("ssse3"))) size_t swapBlocksSSSE3(const unsigned char* src, unsigned char* dst, size_t count,
                                                       const unsigned char* next) {
  const __m128i m0a = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, LG_Z);
  const __m128i m0b = _mm_setr_epi8(LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                    LG_Z, 1);
  const __m128i m1a = _mm_setr_epi8(LG_Z, 15, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                    LG_Z, LG_Z);
  const __m128i m1b = _mm_setr_epi8(0, LG_Z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, LG_Z, 15);
  const __m128i m1c = _mm_setr_epi8(LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                    0, LG_Z);
  const __m128i m2b = _mm_setr_epi8(14, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                    LG_Z, LG_Z);
  const __m128i m2c = _mm_setr_epi8(LG_Z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const unsigned char* s = src + 3 * i;
    unsigned char* d = dst + 3 * i;
    if (next) prefetchAhead(next, 3 * i, 3 * count);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, m0a), _mm_shuffle_epi8(b, m0b));
    const __m128i o1 =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m1a), _mm_shuffle_epi8(b, m1b)), _mm_shuffle_epi8(c, m1c));
    const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, m2b), _mm_shuffle_epi8(c, m2c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), o2);
  }
  return i;
}

__attribute__((target("ssse3"))) void swapPixelsSSSE3(const unsigned char* src, unsigned char* dst, size_t count,
                                                     const unsigned char* next) {
  if (next) prefetchRowStart(next, 3 * count);
  const size_t done = swapBlocksSSSE3(src, dst, count, next);
  swapPixelsScalar(src + 3 * done, dst + 3 * done, count - done);
}

bool haveSSSE3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

#ifdef LG_HAVE_AVX2_PATH
// Thirty-two pixels (96 bytes) per step. The six 16-byte words of a step
// follow the same three straddle patterns as above, two per 256-bit
// register; the neighbouring words a lane draws from are brought alongside
// with lane permutes, and zero lanes stand in at the ends of the step.
__attribute__((target("avx2"))) void swapPixelsAVX2(const unsigned char* src, unsigned char* dst, size_t count,
                                                   const unsigned char* next) {
  if (next) prefetchRowStart(next, 3 * count);
  // Each word's own bytes, for words (0,1), (2,3) and (4,5).
  const __m256i own0 = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, LG_Z,  //
                                        0, LG_Z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, LG_Z, 15);
  const __m256i own1 = _mm256_setr_epi8(LG_Z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13,  //
                                        2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, LG_Z);
  const __m256i own2 = _mm256_setr_epi8(0, LG_Z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, LG_Z, 15,  //
                                        LG_Z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
  // Bytes taken from the previous word.
  const __m256i prev0 = _mm256_setr_epi8(LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, LG_Z,  //
                                         LG_Z, 15, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, LG_Z);
  const __m256i prev1 = _mm256_setr_epi8(14, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, LG_Z,  //
                                         LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, LG_Z);
  const __m256i prev2 = _mm256_setr_epi8(LG_Z, 15, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, LG_Z,  //
                                         14, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, LG_Z);
  // Bytes taken from the next word.
  const __m256i next0 = _mm256_setr_epi8(LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, 1,  //
                                         LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, 0, LG_Z);
  const __m256i next1 = _mm256_setr_epi8(LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, LG_Z,  //
                                         LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, 1);
  const __m256i next2 = _mm256_setr_epi8(LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, 0, LG_Z,  //
                                         LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z, LG_Z,
                                         LG_Z, LG_Z, LG_Z);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const unsigned char* s = src + 3 * i;
    unsigned char* d = dst + 3 * i;
    if (next) {
      // 96 bytes per step: three lines every two steps.
      prefetchAhead(next, 3 * i, 3 * count);
      if (i & 32) prefetchAhead(next, 3 * i + 64, 3 * count);
    }
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));       // words 0, 1
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));  // words 2, 3
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64));  // words 4, 5
    const __m256i w01 = _mm256_permute2x128_si256(a, a, 0x08);                     // (zero, 0)
    const __m256i w12 = _mm256_permute2x128_si256(a, b, 0x21);                     // (1, 2)
    const __m256i w34 = _mm256_permute2x128_si256(b, c, 0x21);                     // (3, 4)
    const __m256i w50 = _mm256_permute2x128_si256(c, c, 0x81);                     // (5, zero)
    const __m256i o0 = _mm256_or_si256(_mm256_shuffle_epi8(a, own0),
                                       _mm256_or_si256(_mm256_shuffle_epi8(w01, prev0), _mm256_shuffle_epi8(w12, next0)));
    const __m256i o1 = _mm256_or_si256(_mm256_shuffle_epi8(b, own1),
                                       _mm256_or_si256(_mm256_shuffle_epi8(w12, prev1), _mm256_shuffle_epi8(w34, next1)));
    const __m256i o2 = _mm256_or_si256(_mm256_shuffle_epi8(c, own2),
                                       _mm256_or_si256(_mm256_shuffle_epi8(w34, prev2), _mm256_shuffle_epi8(w50, next2)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), o0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), o1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), o2);
  }
  i += swapBlocksSSSE3(src + 3 * i, dst + 3 * i, count - i, nullptr);
  swapPixelsScalar(src + 3 * i, dst + 3 * i, count - i);
}

bool haveAVX2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif
#undef LG_Z

// Swaps bytes 0 and 2 of each of count pixels. next, when given, is the row
// that will be read after this one.
void swapPixels(const unsigned char* src, unsigned char* dst, size_t count, const unsigned char* next = nullptr) {
#ifdef LG_HAVE_AVX2_PATH
  if (haveAVX2()) {
    swapPixelsAVX2(src, dst, count, next);
    return;
  }
#endif
#ifdef LG_HAVE_SSSE3_PATH
  if (haveSSSE3()) {
    swapPixelsSSSE3(src, dst, count, next);
    return;
  }
#endif
  (void)next;
  swapPixelsScalar(src, dst, count);
}

}  // namespace

void lumaGrab::processPixels(const unsigned char* src, unsigned char* dst, int width, int height, bool swapRedBlue,
                             bool flipVertical) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const size_t row = static_cast<size_t>(width) * 3;
  const size_t total = row * static_cast<size_t>(height);

  if (!swapRedBlue && !flipVertical) {
    std::memcpy(dst, src, total);
  } else if (!swapRedBlue) {
    // memcpy keeps up with rows in reverse order without help.
    for (int y = 0; y < height; y++) std::memcpy(dst + row * y, src + row * (height - 1 - y), row);
  } else if (!flipVertical) {
    // Rows are packed, so the whole frame is one run of pixels.
    swapPixels(src, dst, static_cast<size_t>(width) * static_cast<size_t>(height));
  } else {
    for (int y = 0; y < height; y++) {
      const unsigned char* next = y + 1 < height ? src + row * (height - 2 - y) : nullptr;
      swapPixels(src + row * (height - 1 - y), dst + row * y, static_cast<size_t>(width), next);
    }
  }
}
