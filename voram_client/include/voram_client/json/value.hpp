// The in-memory JSON document that plan readers consume.
//
// Numbers keep their kind (unsigned, signed negative, or float) exactly as they were parsed, and
// objects keep their members in the order in which their keys first appeared.
//
// Layout. Every value is one 16-byte cell: a head (type, number kind, ownership flags, a 32-bit
// size) and one word: a scalar, a text of up to eight bytes, or a pointer to a text, to elements
// or to members. A value either stands on its own (scalars, short texts, and texts and containers
// it owns on the heap, whose elements all stand on their own too) or is resident in a parsed
// document: `parse` puts a whole document's texts and containers into one arena that the value it
// returns owns, so that reading and releasing a document takes a handful of allocations whatever
// its size.
//
// Callers see plain value semantics. Copying a value copies it deeply. Moving a value that stands
// on its own takes it over; moving a value out of a parsed document copies it, because its
// storage belongs to the document: no value ever refers into a document that may be gone. A
// parsed document may be changed in place like any other value.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

#include "voram_client/stack.hpp"

namespace voram_client::json {

class Value;
class Object;
struct Member;

namespace detail {

struct Doc;

// Cell types, in the order of Value::Type.
enum : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// Ownership flags of a cell. A text or container with none of them is resident in a document.
inline constexpr std::uint8_t kOwned = 1;   // owns its heap text or block
inline constexpr std::uint8_t kInline = 2;  // a text held in the cell itself
inline constexpr std::uint8_t kDoc = 4;     // a parsed document's top: owns the document
inline constexpr std::size_t kInlineChars = 8;
// A size that does not fit 32 bits is kept in the eight bytes before the data.
inline constexpr std::uint32_t kBigSize = 0xFFFFFFFF;

struct Cell {
  std::uint8_t type = kNull;
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  std::uint8_t spare = 0;
  std::uint32_t size = 0;
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double f;
    char chars[kInlineChars];
    const char* text;
    Value* elems;
    Member* members;
    Doc* doc;
  };
};
static_assert(sizeof(Cell) == 16);

inline std::size_t data_size(const Cell& c) noexcept {
  if (c.size != kBigSize) return c.size;
  std::uint64_t n;
  std::memcpy(&n, c.text - sizeof n, sizeof n);
  return static_cast<std::size_t>(n);
}
// A text or container whose storage belongs to a parsed document.
inline bool resident(const Cell& c) noexcept { return c.type >= kString && (c.flags & (kOwned | kInline | kDoc)) == 0; }
// Releases what an owned or document cell holds and leaves the cell as it was.
void release_owned(Cell& c) noexcept;
inline void release(Cell& c) noexcept {
  if (c.flags & (kOwned | kDoc)) release_owned(c);
}
// `dst` becomes a value standing on its own, equal to `src`.
void copy_held(Cell& dst, const Cell& src);
inline void copy_into(Cell& dst, const Cell& src) {
  if (src.type < kString || (src.flags & kInline)) {
    dst = src;
  } else {
    copy_held(dst, src);
  }
}
// How many times a cell may have come to own something by assignment, process-wide. A document
// made when the count stood where it stands now has nothing owned in its cells to release.
std::uint64_t owned_writes() noexcept;
void count_owned_write() noexcept;
// `target` takes the value of `taken`, which stands on its own; `taken` is left null.
inline void replace(Cell& target, Cell& taken) noexcept {
  release(target);
  target = taken;
  taken = Cell{};
  if (target.flags & (kOwned | kDoc)) count_owned_write();
}
// Takes `src` over when it stands on its own (leaving null behind), else copies it.
inline void move_into(Cell& dst, Cell& src) {
  if (resident(src)) {
    copy_into(dst, src);
  } else {
    dst = src;
    src = Cell{};
  }
}
// The top value of a document.
Value& doc_content(Doc* d) noexcept;
bool equal(const Cell& a, const Cell& b) noexcept;

// What a text, an array and an object share: one cell, which stands on its own or lies in a
// document, copied deeply and moved as described at the top.
class Handle {
 public:
  Handle(const Handle& other) { copy_into(c_, other.c_); }
  Handle(Handle&& other) { move_into(c_, other.c_); }
  Handle& operator=(const Handle& other) {
    if (this != &other) *this = Handle(other);
    return *this;
  }
  Handle& operator=(Handle&& other) {
    // Taken first: `other` may lie inside this value.
    Handle taken(std::move(other));
    replace(c_, taken.c_);
    return *this;
  }
  ~Handle() { release(c_); }

 protected:
  Handle(std::uint8_t type, std::uint8_t flags) noexcept {
    c_.type = type;
    c_.flags = flags;
  }
  Handle() noexcept = default;
  friend class json::Value;
  friend class json::Object;
  Cell c_;
};

}  // namespace detail

class Number {
 public:
  enum class Kind : std::uint8_t { U64, I64, F64 };

  constexpr Number() noexcept { c_.type = detail::kNumber; }
  static constexpr Number from_u64(std::uint64_t v) noexcept {
    Number n;
    n.c_.u = v;
    return n;
  }
  // Non-negative values are stored as unsigned, as the parser would.
  static constexpr Number from_i64(std::int64_t v) noexcept {
    Number n;
    if (v < 0) {
      n.c_.kind = static_cast<std::uint8_t>(Kind::I64);
      n.c_.i = v;
    } else {
      n.c_.u = static_cast<std::uint64_t>(v);
    }
    return n;
  }
  static constexpr Number from_f64(double v) noexcept {
    Number n;
    n.c_.kind = static_cast<std::uint8_t>(Kind::F64);
    n.c_.f = v;
    return n;
  }

  constexpr Kind kind() const noexcept { return static_cast<Kind>(c_.kind); }
  constexpr bool is_u64() const noexcept { return kind() == Kind::U64; }
  constexpr bool is_i64() const noexcept { return kind() == Kind::I64; }
  constexpr bool is_f64() const noexcept { return kind() == Kind::F64; }
  constexpr bool is_integer() const noexcept { return kind() != Kind::F64; }
  constexpr std::uint64_t as_u64() const noexcept { return c_.u; }
  constexpr std::int64_t as_i64() const noexcept { return c_.i; }
  constexpr double as_f64() const noexcept { return c_.f; }
  // The value as the nearest float, whatever its kind.
  constexpr double to_f64() const noexcept {
    return is_u64() ? static_cast<double>(c_.u) : is_i64() ? static_cast<double>(c_.i) : c_.f;
  }

  friend constexpr bool operator==(const Number& a, const Number& b) noexcept {
    if (a.kind() != b.kind()) return false;
    return a.is_f64() ? a.c_.f == b.c_.f : a.c_.u == b.c_.u;
  }

 private:
  friend class Value;
  detail::Cell c_;
};

// A JSON text: a read-only run of UTF-8 bytes, converted to std::string_view or std::string where
// one is wanted. Short texts are held in place, longer ones on the heap or in their document.
class String : public detail::Handle {
 public:
  String() noexcept : Handle(detail::kString, detail::kInline) {}
  explicit String(std::string_view s) { assign(s); }
  explicit String(const char* s) : String(std::string_view(s)) {}
  explicit String(const std::string& s) : String(std::string_view(s)) {}
  String& operator=(std::string_view s) { return *this = String(s); }
  String& operator=(const char* s) { return *this = String(s); }
  String& operator=(const std::string& s) { return *this = String(s); }

  const char* data() const noexcept { return c_.flags & detail::kInline ? c_.chars : c_.text; }
  std::size_t size() const noexcept { return detail::data_size(c_); }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return c_.size == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  std::string_view view() const noexcept { return std::string_view(data(), size()); }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }

  friend bool operator==(const String& a, const String& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const String& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const String& a, const String& b) noexcept { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const String& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::ostream& operator<<(std::ostream& os, const String& s);
  // Joined with other text as a std::string would be.
  friend std::string operator+(std::string_view a, const String& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const String& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const char* a, const String& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const String& a, const char* b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const std::string& a, const String& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const String& a, const std::string& b) { return std::string(a.view()).append(b); }

 private:
  friend class Value;
  // A null cell, for the storage of a Value.
  struct Raw {};
  explicit String(Raw) noexcept {}
  void assign(std::string_view s);
};

// The elements of an array, in order.
class Array : public detail::Handle {
 public:
  Array() noexcept : Handle(detail::kArray, detail::kOwned) {}
  Array(std::initializer_list<Value> items);

  std::size_t size() const noexcept { return detail::data_size(c_); }
  bool empty() const noexcept { return c_.size == 0; }
  Value* data() noexcept { return c_.elems; }
  const Value* data() const noexcept { return c_.elems; }
  Value* begin() noexcept { return c_.elems; }
  Value* end() noexcept;
  const Value* begin() const noexcept { return c_.elems; }
  const Value* end() const noexcept;
  Value& operator[](std::size_t i) noexcept;
  const Value& operator[](std::size_t i) const noexcept;
  Value& front() noexcept { return *c_.elems; }
  Value& back() noexcept;
  const Value& back() const noexcept;

  void push_back(Value value);
  void reserve(std::size_t n);

  friend bool operator==(const Array& a, const Array& b) noexcept { return detail::equal(a.c_, b.c_); }
};

// Object members in their stored order; keys are distinct.
class Object : public detail::Handle {
 public:
  Object() noexcept : Handle(detail::kObject, detail::kOwned) {}

  std::size_t size() const noexcept { return detail::data_size(c_); }
  bool empty() const noexcept { return c_.size == 0; }
  Member* begin() noexcept { return c_.members; }
  Member* end() noexcept;
  const Member* begin() const noexcept { return c_.members; }
  const Member* end() const noexcept;
  Member& operator[](std::size_t i) noexcept;
  const Member& operator[](std::size_t i) const noexcept;

  Value* find(std::string_view key) noexcept;
  const Value* find(std::string_view key) const noexcept;
  // Appends a member the caller knows to be new (no check for an existing key).
  void push_back(std::string_view key, Value value);
  // Stores the value under the key: an existing key keeps its place and takes the new value.
  void insert_or_assign(std::string_view key, Value value);
  void reserve(std::size_t n);
  // Removes the member at `at`; the members after it keep their order.
  void erase(const Member* at) noexcept;
  // Orders the members by key, byte by byte.
  void sort_by_key() noexcept;

  friend bool operator==(const Object& a, const Object& b) noexcept { return detail::equal(a.c_, b.c_); }
};

class Value {
 public:
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() noexcept : str_(String::Raw{}) {}
  Value(const Value& other) : str_(String::Raw{}) { detail::copy_into(cell(), other.cell()); }
  Value(Value&& other) : str_(String::Raw{}) { detail::move_into(cell(), other.cell()); }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) {
    // Taken first: `other` may lie inside this value.
    Value taken(std::move(other));
    detail::replace(cell(), taken.cell());
    return *this;
  }
  ~Value() { detail::release(cell()); }

  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : Value() {
    cell().type = detail::kBool;
    cell().u = b;
  }
  Value(Number n) noexcept : Value() { cell() = n.c_; }
  Value(String s) noexcept : Value() { take(s.c_); }
  Value(std::string_view s) : Value(String(s)) {}
  Value(const std::string& s) : Value(String(s)) {}
  Value(const char* s) : Value(String(s)) {}
  Value(Array a) noexcept : Value() { take(a.c_); }
  Value(Object o) noexcept : Value() { take(o.c_); }
  static Value from_u64(std::uint64_t v) noexcept { return Value(Number::from_u64(v)); }
  static Value from_i64(std::int64_t v) noexcept { return Value(Number::from_i64(v)); }
  static Value from_f64(double v) noexcept { return Value(Number::from_f64(v)); }

  Type type() const noexcept { return static_cast<Type>(cell().type); }
  bool is_null() const noexcept { return cell().type == detail::kNull; }
  bool is_bool() const noexcept { return cell().type == detail::kBool; }
  bool is_number() const noexcept { return cell().type == detail::kNumber; }
  bool is_string() const noexcept { return cell().type == detail::kString; }
  bool is_array() const noexcept { return cell().type == detail::kArray; }
  bool is_object() const noexcept { return cell().type == detail::kObject; }
  bool is_container() const noexcept { return cell().type >= detail::kArray; }
  // A non-empty array or object.
  bool has_children() const noexcept { return is_container() && content().cell().size != 0; }

  bool as_bool() const noexcept { return cell().u != 0; }
  const Number& as_number() const noexcept { return num_; }
  String& as_string() noexcept { return str_; }
  const String& as_string() const noexcept { return str_; }
  Array& as_array() noexcept { return content().arr_; }
  const Array& as_array() const noexcept { return content().arr_; }
  Object& as_object() noexcept { return content().obj_; }
  const Object& as_object() const noexcept { return content().obj_; }

  // Replace the value in place.
  String& make_string() {
    *this = Value(String());
    return str_;
  }
  Array& make_array() {
    *this = Value(Array());
    return arr_;
  }
  Object& make_object() {
    *this = Value(Object());
    return obj_;
  }
  void set_number(Number n) noexcept {
    detail::release(cell());
    cell() = n.c_;
  }
  void set_bool(bool b) noexcept {
    detail::release(cell());
    cell() = detail::Cell{};
    cell().type = detail::kBool;
    cell().u = b;
  }

  friend bool operator==(const Value& a, const Value& b) noexcept { return detail::equal(a.cell(), b.cell()); }

 private:
  friend class Array;
  friend class Object;
  friend struct detail::Doc;
  friend detail::Cell& cell_of(Value& v) noexcept;
  friend const detail::Cell& cell_of(const Value& v) noexcept;

  detail::Cell& cell() noexcept { return str_.c_; }
  const detail::Cell& cell() const noexcept { return str_.c_; }
  void take(detail::Cell& c) noexcept {
    cell() = c;
    c = detail::Cell{};
  }
  // The value itself, or the top of the document it owns.
  Value& content() noexcept { return cell().flags & detail::kDoc ? detail::doc_content(cell().doc) : *this; }
  const Value& content() const noexcept {
    return cell().flags & detail::kDoc ? detail::doc_content(cell().doc) : *this;
  }

  // One cell seen as each kind of value; `str_` is the one through which the cell is kept.
  union {
    String str_;
    Number num_;
    Array arr_;
    Object obj_;
  };
};
static_assert(sizeof(Value) == 16);

struct Member {
  String key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) noexcept { return a.key == b.key && a.value == b.value; }
};
static_assert(sizeof(Member) == 32);

// Direct access to a value's cell, for the reader and the writer of JSON text.
inline detail::Cell& cell_of(Value& v) noexcept { return v.cell(); }
inline const detail::Cell& cell_of(const Value& v) noexcept { return v.cell(); }

inline Value* Array::end() noexcept { return c_.elems + size(); }
inline const Value* Array::end() const noexcept { return c_.elems + size(); }
inline Value& Array::operator[](std::size_t i) noexcept { return c_.elems[i]; }
inline const Value& Array::operator[](std::size_t i) const noexcept { return c_.elems[i]; }
inline Value& Array::back() noexcept { return c_.elems[size() - 1]; }
inline const Value& Array::back() const noexcept { return c_.elems[size() - 1]; }
inline Member* Object::end() noexcept { return c_.members + size(); }
inline const Member* Object::end() const noexcept { return c_.members + size(); }
inline Member& Object::operator[](std::size_t i) noexcept { return c_.members[i]; }
inline const Member& Object::operator[](std::size_t i) const noexcept { return c_.members[i]; }
inline Value* Object::find(std::string_view key) noexcept {
  for (Member& m : *this) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}
inline const Value* Object::find(std::string_view key) const noexcept {
  for (const Member& m : *this) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

}  // namespace voram_client::json
