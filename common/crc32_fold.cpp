#include "common/crc32_fold.h"

#include <immintrin.h>
#include <zlib.h>

namespace {

// Stretches shorter than this go to zlib: the set-up and the final
// reduction would cost more than they save.
constexpr size_t kFoldMinimum = 256;

// Folding constants of the bit-reflected gzip polynomial: x^(n) mod P for
// the fold distances (four lanes of 512 bits, then one lane of 128 bits),
// the last 64-to-32-bit fold, and the Barrett reduction's P and
// floor(x^64 / P), each as a 33-bit reflected value.
constexpr long long kFold512Low = 0x154442bd4LL;
constexpr long long kFold512High = 0x1c6e41596LL;
constexpr long long kFold128Low = 0x1751997d0LL;
constexpr long long kFold128High = 0x0ccaa009eLL;
constexpr long long kFold64 = 0x163cd6124LL;
constexpr long long kPolynomial = 0x1db710641LL;
constexpr long long kBarrett = 0x1f7011641LL;

// Folds lane into the next 128 bits: the lane times x^n, split over its two
// halves, added to next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The crc register (not inverted) after length bytes, a multiple of 16 and
// at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_register(uint32_t state, const unsigned char *data,
                                                                 size_t length) {
  const auto *block = reinterpret_cast<const __m128i *>(data);
  __m128i x0 = _mm_xor_si128(_mm_loadu_si128(block), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = _mm_loadu_si128(block + 1);
  __m128i x2 = _mm_loadu_si128(block + 2);
  __m128i x3 = _mm_loadu_si128(block + 3);
  block += 4;
  length -= 64;
  const __m128i by512 = _mm_set_epi64x(kFold512High, kFold512Low);
  for (; length >= 64; length -= 64, block += 4) {
    x0 = fold(x0, by512, _mm_loadu_si128(block));
    x1 = fold(x1, by512, _mm_loadu_si128(block + 1));
    x2 = fold(x2, by512, _mm_loadu_si128(block + 2));
    x3 = fold(x3, by512, _mm_loadu_si128(block + 3));
  }
  const __m128i by128 = _mm_set_epi64x(kFold128High, kFold128Low);
  __m128i x = fold(x0, by128, x1);
  x = fold(x, by128, x2);
  x = fold(x, by128, x3);
  for (; length >= 16; length -= 16, block++) x = fold(x, by128, _mm_loadu_si128(block));

  // 128 bits to 64: the low half times x^64 added to the high half (which
  // also appends the 32 zero bits of the crc's definition).
  x = _mm_xor_si128(_mm_clmulepi64_si128(by128, x, 0x01), _mm_srli_si128(x, 8));
  // 64 bits to 32 more: the low 32 bits times their fold constant.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_set_epi64x(0, kFold64), 0x00),
                    _mm_srli_si128(x, 4));
  // Barrett reduction of the remaining 64 bits to the 32-bit register.
  const __m128i reduction = _mm_set_epi64x(kBarrett, kPolynomial);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), reduction, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), reduction, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x), 1));
}

bool processor_folds() {
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return folds;
}

}  // namespace

uint32_t crc32_fold(uint32_t crc, const unsigned char *data, size_t length) {
  if (length >= kFoldMinimum && processor_folds()) {
    // zlib's value is the register inverted before and after the bytes.
    const size_t folded = length & ~static_cast<size_t>(15);
    crc = ~fold_register(~crc, data, folded);
    data += folded;
    length -= folded;
  }
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
}
