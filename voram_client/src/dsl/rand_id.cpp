#include "voram_client/dsl/rand_id.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <random>
#include <system_error>

namespace voram_client::dsl {
namespace {

thread_local ScopedWordSource* scripted = nullptr;

std::mt19937 seeded_generator() {
  std::array<std::uint32_t, 8> seed{};
  if (getentropy(seed.data(), sizeof seed) != 0) {
    throw std::system_error(errno, std::generic_category(), "seeding the name generator");
  }
  std::seed_seq seq(seed.begin(), seed.end());
  return std::mt19937(seq);
}

}  // namespace

ScopedWordSource::ScopedWordSource(std::function<std::uint32_t()> next)
    : next_(std::move(next)), previous_(scripted) {
  scripted = this;
}

ScopedWordSource::~ScopedWordSource() { scripted = previous_; }

std::uint32_t next_word() {
  if (scripted) return scripted->next_();
  // Only a pointer lives in thread-local storage: a module whose thread-local data is read through
  // initial-exec access must fit all of it into the loader's small static reserve, which the
  // generator's 5 kB of state would overflow (the import then fails).
  thread_local std::unique_ptr<std::mt19937> generator;
  if (!generator) generator = std::make_unique<std::mt19937>(seeded_generator());
  return static_cast<std::uint32_t>((*generator)());
}

std::string gen_rand_id(std::string_view prefix) {
  std::string out;
  out.reserve(prefix.size() + 1 + kRandIdLength);
  out.append(prefix);
  out.push_back('@');
  for (std::size_t i = 0; i < kRandIdLength;) {
    const std::uint32_t index = next_word() >> 26;
    if (index >= kRandIdAlphabet.size()) continue;
    out.push_back(kRandIdAlphabet[index]);
    ++i;
  }
  return out;
}

}  // namespace voram_client::dsl
