#include "voram_client/json/value.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include "json_arena.hpp"
#include "voram_client/stack.hpp"

namespace voram_client::json {
namespace detail {
namespace {

void* allocate(std::size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// ---------------------------------------------------------------- owned blocks
//
// An owned text is its bytes (preceded by its size when that does not fit the cell). An owned
// container's block starts with two words, its capacity and its size, followed by its cells.

struct BlockHead {
  std::uint64_t capacity;
  std::uint64_t size;
};
static_assert(sizeof(BlockHead) == sizeof(Cell));

BlockHead* head_of(const Cell& c) noexcept { return reinterpret_cast<BlockHead*>(c.u) - 1; }

std::size_t cells_per_item(const Cell& c) noexcept { return c.type == kObject ? 2 : 1; }

void set_size(Cell& c, std::size_t n) noexcept {
  c.size = n < kBigSize ? static_cast<std::uint32_t>(n) : kBigSize;
  if (c.flags & kOwned) {
    if (c.u != 0) head_of(c)->size = n;
  } else if (c.size == kBigSize) {
    // A resident container's size beyond 32 bits stands in the cell before its elements.
    const std::uint64_t big = n;
    std::memcpy(reinterpret_cast<char*>(c.u) - sizeof big, &big, sizeof big);
  }
}

std::size_t capacity_of(const Cell& c) noexcept { return c.u == 0 ? 0 : head_of(c)->capacity; }

// An owned container block with room for `capacity` items and no item yet.
void make_block(Cell& c, std::uint8_t type, std::size_t capacity) {
  c = Cell{};
  c.type = type;
  c.flags = kOwned;
  if (capacity == 0) return;
  const std::size_t cells = capacity * (type == kObject ? 2 : 1);
  if (cells > (SIZE_MAX - sizeof(BlockHead)) / sizeof(Cell)) throw std::bad_alloc();
  auto* head = static_cast<BlockHead*>(allocate(sizeof(BlockHead) + cells * sizeof(Cell)));
  head->capacity = capacity;
  head->size = 0;
  c.u = reinterpret_cast<std::uint64_t>(head + 1);
}

void free_block(Cell& c) noexcept {
  if (c.u != 0) std::free(head_of(c));
}

Cell* cells_of(const Cell& c) noexcept { return reinterpret_cast<Cell*>(c.u); }

void assign_text(Cell& c, std::string_view s) {
  // An empty view may point nowhere; the text is copied from an address that is never null.
  if (s.empty()) s = "";
  set_text(c, s, kOwned, [](std::size_t n) { return static_cast<char*>(allocate(n)); });
}

// Releases every item of an owned or resident container (the block itself stays).
void release_items(Cell& c) noexcept {
  Cell* cells = cells_of(c);
  const std::size_t n = data_size(c) * cells_per_item(c);
  for (std::size_t k = 0; k < n; ++k) release(cells[k]);
}


// Fills the `n` cells at `to` with values standing on their own, equal to the cells at `from`:
// each one, or (`resident_only`) only those resident in a document, the others left null. When a
// copy fails, those made are released and the failure passes on.
void copy_cells(Cell* to, const Cell* from, std::size_t n, bool resident_only) {
  std::size_t k = 0;
  try {
    for (; k < n; ++k) {
      to[k] = Cell{};
      if (!resident_only || resident(from[k])) copy_into(to[k], from[k]);
    }
  } catch (...) {
    for (std::size_t j = 0; j < k; ++j) release(to[j]);
    throw;
  }
}

// `dst` (null) becomes an owned copy of the container `src`; on failure it stays null.
void copy_container(Cell& dst, const Cell& src) {
  Cell out;
  const std::size_t n = data_size(src);
  make_block(out, src.type, n);
  try {
    copy_cells(cells_of(out), cells_of(src), n * cells_per_item(src), false);
  } catch (...) {
    free_block(out);
    throw;
  }
  set_size(out, n);
  dst = out;
}

}  // namespace

void release_owned(Cell& c) noexcept {
  if (c.flags & kDoc) {
    delete c.doc;
    return;
  }
  switch (c.type) {
    case kString:
      if (c.text != nullptr) std::free(const_cast<char*>(c.size == kBigSize ? c.text - sizeof(std::uint64_t) : c.text));
      return;
    case kArray:
    case kObject:
      if (c.u == 0) return;
      // Deep values are released on a fresh stack segment when this one runs low.
      if (stack::nearly_exhausted()) {
        stack::maybe_grow([&] { release_items(c); });
      } else {
        release_items(c);
      }
      free_block(c);
      return;
    default: return;
  }
}

void copy_held(Cell& dst, const Cell& src) {
  if (src.flags & kDoc) {
    copy_into(dst, cell_of(doc_content(src.doc)));
    return;
  }
  if (src.type == kString) {
    assign_text(dst, text_of(src));
    return;
  }
  if (stack::nearly_exhausted()) {
    stack::maybe_grow([&] { copy_container(dst, src); });
  } else {
    copy_container(dst, src);
  }
}

Value& doc_content(Doc* d) noexcept { return d->content; }

namespace {
std::atomic<std::uint64_t> g_owned_writes{0};
}  // namespace

std::uint64_t owned_writes() noexcept { return g_owned_writes.load(std::memory_order_relaxed); }
void count_owned_write() noexcept { g_owned_writes.fetch_add(1, std::memory_order_relaxed); }

namespace {

bool equal_items(const Cell& a, const Cell& b) noexcept {
  const std::size_t n = data_size(a) * cells_per_item(a);
  const Cell* x = cells_of(a);
  const Cell* y = cells_of(b);
  for (std::size_t k = 0; k < n; ++k) {
    if (!equal(x[k], y[k])) return false;
  }
  return true;
}

bool equal_slow(const Cell& a, const Cell& b) noexcept {
  if (stack::nearly_exhausted()) return stack::maybe_grow([&] { return equal_items(a, b); });
  return equal_items(a, b);
}

}  // namespace

bool equal(const Cell& a0, const Cell& b0) noexcept {
  const Cell& a = resolved(a0);
  const Cell& b = resolved(b0);
  if (a.type != b.type) return false;
  switch (a.type) {
    case kNull: return true;
    case kBool: return (a.u != 0) == (b.u != 0);
    case kNumber:
      if (a.kind != b.kind) return false;
      return a.kind == static_cast<std::uint8_t>(Number::Kind::F64) ? a.f == b.f : a.u == b.u;
    case kString: return text_of(a) == text_of(b);
    default:
      if (data_size(a) != data_size(b)) return false;
      return equal_slow(a, b);
  }
}

// ---------------------------------------------------------------- the arena

namespace {
// Chunks beyond this size are left to the system allocator's mapping, which returns them at once;
// up to it, freed chunks are kept by the allocator and serve the next document without faults.
constexpr std::size_t kMaxChunk = std::size_t{16} << 20;
constexpr std::size_t kMinChunk = 2048;
}  // namespace

Arena::Arena(std::size_t first_chunk) noexcept
    : next_(std::clamp(first_chunk, kMinChunk, kMaxChunk)), owned_writes_(owned_writes()) {}

char* Arena::slow(std::size_t n, bool cells) {
  const std::size_t room = (n + alignof(Cell) - 1) / alignof(Cell) * alignof(Cell);
  if (room < n || room > SIZE_MAX - sizeof(Chunk)) throw std::bad_alloc();
  // A request larger than half a usual chunk gets a chunk of its own, behind the one being filled.
  const bool own = room > next_ / 2;
  const std::size_t capacity = own ? room : next_;
  auto* c = static_cast<Chunk*>(allocate(sizeof(Chunk) + capacity));
  c->capacity = capacity;
  c->low = 0;
  c->high = capacity;
  if (own && head_ != nullptr) {
    c->next = head_->next;
    head_->next = c;
  } else {
    c->next = head_;
    head_ = c;
    if (!own) next_ = std::min(next_ * 2, kMaxChunk);
  }
  if (cells) {
    c->low = n;
    return base(c);
  }
  c->high = capacity - n;
  return base(c) + c->high;
}

void Arena::release() noexcept {
  Chunk* c = head_;
  head_ = nullptr;
  while (c != nullptr) {
    // A document changed by assignment may hold owned values in its cells.
    if (scan_cells_ && owned_writes() != owned_writes_) {
      Cell* cells = reinterpret_cast<Cell*>(base(c));
      const std::size_t n = c->low / sizeof(Cell);
      for (std::size_t k = 0; k < n; ++k) detail::release(cells[k]);
    }
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
}

// ---------------------------------------------------------------- growing containers

namespace {

// Makes `c` an owned container with room for at least `want` items: a resident container's items
// are taken over or copied into a block of its own.
void own(Cell& c, std::size_t want) {
  const std::size_t n = data_size(c);
  const std::size_t per = cells_per_item(c);
  if (c.flags & kOwned) {
    const std::size_t cap = capacity_of(c);
    if (cap >= want) return;
    Cell grown;
    make_block(grown, c.type, std::max({want, cap * 2, std::size_t{4}}));
    if (n != 0) std::memcpy(cells_of(grown), cells_of(c), n * per * sizeof(Cell));
    set_size(grown, n);
    free_block(c);
    c = grown;
    return;
  }
  // Resident items that stand on their own are taken over only once the others are copied, so
  // that a failed copy leaves the container as it was.
  Cell grown;
  make_block(grown, c.type, std::max(want, n));
  Cell* from = cells_of(c);
  Cell* to = cells_of(grown);
  const std::size_t cells = n * per;
  try {
    copy_cells(to, from, cells, true);
  } catch (...) {
    free_block(grown);
    throw;
  }
  for (std::size_t k = 0; k < cells; ++k) {
    if (!resident(from[k])) {
      to[k] = from[k];
      from[k] = Cell{};
    }
  }
  set_size(grown, n);
  c = grown;
  count_owned_write();
}

// Appends one item of `per` cells, taking them over (they stand on their own).
void append(Cell& c, Cell* item, std::size_t per) {
  const std::size_t n = data_size(c);
  own(c, n + 1);
  Cell* slot = cells_of(c) + n * per;
  for (std::size_t j = 0; j < per; ++j) {
    slot[j] = item[j];
    item[j] = Cell{};
  }
  set_size(c, n + 1);
}

}  // namespace
}  // namespace detail

// ---------------------------------------------------------------- String

void String::assign(std::string_view s) { detail::assign_text(c_, s); }

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.view(); }

// ---------------------------------------------------------------- Array

Array::Array(std::initializer_list<Value> items) : Array() {
  reserve(items.size());
  for (const Value& v : items) push_back(v);
}

void Array::push_back(Value value) { detail::append(c_, &cell_of(value), 1); }

void Array::reserve(std::size_t n) {
  if (n > detail::data_size(c_)) detail::own(c_, n);
}

// ---------------------------------------------------------------- Object

void Object::push_back(std::string_view key, Value value) {
  detail::Cell item[2];
  detail::assign_text(item[0], key);
  item[1] = cell_of(value);
  cell_of(value) = detail::Cell{};
  try {
    detail::append(c_, item, 2);
  } catch (...) {
    detail::release(item[0]);
    cell_of(value) = item[1];
    throw;
  }
}

void Object::insert_or_assign(std::string_view key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    push_back(key, std::move(value));
  }
}

void Object::reserve(std::size_t n) {
  if (n > detail::data_size(c_)) detail::own(c_, n);
}

void Object::erase(const Member* at) noexcept {
  const std::size_t n = size();
  const std::size_t k = static_cast<std::size_t>(at - begin());
  detail::Cell* cells = reinterpret_cast<detail::Cell*>(c_.members);
  detail::release(cells[2 * k]);
  detail::release(cells[2 * k + 1]);
  std::memmove(cells + 2 * k, cells + 2 * k + 2, (n - k - 1) * 2 * sizeof(detail::Cell));
  // The freed place stays a null cell: an arena looks at every cell of its document.
  cells[2 * n - 2] = detail::Cell{};
  cells[2 * n - 1] = detail::Cell{};
  detail::set_size(c_, n - 1);
}

void Object::sort_by_key() noexcept {
  // Members move as plain bytes: they stay in this container.
  struct Item {
    detail::Cell cells[2];
  };
  Item* items = reinterpret_cast<Item*>(c_.members);
  std::sort(items, items + size(), [](const Item& a, const Item& b) {
    return detail::text_of(a.cells[0]) < detail::text_of(b.cells[0]);
  });
}

}  // namespace voram_client::json
