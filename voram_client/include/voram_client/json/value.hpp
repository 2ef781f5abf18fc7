// The in-memory JSON document that plan readers consume.
//
// Numbers keep their kind (unsigned, signed negative, or float) exactly as they were parsed, and
// objects keep their members in the order in which their keys first appeared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "voram_client/stack.hpp"

namespace voram_client::json {

class Number {
 public:
  enum class Kind : std::uint8_t { U64, I64, F64 };

  constexpr Number() noexcept : kind_(Kind::U64), u_(0) {}
  static constexpr Number from_u64(std::uint64_t v) noexcept { Number n; n.kind_ = Kind::U64; n.u_ = v; return n; }
  // Non-negative values are stored as unsigned, as the parser would.
  static constexpr Number from_i64(std::int64_t v) noexcept {
    Number n;
    if (v < 0) { n.kind_ = Kind::I64; n.i_ = v; } else { n.kind_ = Kind::U64; n.u_ = static_cast<std::uint64_t>(v); }
    return n;
  }
  static constexpr Number from_f64(double v) noexcept { Number n; n.kind_ = Kind::F64; n.f_ = v; return n; }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool is_u64() const noexcept { return kind_ == Kind::U64; }
  constexpr bool is_i64() const noexcept { return kind_ == Kind::I64; }
  constexpr bool is_f64() const noexcept { return kind_ == Kind::F64; }
  constexpr bool is_integer() const noexcept { return kind_ != Kind::F64; }
  constexpr std::uint64_t as_u64() const noexcept { return u_; }
  constexpr std::int64_t as_i64() const noexcept { return i_; }
  constexpr double as_f64() const noexcept { return f_; }
  // The value as the nearest float, whatever its kind.
  constexpr double to_f64() const noexcept {
    return kind_ == Kind::U64 ? static_cast<double>(u_) : kind_ == Kind::I64 ? static_cast<double>(i_) : f_;
  }

  friend bool operator==(const Number& a, const Number& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case Kind::U64: return a.u_ == b.u_;
      case Kind::I64: return a.i_ == b.i_;
      case Kind::F64: return a.f_ == b.f_;
    }
    return false;
  }

 private:
  Kind kind_;
  union {
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
  };
};

class Value;
struct Member;
using Array = std::vector<Value>;

// Object members in their stored order; keys are distinct.
class Object {
 public:
  // Every body that touches the member vector, the special members included, stands below
  // `Member`, where it is complete: `Value`'s inline bodies copy and destroy objects before that.
  Object() noexcept;
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  Member* begin() noexcept;
  Member* end() noexcept;
  const Member* begin() const noexcept;
  const Member* end() const noexcept;
  Member& operator[](std::size_t i) noexcept;
  const Member& operator[](std::size_t i) const noexcept;

  Value* find(std::string_view key) noexcept;
  const Value* find(std::string_view key) const noexcept;
  // Appends a member the caller knows to be new (no check for an existing key).
  void push_back(std::string key, Value value);
  // Stores the value under the key: an existing key keeps its place and takes the new value.
  void insert_or_assign(std::string key, Value value);
  void reserve(std::size_t n);
  std::vector<Member>& members() noexcept { return members_; }
  const std::vector<Member>& members() const noexcept { return members_; }

  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() noexcept = default;
  // Copying and destroying nested arrays and objects is guarded, so a value built in memory to
  // any depth never overflows the stack.
  Value(const Value& other) : v_(other.is_container() ? stack::maybe_grow([&] { return other.v_; }) : other.v_) {}
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    Value old(std::move(*this));
    v_ = std::move(other.v_);
    return *this;
  }
  ~Value() {
    if (has_children() && stack::nearly_exhausted()) stack::maybe_grow([this] { auto content = std::move(v_); });
  }
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  Value(Number n) noexcept : v_(n) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}
  static Value from_u64(std::uint64_t v) noexcept { return Value(Number::from_u64(v)); }
  static Value from_i64(std::int64_t v) noexcept { return Value(Number::from_i64(v)); }
  static Value from_f64(double v) noexcept { return Value(Number::from_f64(v)); }

  Type type() const noexcept { return static_cast<Type>(v_.index()); }
  bool is_null() const noexcept { return type() == Type::Null; }
  bool is_bool() const noexcept { return type() == Type::Bool; }
  bool is_number() const noexcept { return type() == Type::Number; }
  bool is_string() const noexcept { return type() == Type::String; }
  bool is_array() const noexcept { return type() == Type::Array; }
  bool is_object() const noexcept { return type() == Type::Object; }
  bool is_container() const noexcept { return type() == Type::Array || type() == Type::Object; }
  // A non-empty array or object.
  bool has_children() const noexcept;

  bool as_bool() const noexcept { return *std::get_if<bool>(&v_); }
  const Number& as_number() const noexcept { return *std::get_if<Number>(&v_); }
  std::string& as_string() noexcept { return *std::get_if<std::string>(&v_); }
  const std::string& as_string() const noexcept { return *std::get_if<std::string>(&v_); }
  Array& as_array() noexcept { return *std::get_if<Array>(&v_); }
  const Array& as_array() const noexcept { return *std::get_if<Array>(&v_); }
  Object& as_object() noexcept { return *std::get_if<Object>(&v_); }
  const Object& as_object() const noexcept { return *std::get_if<Object>(&v_); }

  // Replace the value in place (used by builders such as the parser).
  std::string& make_string() { return v_.emplace<std::string>(); }
  Array& make_array() { return v_.emplace<Array>(); }
  Object& make_object() { return v_.emplace<Object>(); }
  void set_number(Number n) noexcept { v_.emplace<Number>(n); }
  void set_bool(bool b) noexcept { v_.emplace<bool>(b); }

  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) noexcept { return a.key == b.key && a.value == b.value; }
};

inline Object::Object() noexcept = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
inline Member* Object::begin() noexcept { return members_.data(); }
inline Member* Object::end() noexcept { return members_.data() + members_.size(); }
inline const Member* Object::begin() const noexcept { return members_.data(); }
inline const Member* Object::end() const noexcept { return members_.data() + members_.size(); }
inline Member& Object::operator[](std::size_t i) noexcept { return members_[i]; }
inline const Member& Object::operator[](std::size_t i) const noexcept { return members_[i]; }
inline Value* Object::find(std::string_view key) noexcept {
  for (auto& m : members_) if (m.key == key) return &m.value;
  return nullptr;
}
inline const Value* Object::find(std::string_view key) const noexcept {
  for (auto& m : members_) if (m.key == key) return &m.value;
  return nullptr;
}
inline void Object::push_back(std::string key, Value value) { members_.push_back(Member{std::move(key), std::move(value)}); }
inline void Object::insert_or_assign(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    push_back(std::move(key), std::move(value));
  }
}
inline bool operator==(const Object& a, const Object& b) noexcept { return a.members_ == b.members_; }
inline bool Value::has_children() const noexcept {
  if (const Array* a = std::get_if<Array>(&v_)) return !a->empty();
  if (const Object* o = std::get_if<Object>(&v_)) return !o->empty();
  return false;
}
inline bool operator==(const Value& a, const Value& b) noexcept {
  if (a.is_container()) return stack::maybe_grow([&] { return a.v_ == b.v_; });
  return a.v_ == b.v_;
}

}  // namespace voram_client::json
