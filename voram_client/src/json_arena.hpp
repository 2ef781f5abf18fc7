// The storage of a parsed JSON document: one arena for all of its cells and texts; and reading
// cells, for the JSON reader, writer and values alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "voram_client/json/value.hpp"

namespace voram_client::json::detail {

// Chunks of memory in which cells grow upwards from the bottom and texts downwards from the top;
// a request too large for the usual chunk size gets a chunk of its own. Releasing the arena
// releases whatever owned values a changed document put into its cells (only looked for when
// some cell anywhere may have come to own something since the arena was made), then frees the
// chunks.
class Arena {
 public:
  // `first_chunk`: the size of the first chunk, a guess at the document's size.
  explicit Arena(std::size_t first_chunk) noexcept;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { release(); }

  // Room for `n` cells (16-byte aligned, uninitialised).
  Cell* cells(std::size_t n) {
    const std::size_t bytes = n * sizeof(Cell);
    if (head_ != nullptr && head_->high - head_->low >= bytes) {
      Cell* p = reinterpret_cast<Cell*>(base(head_) + head_->low);
      head_->low += bytes;
      return p;
    }
    return reinterpret_cast<Cell*>(slow(bytes, true));
  }
  // The cells handed out are not all written: release only the memory.
  void forget_cells() noexcept { scan_cells_ = false; }

  // Room for `n` bytes of text.
  char* bytes(std::size_t n) {
    if (head_ != nullptr && head_->high - head_->low >= n) {
      head_->high -= n;
      return base(head_) + head_->high;
    }
    return slow(n, false);
  }

 private:
  struct Chunk {
    Chunk* next;
    std::size_t capacity;
    std::size_t low;   // cells end here
    std::size_t high;  // texts start here
  };
  static_assert(sizeof(Chunk) % alignof(Cell) == 0);
  static char* base(Chunk* c) noexcept { return reinterpret_cast<char*>(c + 1); }
  char* slow(std::size_t n, bool cells);
  void release() noexcept;

  Chunk* head_ = nullptr;  // the chunk being filled; chunks of single requests follow it
  std::size_t next_;       // the size of the next chunk
  bool scan_cells_ = true;
  std::uint64_t owned_writes_;  // the process-wide count when the arena was made
};

// A parsed document: its arena and its top value, a container resident in the arena.
struct Doc {
  explicit Doc(std::size_t first_chunk) noexcept : arena(first_chunk) {}
  Arena arena;
  Value content;
};

// The content of a text cell, wherever it is held.
inline std::string_view text_of(const Cell& c) noexcept {
  return std::string_view(c.flags & kInline ? c.chars : c.text, data_size(c));
}

// `c` becomes a text cell holding `s`: in the cell itself when it fits, else in bytes from
// `room(n)`, preceded by the size when that does not fit the cell; `flags` says whose those
// bytes are. `s` points somewhere even when empty (the parser's texts always do).
template <class Room>
void set_text(Cell& c, std::string_view s, std::uint8_t flags, Room&& room) {
  c = Cell{};
  c.type = kString;
  if (s.size() <= kInlineChars) {
    c.flags = kInline;
    c.size = static_cast<std::uint32_t>(s.size());
    std::memcpy(c.chars, s.data(), s.size());
    return;
  }
  const bool big = s.size() >= kBigSize;
  char* p = room(s.size() + (big ? sizeof(std::uint64_t) : 0));
  if (big) {
    const std::uint64_t n = s.size();
    std::memcpy(p, &n, sizeof n);
    p += sizeof n;
  }
  std::memcpy(p, s.data(), s.size());
  c.flags = flags;
  c.size = big ? kBigSize : static_cast<std::uint32_t>(s.size());
  c.text = p;
}

// The top value of the document a cell owns, or the cell itself.
inline const Cell& resolved(const Cell& c) noexcept { return c.flags & kDoc ? cell_of(c.doc->content) : c; }

}  // namespace voram_client::json::detail
