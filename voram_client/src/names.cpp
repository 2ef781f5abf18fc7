/*
 * Builds reference-counted shared text: one heap block holds the share count, the length and the
 * bytes, and releasing the last share destroys and frees it.
 */
#include "voram_client/names.hpp"

#include <cstring>
#include <new>

namespace voram_client {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  void* mem = ::operator new(sizeof(Rep) + text.size());
  rep_ = new (mem) Rep{{1}, text.size()};
  std::memcpy(rep_->data(), text.data(), text.size());
}

void SharedText::release_share() noexcept {
  if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->~Rep();
    ::operator delete(rep_);
  }
  rep_ = nullptr;
}

}  // namespace voram_client
