// Parts of plan values shared by reference count and copied on write.
//
// Plan values are copied far more often than they are changed: every Python operator copies its
// operands, a rule chain copies its rules at every step, a pipeline copy holds all its
// expressions. `SharedBox<T>` (one owned child) and `SharedList<T>` (an ordered list) keep their
// content in one allocation that every copy shares: copying takes one more share of an atomic
// count and copies nothing else. The first change made through a holder that is not the only one
// copies the content first, one level deep (the content's own shared parts are shared again),
// and goes on with its own allocation. So a copy behaves exactly like a deep copy: changing one
// never changes the other.
//
// - Reading through a const holder never copies. Any access through a non-const holder
//   (`*`, `->`, `get()`, `begin()`, `[]`, the list's mutators) first makes the holder the only
//   one. A reference obtained that way may be written to while the holder is not copied;
//   a copy taken afterwards shares what is written through it, so write before copying.
// - Threads: the count is atomic and shared content is never written, so holders of the same
//   content may be read, copied and released on different threads at once. One holder is one
//   object: it is not changed and read on two threads at once, as for any value.
// - Releasing the last share of a deeply nested value releases level after level; each level
//   runs through `stack::maybe_grow`, so any depth is released without overflowing the stack.
//   Copies never recurse.
// - A moved-from holder is empty: a `SharedBox` may then only be destroyed or assigned to, a
//   `SharedList` is the empty list.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "voram_client/stack.hpp"

namespace voram_client {

namespace detail {

struct SharedCount {
  std::atomic<std::size_t> refs{1};
};

template <class T>
struct SharedNode final : SharedCount {
  template <class... Args>
  explicit SharedNode(std::in_place_t, Args&&... args) : value(std::forward<Args>(args)...) {}
  T value;
};

inline void add_share(SharedCount* c) noexcept { c->refs.fetch_add(1, std::memory_order_relaxed); }

inline bool is_only_share(const SharedCount* c) noexcept {
  // Acquire: whatever the holders that let go of it did with the content happened before.
  return c->refs.load(std::memory_order_acquire) == 1;
}

// Gives back one share; true when it was the last, so the content is the caller's to release.
inline bool drop_share(SharedCount* c) noexcept {
  // The only holder needs no read-modify-write: no other holder is left to change the count.
  if (is_only_share(c)) return true;
  return c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

template <class Content>
void release(SharedCount* c) noexcept {
  if (drop_share(c)) stack::maybe_grow([c] { delete static_cast<SharedNode<Content>*>(c); });
}

// One share of a content, or none: what SharedBox and SharedList have in common.
template <class Content>
class Share {
 public:
  Share() noexcept = default;
  template <class... Args>
  explicit Share(std::in_place_t, Args&&... args)
      : c_(new SharedNode<Content>(std::in_place, std::forward<Args>(args)...)) {}
  Share(const Share& other) noexcept : c_(other.c_) {
    if (c_) add_share(c_);
  }
  Share(Share&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}
  Share& operator=(const Share& other) noexcept {
    Share copy(other);
    std::swap(c_, copy.c_);
    return *this;
  }
  Share& operator=(Share&& other) noexcept {
    // The old content is released last: `other` may be part of it.
    Share old(std::move(*this));
    c_ = std::exchange(other.c_, nullptr);
    return *this;
  }
  ~Share() {
    if (c_) release<Content>(c_);
  }

  bool held() const noexcept { return c_ != nullptr; }
  bool only() const noexcept { return is_only_share(c_); }
  bool same(const Share& other) const noexcept { return c_ == other.c_; }
  const Content& content() const noexcept { return static_cast<const SharedNode<Content>*>(c_)->value; }
  // The content of the holder's own allocation: a fresh copy (one level) when it was shared.
  Content& own() {
    if (!only()) {
      Share fresh(std::in_place, content());
      std::swap(c_, fresh.c_);
    }
    return static_cast<SharedNode<Content>*>(c_)->value;
  }

 private:
  SharedCount* c_ = nullptr;
};

}  // namespace detail

// One owned child in a shared allocation.
template <class T>
class SharedBox {
 public:
  SharedBox(T value) : share_(std::in_place, std::move(value)) {}

  const T& operator*() const noexcept { return share_.content(); }
  const T* operator->() const noexcept { return &share_.content(); }
  const T* get() const noexcept { return share_.held() ? &share_.content() : nullptr; }
  // Changeable access: the holder becomes the only one first.
  T& operator*() { return share_.own(); }
  T* operator->() { return &share_.own(); }
  T* get() { return share_.held() ? &share_.own() : nullptr; }

  // Takes the value out, leaving the box empty: moved when this was the only share, else copied.
  T take() && {
    detail::Share<T> held(std::move(share_));
    if (held.only()) return std::move(held.own());
    return held.content();
  }

  // True when both hold the very same allocation. For tests and diagnostics.
  bool shares_with(const SharedBox& other) const noexcept { return share_.same(other.share_); }

 private:
  detail::Share<T> share_;
};

// An ordered list in a shared allocation, with the reading interface of `std::vector` and the
// few changes that plans make to lists (appending, reserving, rewriting elements in place). The
// empty list holds no allocation.
template <class T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  SharedList() noexcept = default;
  SharedList(std::vector<T> items) {
    if (!items.empty()) share_ = Share(std::in_place, std::move(items));
  }
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  size_type size() const noexcept { return share_.held() ? share_.content().size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T* begin() const noexcept { return share_.held() ? share_.content().data() : nullptr; }
  const T* end() const noexcept { return begin() + size(); }
  const T& operator[](size_type i) const noexcept { return share_.content()[i]; }
  const T& front() const noexcept { return share_.content().front(); }
  const T& back() const noexcept { return share_.content().back(); }
  // The elements as a vector (a copy of each: shares of their own parts).
  std::vector<T> to_vector() const { return share_.held() ? share_.content() : std::vector<T>(); }

  // Changeable access: the holder becomes the only one first.
  T* begin() { return share_.held() ? share_.own().data() : nullptr; }
  T* end() { return begin() + size(); }
  T& operator[](size_type i) { return share_.own()[i]; }
  T& front() { return share_.own().front(); }
  T& back() { return share_.own().back(); }
  void reserve(size_type n) { vector().reserve(n); }
  void push_back(const T& value) { vector().push_back(value); }
  void push_back(T&& value) { vector().push_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return vector().emplace_back(std::forward<Args>(args)...);
  }

  // True when both hold the very same allocation. For tests and diagnostics.
  bool shares_with(const SharedList& other) const noexcept { return share_.same(other.share_); }

 private:
  using Share = detail::Share<std::vector<T>>;
  // The holder's own vector, made when the list is still without an allocation.
  std::vector<T>& vector() {
    if (!share_.held()) share_ = Share(std::in_place);
    return share_.own();
  }

  Share share_;
};

}  // namespace voram_client
