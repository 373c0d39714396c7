#ifndef QVREG_TOOLSINI_ASCII_SCAN_H_
#define QVREG_TOOLSINI_ASCII_SCAN_H_

// The byte loops that a pass over a large file spends its time in, sixteen bytes at a time
// where the processor has SSE2 (every x86-64 one), eight at a time elsewhere, and the classes of
// the bytes below 0x80 that the store's ASCII fast paths notice. Pure functions.
// QVREG_PORTABLE_SCANS builds the portable loops everywhere, so that tests cover them too.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QVREG_PORTABLE_SCANS)
#include <emmintrin.h>
#define QVREG_SSE2_SCANS 1
#endif

namespace toolsini {
namespace ascii_scan {

namespace detail {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The lowest bit set is at the first zero byte (the ones above it may be false).
constexpr uint64_t Zeros(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// The first byte at or after `at` that is above 0x7F or one of `targets`.
template <unsigned char... targets>
size_t Find(const unsigned char* bytes, size_t at, size_t size) {
#if defined(QVREG_SSE2_SCANS)
  while (at + 16 <= size) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    __m128i hits = block;  // a byte above 0x7F has its top bit set already
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(targets))))),
     ...);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    at += 16;
  }
#endif
  while (at + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    const uint64_t found = (word & kHighs) | (Zeros(word ^ (kOnes * targets)) | ...);
    if (found != 0) {
      // Little-endian: the lowest byte is the first, and the lowest bit set is a true one.
      if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        return at + static_cast<size_t>(__builtin_ctzll(found)) / 8;
      }
      break;
    }
    at += 8;
  }
  while (at < size && bytes[at] < 0x80 && ((bytes[at] != targets) && ...)) ++at;
  return at;
}

}  // namespace detail

// A byte at or above this is no character of its own in every encoding, so the byte-wise scans
// leave it to the decoder.
inline constexpr unsigned char kHigh = 0x80;

// What a line scan must notice about each byte below 0x80; 0 for a character that needs none.
inline constexpr unsigned char kBlankClass = 1, kBreakClass = 2, kEqualsClass = 4, kCloseClass = 8;
struct ByteClasses {
  unsigned char of[128] = {};
  constexpr ByteClasses() {
    // The reader's blanks: 0x09 to 0x0D, 0x1A (end of file) and the space.
    for (int b = 0x09; b <= 0x0D; ++b) of[b] = kBlankClass;
    of[0x1A] = of[0x20] = kBlankClass;
    of[0x0D] = of[0x0A] = kBreakClass;
    of[0x3D] = kEqualsClass;  // '='
    of[0x5D] = kCloseClass;   // ']'
  }
  unsigned char operator[](unsigned char b) const { return of[b]; }
};
inline constexpr ByteClasses kByteClass;

// Where the line after the line ending at `at` starts: one CRLF, CR or LF ends a line.
inline size_t LineAfter(const unsigned char* bytes, size_t at, size_t size) {
  if (at == size) return at;
  return bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n' ? at + 2 : at + 1;
}

// The first byte at or after `at` that ends a line or is above 0x7F.
inline size_t RunEnd(const unsigned char* bytes, size_t at, size_t size) {
  return detail::Find<'\n', '\r'>(bytes, at, size);
}

// The same, stopping also at '=' and at a NUL: where a key's name can end.
inline size_t NameEnd(const unsigned char* bytes, size_t at, size_t size) {
  return detail::Find<'\n', '\r', '=', '\0'>(bytes, at, size);
}

// Bytes below 0x80 as the UTF-16 units they are.
inline void Widen(const unsigned char* from, size_t count, char16_t* to) {
  size_t i = 0;
#if defined(QVREG_SSE2_SCANS)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(block, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(block, zero));
  }
  if (i + 8 <= count) {
    const __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(half, zero));
    i += 8;
  }
#endif
  for (; i < count; ++i) to[i] = from[i];
}

// The first place at or after `at` and at most `last` where `units` holds `unit`, or `last` + 1.
inline size_t FindUnit(const char16_t* units, size_t at, size_t last, char16_t unit) {
#if defined(QVREG_SSE2_SCANS)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
  for (; at + 8 <= last + 1; at += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted)));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask)) / 2;
  }
#endif
  while (at <= last && units[at] != unit) ++at;
  return at;
}

}  // namespace ascii_scan
}  // namespace toolsini

#endif  // QVREG_TOOLSINI_ASCII_SCAN_H_
