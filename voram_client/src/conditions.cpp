/*
 * Condition's copy and move constructors forward to the variant base. Copy assignment builds a
 * temporary copy and move-assigns it, and move assignment goes through
 * detail::guarded_move_assign.
 */
#include "voram_client/conditions.hpp"

namespace voram_client {

Condition::Condition(const Condition& other) : Base(other.base()) {}
Condition::Condition(Condition&& other) noexcept : Base(std::move(other.base())) {}
Condition& Condition::operator=(const Condition& other) {
  if (this != &other) *this = Condition(other);
  return *this;
}
Condition& Condition::operator=(Condition&& other) noexcept {
  detail::guarded_move_assign(*this, std::move(other));
  return *this;
}
Condition::~Condition() = default;

}  // namespace voram_client
