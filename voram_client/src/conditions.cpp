#include "voram_client/conditions.hpp"

namespace voram_client {

Condition::Condition(const Condition& other) : Base(detail::guarded_copy(other.base())) {}
Condition::Condition(Condition&& other) noexcept : Base(std::move(other.base())) {}
Condition& Condition::operator=(const Condition& other) {
  if (this != &other) *this = Condition(other);
  return *this;
}
Condition& Condition::operator=(Condition&& other) noexcept {
  detail::guarded_move_assign(*this, std::move(other));
  return *this;
}
Condition::~Condition() { detail::guarded_release(base()); }

}  // namespace voram_client
