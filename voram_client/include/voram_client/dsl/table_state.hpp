// What a table builder remembers between its operations, so that a long pipeline costs no more per
// step than a short one: the open table's output columns folded so far, and what the last build
// learnt of the node list.
//
// Both are caches of values that can be computed from the builder's public fields alone; each
// checks cheaply that those fields are still the ones it describes and starts afresh when not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "voram_client/names.hpp"
#include "voram_client/node.hpp"
#include "voram_client/table.hpp"

namespace voram_client::dsl::table_ops {

// `Table::outputs` of the open table, folded one step at a time. Appending steps to the table
// costs only their own folding; anything else done to the table (another table put in its place,
// steps removed) is noticed through the vectors' storage and folds the table again from its inputs.
class OutputFold {
 public:
  std::vector<ValueNodeRef> outputs(const Table& table, const NodeName& table_name);
  // Forgets everything folded (the table was replaced).
  void reset() noexcept;

 private:
  // One output column: a column of an input node, or one of the table's own (named by the table
  // name at the time it is asked for). Removed columns stay as dead entries until compaction.
  struct Column {
    NodeName node;
    ColumnName column;
    bool own = false;
    bool live = true;
  };
  bool describes(const Table& table) const noexcept;
  void restart(const Table& table);
  void fold(const TableOperation& op);
  void add_own(const ColumnName& column);
  void remove_named(const ColumnName& column);
  void index_names();
  void compact();

  std::vector<Column> columns_;
  // The positions in `columns_` of the live columns of each name, made when a step first removes
  // columns by name (`named_`).
  std::unordered_map<ColumnName, std::vector<std::size_t>> live_by_name_;
  bool named_ = false;
  std::size_t live_ = 0;
  std::size_t folded_ = 0;
  const void* steps_storage_ = nullptr;
  const void* inputs_storage_ = nullptr;
  std::size_t inputs_size_ = 0;
  bool started_ = false;
};

// Node names hashed and compared for the node index. Generated names can be long (a joined
// table's name embeds the names of the tables before it), so a long name is hashed by its length
// and its two ends only (generated names differ at their ends), and a name is equal to itself
// without its text being read.
struct NameHash {
  std::size_t operator()(const NodeName& name) const noexcept;
};
struct NameEqual {
  bool operator()(const NodeName& a, const NodeName& b) const noexcept {
    return a.text().shares_with(b.text()) || a == b;
  }
};

// A pipeline's finished nodes: a sequence like a vector (indexing, appending, iterating) in which
// a list can also be put before another in the time the shorter one takes, as a fork's union puts
// its branches before the (long) forked pipeline.
class NodeList {
 public:
  using value_type = Node;
  using iterator = std::deque<Node>::iterator;
  using const_iterator = std::deque<Node>::const_iterator;

  NodeList() noexcept = default;
  explicit NodeList(std::vector<Node> nodes);
  NodeList(const NodeList& other);
  NodeList& operator=(const NodeList& other);
  // Moving never allocates: the nodes are held through one pointer, absent while there are none.
  NodeList(NodeList&&) noexcept = default;
  NodeList& operator=(NodeList&&) noexcept = default;
  ~NodeList() = default;

  std::size_t size() const noexcept { return nodes_ ? nodes_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  Node& operator[](std::size_t i) noexcept { return (*nodes_)[i]; }
  const Node& operator[](std::size_t i) const noexcept { return (*nodes_)[i]; }
  Node& front() noexcept { return nodes_->front(); }
  const Node& front() const noexcept { return nodes_->front(); }
  Node& back() noexcept { return nodes_->back(); }
  const Node& back() const noexcept { return nodes_->back(); }
  iterator begin() { return storage().begin(); }
  iterator end() { return storage().end(); }
  // Without nodes, two value-initialised iterators: an empty range.
  const_iterator begin() const noexcept { return nodes_ ? nodes_->cbegin() : const_iterator(); }
  const_iterator end() const noexcept { return nodes_ ? nodes_->cend() : const_iterator(); }

  void push_back(Node&& node);
  void push_back(const Node& node);
  // Keeps the first `count` nodes.
  void truncate(std::size_t count);
  // Moves every node of `other` to the end, or to the front, of this list.
  void append(NodeList&& other);
  void prepend(NodeList&& other);
  // The nodes, moved into a vector.
  std::vector<Node> take() &&;

 private:
  std::deque<Node>& storage();
  void splice(NodeList&& other, bool to_front);

  std::unique_ptr<std::deque<Node>> nodes_;
};

// The key under which source-column nodes are grouped: the column and data view they read.
struct SourceKey {
  ColumnName column;
  DataViewName data_view;
  friend bool operator==(const SourceKey&, const SourceKey&) = default;
};
struct SourceKeyHash {
  std::size_t operator()(const SourceKey& k) const noexcept;
};

// What the last build learnt of a node list: a region [lo, hi) of it that is the result of a build,
// with where each of its names stands and the source columns it reads. Building again examines
// only the nodes outside the region (added since, or put before it by a union), so a chain of
// joins costs each node a constant number of looks, however long the chain grows.
//
// Building (`close`) gives the node list with nodes de-duplicated:
// 1. Names. Of nodes that bear one name and are alike (the same JSON text), the first is kept; the
//    last node (the table the plan is built for) always stays, so an earlier node alike it gives
//    way. Nodes of one name that differ all stay: the list then has a conflict under that name
//    (`conflict`), which a caller building a plan to run refuses.
// 2. Source columns. Source-column nodes of different names that read the same column of the same
//    data view in the same way collapse into the first; every reference to one dropped is
//    re-pointed to the one kept. A name under which differing nodes stand takes no part.
// Surviving nodes keep their relative order.
class NodeIndex {
 public:
  // Appends `last` to `nodes` and builds the list as above, in place; afterwards this index
  // describes the whole list.
  void close(NodeList& nodes, Node last);
  // Of the names under which two different nodes stand, the one borne first in the list; none
  // when every name is borne by one node.
  std::optional<NodeName> conflict() const;
  // The number of nodes the index describes.
  std::size_t size() const noexcept { return settled_ ? hi_ - lo_ : 0; }
  // `count` nodes were put before all the nodes this index describes.
  void shift(std::size_t count) noexcept;

 private:
  // Positions of the nodes bearing one name, relative to `offset_`; more than one only when they
  // differ.
  struct Bearers {
    std::ptrdiff_t first = 0;
    std::vector<std::ptrdiff_t> more;
  };
  bool describes(const NodeList& nodes) const noexcept;
  void reset() noexcept;
  // Records the node at `at` under its name unless a kept node of that name is alike; false when
  // it is alike one (the node is to be dropped).
  bool keep(NodeList& nodes, std::size_t at);
  // Records a node kept at `stored` under its name; a second node of the name is a conflict.
  void bear(const NodeName& name, std::ptrdiff_t stored);
  void note_conflict(const NodeName& name);
  bool in_conflict(const NodeName& name) const;
  void drop_region_nodes(NodeList& nodes, std::vector<std::size_t> drops, std::size_t kept_before);
  void collapse_source_columns(NodeList& nodes);
  void rebuild(const NodeList& nodes);

  std::unordered_map<NodeName, Bearers, NameHash, NameEqual> names_;
  // The name of a source-column node reading each key (not those of names in conflict).
  std::unordered_map<SourceKey, NodeName, SourceKeyHash> sources_;
  // Every name under which two different nodes stand, once.
  std::vector<NodeName> conflicts_;
  std::ptrdiff_t offset_ = 0;
  std::size_t lo_ = 0;
  std::size_t hi_ = 0;
  // The names of the first and last node described, as shared texts: a list whose nodes there
  // bear other texts is not the one described.
  NodeName first_;
  NodeName last_;
  // False after source columns collapsed: re-pointed references can make two nodes of one name
  // alike, which only a build of the whole list merges, so the next build looks at every node.
  bool settled_ = true;
};

}  // namespace voram_client::dsl::table_ops
