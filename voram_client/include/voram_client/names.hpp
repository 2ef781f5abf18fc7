// Names of a plan: immutable texts shared by reference count.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace voram_client {

// An immutable UTF-8 text shared by an atomic reference count. Copying takes one more share;
// the bytes are never copied after construction. The empty text needs no allocation.
class SharedText {
 public:
  SharedText() noexcept = default;
  explicit SharedText(std::string_view text);
  SharedText(const SharedText& other) noexcept : rep_(other.rep_) { retain(); }
  SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    if (rep_ != other.rep_) {
      other.retain();
      release();
      rep_ = other.rep_;
    }
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      release();
      rep_ = std::exchange(other.rep_, nullptr);
    }
    return *this;
  }
  ~SharedText() { release(); }

  std::string_view view() const noexcept {
    return rep_ ? std::string_view(rep_->data(), rep_->size) : std::string_view("", 0);
  }
  const char* data() const noexcept { return rep_ ? rep_->data() : ""; }
  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  // True when both hold the very same shared text (not merely equal bytes).
  bool shares_with(const SharedText& other) const noexcept { return rep_ == other.rep_; }
  // Number of shares of the text; 0 for the unallocated empty text. For tests and diagnostics.
  std::size_t use_count() const noexcept {
    return rep_ ? rep_->refs.load(std::memory_order_relaxed) : 0;
  }

 private:
  struct Rep {
    std::atomic<std::size_t> refs;
    std::size_t size;
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
  };
  void retain() const noexcept {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (rep_) release_share();
  }
  void release_share() noexcept;

  Rep* rep_ = nullptr;
};

namespace detail {

// One implementation shared by the four name types; Tag keeps them distinct types.
template <class Tag>
class Name {
 public:
  Name() = default;
  explicit Name(std::string_view text) : text_(text) {}
  explicit Name(const std::string& text) : text_(text) {}
  explicit Name(const char* text) : text_(std::string_view(text)) {}
  explicit Name(SharedText text) noexcept : text_(std::move(text)) {}

  std::string_view view() const noexcept { return text_.view(); }
  std::string to_string() const { return std::string(text_.view()); }
  const SharedText& text() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const Name& a, const Name& b) noexcept { return a.view() == b.view(); }
  // Byte-wise order: a prefix sorts first, upper case before lower case.
  friend std::strong_ordering operator<=>(const Name& a, const Name& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }

 private:
  SharedText text_;
};

}  // namespace detail

struct NodeNameTag;
struct ColumnNameTag;
struct DataViewNameTag;
struct BranchIdTag;

using NodeName = detail::Name<NodeNameTag>;
using DataViewName = detail::Name<DataViewNameTag>;
using BranchId = detail::Name<BranchIdTag>;

class ColumnName : public detail::Name<ColumnNameTag> {
 public:
  using detail::Name<ColumnNameTag>::Name;
  ColumnName() = default;
  // Shares the node name's text; nothing is copied.
  static ColumnName from_node_name(const NodeName& node) { return ColumnName(node.text()); }
};

// A reference to one column of one node.
struct ValueNodeRef {
  NodeName node;
  ColumnName column;

  ValueNodeRef() = default;
  ValueNodeRef(NodeName n, ColumnName c) : node(std::move(n)), column(std::move(c)) {}
  // Node and column both named by one text, as a source column node and its one column are.
  explicit ValueNodeRef(std::string_view text) : node(text), column(text) {}

  friend bool operator==(const ValueNodeRef&, const ValueNodeRef&) = default;
};

}  // namespace voram_client

template <class Tag>
struct std::hash<voram_client::detail::Name<Tag>> {
  std::size_t operator()(const voram_client::detail::Name<Tag>& n) const noexcept {
    return std::hash<std::string_view>{}(n.view());
  }
};
template <>
struct std::hash<voram_client::ColumnName> {
  std::size_t operator()(const voram_client::ColumnName& n) const noexcept {
    return std::hash<std::string_view>{}(n.view());
  }
};
template <>
struct std::hash<voram_client::ValueNodeRef> {
  std::size_t operator()(const voram_client::ValueNodeRef& r) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(r.node.view());
    return h ^ (std::hash<std::string_view>{}(r.column.view()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
