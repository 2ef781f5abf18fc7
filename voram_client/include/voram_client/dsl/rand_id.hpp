// Generated names of plan nodes, tables and columns.
//
// A generated name is a readable prefix, "@" and seven characters drawn from A-Z, a-z and 0-9.
// Each character comes from one 32-bit word of the calling thread's random generator: its top six
// bits index the 62-character alphabet, and a word whose top bits are 62 or 63 is drawn again, so
// every character is equally likely. Nothing checks a name against earlier ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace voram_client::dsl {

inline constexpr std::string_view kRandIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kRandIdLength = 7;

// The prefix, "@" and seven generated characters. The thread's generator is created and seeded
// from the operating system's entropy source on the thread's first draw; if that source fails,
// std::system_error is thrown.
std::string gen_rand_id(std::string_view prefix);

// Test seam: while an object of this class lives, the words of the calling thread come from
// `next` instead of the thread's generator; the previous source comes back when it ends. Other
// threads are not affected. Production code never makes one.
class ScopedWordSource {
 public:
  explicit ScopedWordSource(std::function<std::uint32_t()> next);
  ~ScopedWordSource();
  ScopedWordSource(const ScopedWordSource&) = delete;
  ScopedWordSource& operator=(const ScopedWordSource&) = delete;

 private:
  std::function<std::uint32_t()> next_;
  ScopedWordSource* previous_;
  friend std::uint32_t next_word();
};

// One word from the calling thread's source.
std::uint32_t next_word();

}  // namespace voram_client::dsl
