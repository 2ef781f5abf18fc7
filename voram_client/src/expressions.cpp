/*
 * Copy and move operations of Expression, each forwarding to its Base. Copy assignment builds a
 * temporary copy and then move-assigns it, skipping self-assignment.
 */
#include "voram_client/expressions.hpp"

namespace voram_client {

Expression::Expression(const Expression& other) : Base(other.base()) {}
Expression::Expression(Expression&& other) noexcept : Base(std::move(other.base())) {}
Expression& Expression::operator=(const Expression& other) {
  if (this != &other) *this = Expression(other);
  return *this;
}
Expression& Expression::operator=(Expression&& other) noexcept {
  detail::guarded_move_assign(*this, std::move(other));
  return *this;
}
Expression::~Expression() = default;

}  // namespace voram_client
