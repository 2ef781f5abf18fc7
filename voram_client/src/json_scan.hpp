// Finding the bytes of a text that JSON treats specially, shared by the reader and the writer.
// Sixteen bytes at a time with SSE2 where the processor has it, else eight at a time in a
// 64-bit word, else one by one.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace voram_client::json::scan {

// Bytes that end a run of plain string content: the quote, the backslash, control characters.
// They are exactly the bytes the writer escapes.
constexpr std::array<bool, 256> make_string_stops() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
inline constexpr std::array<bool, 256> kStringStop = make_string_stops();

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The top bit of each byte of `v` that is zero; the lowest one marks the first zero byte exactly.
inline std::uint64_t zero_bytes(std::uint64_t v) noexcept { return (v - kOnes) & ~v & kHighBits; }

// The index of the first byte from `k` on that ends a run of plain string content (`n` when there
// is none); `high` is non-zero when any byte looked at is not ASCII.
inline std::size_t find_string_stop(const char* p, std::size_t k, std::size_t n, std::uint64_t& high) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (n - k >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    high |= static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return k + static_cast<std::size_t>(std::countr_zero(mask));
    k += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (n - k >= 8) {
      const std::uint64_t w = load8(p + k);
      high |= w & kHighBits;
      const std::uint64_t stops =
          zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighBits);
      if (stops != 0) return k + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
      k += 8;
    }
  }
  for (; k < n; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    if (kStringStop[c]) return k;
    high |= c & 0x80;
  }
  return n;
}

// The index of the first byte from `k` on that is not a space (`n` when there is none).
inline std::size_t skip_spaces(const char* p, std::size_t k, std::size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  while (n - k >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space))) & 0xFFFF;
    if (other != 0) return k + static_cast<std::size_t>(std::countr_zero(other));
    k += 16;
  }
#endif
  while (n - k >= 8 && load8(p + k) == kOnes * ' ') k += 8;
  while (k < n && p[k] == ' ') ++k;
  return k;
}

}  // namespace voram_client::json::scan
