// Pixel conversion of a packed RGB24 frame: copy, row flip, red/blue swap,
// or both.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define LG_HAVE_SSSE3_PATH 1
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
// Five pixels per 16-byte shuffle. Each step writes one byte past its five
// pixels; the next step (or the scalar tail) overwrites it, and the loop
// stops while at least six pixels remain so no access leaves the buffers.
// When next is given (the row that will be read after this one), it is
// fetched into the cache alongside: rows read bottom to top defeat the
// processor's own prefetching.
__attribute__((target("ssse3"))) void swapPixelsSSSE3(const unsigned char* src, unsigned char* dst, size_t count,
                                                     const unsigned char* next) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 11 <= count; i += 10) {
    if (next) _mm_prefetch(reinterpret_cast<const char*>(next + 3 * i), _MM_HINT_T0);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i + 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(a, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 15), _mm_shuffle_epi8(b, order));
  }
  for (; i + 6 <= count; i += 5) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(a, order));
  }
  swapPixelsScalar(src + 3 * i, dst + 3 * i, count - i);
}

bool haveSSSE3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Swaps bytes 0 and 2 of each of count pixels.
void swapPixels(const unsigned char* src, unsigned char* dst, size_t count, const unsigned char* next = nullptr) {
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
