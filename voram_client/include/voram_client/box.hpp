// An owned child held in its own allocation, copied deeply. Copying and destroying run through
// stack::maybe_grow, so trees nested to any depth are copied and released without overflowing the
// stack. A moved-from box is empty and may only be destroyed or assigned to.
#pragma once

#include <memory>
#include <utility>

#include "voram_client/stack.hpp"

namespace voram_client {

template <class T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  template <class... Args>
  static Box make(Args&&... args) {
    return Box(std::make_unique<T>(std::forward<Args>(args)...));
  }
  Box(const Box& other) : p_(other.p_ ? stack::maybe_grow([&] { return std::make_unique<T>(*other.p_); }) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) *this = Box(other);
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    Box old(std::move(*this));
    p_ = std::move(other.p_);
    return *this;
  }
  ~Box() {
    if (p_) stack::maybe_grow([this] { p_.reset(); });
  }

  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }
  const T* operator->() const noexcept { return p_.get(); }
  T* get() noexcept { return p_.get(); }
  const T* get() const noexcept { return p_.get(); }
  // Takes the value out, leaving the box empty.
  T take() && { return std::move(*p_); }

 private:
  explicit Box(std::unique_ptr<T> p) noexcept : p_(std::move(p)) {}
  std::unique_ptr<T> p_;
};

}  // namespace voram_client
