// The open table's output columns folded step by step, and the node list's de-duplication, done
// for the nodes added since the last build only.
#include "voram_client/dsl/table_state.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "distinct_refs.hpp"
#include "node_refs.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/node_serialization.hpp"

namespace voram_client::dsl::table_ops {

// ---------------------------------------------------------------------------------------------
// Node lists

NodeList::NodeList(std::vector<Node> nodes) {
  if (!nodes.empty()) {
    nodes_ = std::make_unique<std::deque<Node>>(std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  }
}

NodeList::NodeList(const NodeList& other) {
  if (!other.empty()) nodes_ = std::make_unique<std::deque<Node>>(*other.nodes_);
}

NodeList& NodeList::operator=(const NodeList& other) {
  if (this != &other) *this = NodeList(other);
  return *this;
}

std::deque<Node>& NodeList::storage() {
  if (!nodes_) nodes_ = std::make_unique<std::deque<Node>>();
  return *nodes_;
}

void NodeList::push_back(Node&& node) { storage().push_back(std::move(node)); }
void NodeList::push_back(const Node& node) { storage().push_back(node); }

void NodeList::truncate(std::size_t count) {
  if (count < size()) nodes_->erase(nodes_->begin() + static_cast<std::ptrdiff_t>(count), nodes_->end());
}

void NodeList::append(NodeList&& other) { splice(std::move(other), false); }
void NodeList::prepend(NodeList&& other) { splice(std::move(other), true); }

void NodeList::splice(NodeList&& other, bool to_front) {
  if (other.empty()) return;
  if (empty()) {
    nodes_ = std::move(other.nodes_);
    return;
  }
  nodes_->insert(to_front ? nodes_->begin() : nodes_->end(), std::make_move_iterator(other.nodes_->begin()),
                 std::make_move_iterator(other.nodes_->end()));
  other.nodes_.reset();
}

std::vector<Node> NodeList::take() && {
  std::vector<Node> out;
  if (nodes_) out.assign(std::make_move_iterator(nodes_->begin()), std::make_move_iterator(nodes_->end()));
  nodes_.reset();
  return out;
}

// ---------------------------------------------------------------------------------------------
// Output columns

bool OutputFold::describes(const Table& table) const noexcept {
  return started_ && folded_ <= table.table_operations.size() &&
         (folded_ == 0 || steps_storage_ == table.table_operations.data()) &&
         inputs_storage_ == table.value_nodes.data() && inputs_size_ == table.value_nodes.size();
}

void OutputFold::reset() noexcept { started_ = false; }

void OutputFold::restart(const Table& table) {
  columns_.clear();
  live_by_name_.clear();
  named_ = false;
  live_ = 0;
  folded_ = 0;
  // The inputs, each distinct reference once, the first kept.
  DistinctRefs seen;
  seen.reserve(table.value_nodes.size());
  columns_.reserve(table.value_nodes.size());
  for (const ValueNodeRef& ref : table.value_nodes) {
    if (seen.insert(ref)) columns_.push_back(Column{ref.node, ref.column, false, true});
  }
  live_ = columns_.size();
  inputs_storage_ = table.value_nodes.data();
  inputs_size_ = table.value_nodes.size();
  started_ = true;
}

void OutputFold::add_own(const ColumnName& column) {
  if (named_) live_by_name_[column].push_back(columns_.size());
  columns_.push_back(Column{NodeName(), column, true, true});
  ++live_;
}

void OutputFold::remove_named(const ColumnName& column) {
  if (!named_) index_names();
  auto it = live_by_name_.find(column);
  if (it == live_by_name_.end()) return;
  for (std::size_t at : it->second) columns_[at].live = false;
  live_ -= it->second.size();
  live_by_name_.erase(it);
}

void OutputFold::index_names() {
  live_by_name_.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].live) live_by_name_[columns_[i].column].push_back(i);
  }
  named_ = true;
}

void OutputFold::compact() {
  std::erase_if(columns_, [](const Column& c) { return !c.live; });
  index_names();
}

void OutputFold::fold(const TableOperation& op) {
  if (const auto* select = std::get_if<table_op::Select>(&op)) {
    columns_.clear();
    live_by_name_.clear();
    named_ = false;
    live_ = 0;
    for (const auto& [name, expression] : select->columns) add_own(name);
  } else if (const auto* with = std::get_if<table_op::WithColumns>(&op)) {
    for (const auto& [name, expression] : with->columns) {
      remove_named(name);
      add_own(name);
    }
    if (columns_.size() > 2 * live_ + 16) compact();
  } else if (const auto* row_number = std::get_if<table_op::WithRowNumber>(&op)) {
    add_own(row_number->column);
  }
}

std::vector<ValueNodeRef> OutputFold::outputs(const Table& table, const NodeName& table_name) {
  if (!describes(table)) restart(table);
  const std::vector<TableOperation>& steps = table.table_operations;
  for (; folded_ < steps.size(); ++folded_) fold(steps[folded_]);
  steps_storage_ = steps.data();

  std::vector<ValueNodeRef> out;
  out.reserve(live_);
  for (const Column& c : columns_) {
    if (c.live) out.emplace_back(c.own ? table_name : c.node, c.column);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Node de-duplication

std::size_t NameHash::operator()(const NodeName& name) const noexcept { return text_hash(name.view()); }

std::size_t SourceKeyHash::operator()(const SourceKey& k) const noexcept {
  return mix_hash(std::hash<std::string_view>{}(k.column.view()), std::hash<std::string_view>{}(k.data_view.view()));
}

namespace {

std::optional<SourceKey> source_key(const Node& node) {
  return std::visit(
      [&](const auto& spec) -> std::optional<SourceKey> {
        if constexpr (SourceColumnNodeSpec<std::remove_cvref_t<decltype(spec)>>) {
          return SourceKey{column_name(spec, node.name), data_view_name(spec)};
        } else {
          return std::nullopt;
        }
      },
      node.spec);
}

// Two source-column specs of one key read the same values when they are of one kind and agree on
// everything else they hold.
bool reads_same_values(const NodeSpec& a, const NodeSpec& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<sql_value::SqlValueNode>(&a)) {
    const auto& y = std::get<sql_value::SqlValueNode>(b);
    return x->sql_projection == y.sql_projection && x->data_type == y.data_type;
  }
  if (const auto* x = std::get_if<GraphQlArrayParam>(&a)) {
    const auto& y = std::get<GraphQlArrayParam>(b);
    return x->param_name == y.param_name && x->value == y.value && x->data_type == y.data_type;
  }
  const auto& x = std::get<http_value::HttpValueNode>(a);
  const auto& y = std::get<http_value::HttpValueNode>(b);
  return x.params == y.params && x.data_type == y.data_type;
}

// A node as the engine receives it; none when its generic spec cannot be written.
std::optional<std::string> text_of(const Node& node) {
  json::Writer w;
  if (!write_json(w, node)) return std::nullopt;
  return std::string(w.view());
}

// Two nodes are alike when the engine would receive the same text for both. A node that cannot
// be written is alike nothing.
bool alike(const Node& a, const Node& b) {
  if (&a == &b) return true;
  if (a.spec.index() != b.spec.index() || a.metadata.has_value() != b.metadata.has_value()) return false;
  std::optional<std::string> x = text_of(a);
  if (!x) return false;
  std::optional<std::string> y = text_of(b);
  return y && *x == *y;
}

}  // namespace

void NodeIndex::reset() noexcept {
  names_.clear();
  sources_.clear();
  conflicts_.clear();
  offset_ = 0;
  lo_ = hi_ = 0;
  first_ = NodeName();
  last_ = NodeName();
  settled_ = true;
}

bool NodeIndex::describes(const NodeList& nodes) const noexcept {
  return settled_ && lo_ < hi_ && hi_ <= nodes.size() && nodes[lo_].name.text().shares_with(first_.text()) &&
         nodes[hi_ - 1].name.text().shares_with(last_.text());
}

void NodeIndex::shift(std::size_t count) noexcept {
  lo_ += count;
  hi_ += count;
  offset_ += static_cast<std::ptrdiff_t>(count);
}

void NodeIndex::note_conflict(const NodeName& name) {
  if (std::find(conflicts_.begin(), conflicts_.end(), name) == conflicts_.end()) conflicts_.push_back(name);
}

std::optional<NodeName> NodeIndex::conflict() const {
  std::optional<NodeName> first;
  std::ptrdiff_t first_at = 0;
  for (const NodeName& name : conflicts_) {
    auto it = names_.find(name);
    if (it == names_.end() || it->second.more.empty()) continue;
    std::ptrdiff_t at = it->second.first;
    for (std::ptrdiff_t other : it->second.more) at = std::min(at, other);
    if (!first || at < first_at) {
      first = name;
      first_at = at;
    }
  }
  return first;
}

void NodeIndex::bear(const NodeName& name, std::ptrdiff_t stored) {
  auto [it, inserted] = names_.try_emplace(name);
  if (inserted) {
    it->second.first = stored;
    return;
  }
  it->second.more.push_back(stored);
  note_conflict(name);
}

bool NodeIndex::in_conflict(const NodeName& name) const {
  auto it = names_.find(name);
  return it != names_.end() && !it->second.more.empty();
}

bool NodeIndex::keep(NodeList& nodes, std::size_t at) {
  const std::ptrdiff_t stored = static_cast<std::ptrdiff_t>(at) - offset_;
  auto [it, inserted] = names_.try_emplace(nodes[at].name);
  Bearers& bearers = it->second;
  if (inserted) {
    bearers.first = stored;
    return true;
  }
  if (alike(nodes[static_cast<std::size_t>(bearers.first + offset_)], nodes[at])) return false;
  for (std::ptrdiff_t other : bearers.more) {
    if (alike(nodes[static_cast<std::size_t>(other + offset_)], nodes[at])) return false;
  }
  bearers.more.push_back(stored);
  note_conflict(nodes[at].name);
  return true;
}

// Removes the region's nodes at the (sorted) positions `drops` and moves what is left of the
// region to start at `kept_before`; the positions of the names follow.
void NodeIndex::drop_region_nodes(NodeList& nodes, std::vector<std::size_t> drops, std::size_t kept_before) {
  std::sort(drops.begin(), drops.end());
  drops.erase(std::unique(drops.begin(), drops.end()), drops.end());
  std::size_t w = kept_before;
  std::size_t d = 0;
  for (std::size_t q = lo_; q < hi_; ++q) {
    if (d < drops.size() && drops[d] == q) {
      ++d;
      continue;
    }
    if (w != q) nodes[w] = std::move(nodes[q]);
    ++w;
  }
  // Old position q of a kept region node: kept_before + (q - lo) - (drops before q).
  auto moved = [&](std::ptrdiff_t stored) -> std::optional<std::ptrdiff_t> {
    const auto q = static_cast<std::size_t>(stored + offset_);
    auto below = std::lower_bound(drops.begin(), drops.end(), q);
    if (below != drops.end() && *below == q) return std::nullopt;
    const std::size_t now = kept_before + (q - lo_) - static_cast<std::size_t>(below - drops.begin());
    return static_cast<std::ptrdiff_t>(now) - offset_;
  };
  for (auto it = names_.begin(); it != names_.end();) {
    std::vector<std::ptrdiff_t> at;
    at.reserve(1 + it->second.more.size());
    if (auto p = moved(it->second.first)) at.push_back(*p);
    for (std::ptrdiff_t other : it->second.more) {
      if (auto p = moved(other)) at.push_back(*p);
    }
    if (at.empty()) {
      it = names_.erase(it);
      continue;
    }
    it->second.first = at.front();
    it->second.more.assign(at.begin() + 1, at.end());
    ++it;
  }
  lo_ = kept_before;
  hi_ = w;
}

void NodeIndex::close(NodeList& nodes, Node last) {
  if (!describes(nodes)) reset();
  const std::size_t region_lo = lo_;
  const std::size_t region_hi = hi_;
  const std::size_t count = nodes.size();
  const NodeName target = last.name;
  auto alike_target = [&](const Node& node) { return node.name == target && alike(node, last); };

  // 1. The nodes put before the region: of alike nodes of one name the first stays; one alike the
  //    target gives way to it.
  std::unordered_map<NodeName, std::vector<std::size_t>> before;
  std::size_t w = 0;
  for (std::size_t i = 0; i < region_lo; ++i) {
    if (alike_target(nodes[i])) continue;
    std::vector<std::size_t>& same_name = before[nodes[i].name];
    if (std::any_of(same_name.begin(), same_name.end(), [&](std::size_t p) { return alike(nodes[p], nodes[i]); })) {
      continue;
    }
    same_name.push_back(w);
    if (w != i) nodes[w] = std::move(nodes[i]);
    ++w;
  }
  const std::size_t kept_before = w;

  // 2. A region node alike an earlier node of its name, or alike the target, gives way; one that
  //    differs from them stands beside them.
  std::vector<std::size_t> drops;
  for (std::size_t p = 0; p < kept_before; ++p) {
    const std::vector<std::size_t>& same_name = before[nodes[p].name];
    if (same_name.front() != p) continue;
    if (same_name.size() > 1) note_conflict(nodes[p].name);
    auto it = names_.find(nodes[p].name);
    if (it == names_.end()) continue;
    std::vector<std::ptrdiff_t> at{it->second.first};
    at.insert(at.end(), it->second.more.begin(), it->second.more.end());
    for (std::ptrdiff_t stored : at) {
      const auto q = static_cast<std::size_t>(stored + offset_);
      if (std::any_of(same_name.begin(), same_name.end(), [&](std::size_t b) { return alike(nodes[b], nodes[q]); })) {
        drops.push_back(q);
      } else {
        note_conflict(nodes[p].name);
      }
    }
  }
  if (auto it = names_.find(target); it != names_.end()) {
    if (alike_target(nodes[static_cast<std::size_t>(it->second.first + offset_)])) {
      drops.push_back(static_cast<std::size_t>(it->second.first + offset_));
    }
    for (std::ptrdiff_t other : it->second.more) {
      if (alike_target(nodes[static_cast<std::size_t>(other + offset_)])) drops.push_back(static_cast<std::size_t>(other + offset_));
    }
  }
  if (kept_before != region_lo || !drops.empty()) {
    drop_region_nodes(nodes, std::move(drops), kept_before);
  } else {
    lo_ = region_lo;
    hi_ = region_hi;
  }
  for (std::size_t p = 0; p < kept_before; ++p) bear(nodes[p].name, static_cast<std::ptrdiff_t>(p) - offset_);

  // 3. The nodes after the region, each against the kept nodes of its name.
  const std::size_t kept_region_end = hi_;
  w = kept_region_end;
  for (std::size_t i = region_hi; i < count; ++i) {
    if (alike_target(nodes[i])) continue;
    // Moved first, so that the position recorded is the node's own; a node not kept leaves its
    // slot to the next one.
    if (w != i) nodes[w] = std::move(nodes[i]);
    if (keep(nodes, w)) ++w;
  }
  nodes.truncate(w);

  // 4. The target, last; any node of its name still listed differs from it.
  nodes.push_back(std::move(last));
  bear(target, static_cast<std::ptrdiff_t>(nodes.size() - 1) - offset_);
  lo_ = 0;
  hi_ = nodes.size();

  // 5. Source columns: only a new source node reading what another node of another name reads can
  //    collapse; when there is one, the whole list is walked.
  bool collapse = false;
  auto note_source = [&](std::size_t p) {
    std::optional<SourceKey> key = source_key(nodes[p]);
    if (!key || in_conflict(nodes[p].name)) return;
    auto [it, inserted] = sources_.try_emplace(std::move(*key), nodes[p].name);
    if (!inserted && !(it->second == nodes[p].name)) collapse = true;
  };
  for (std::size_t p = 0; p < kept_before; ++p) note_source(p);
  for (std::size_t p = kept_region_end; p < nodes.size(); ++p) note_source(p);
  if (collapse) {
    collapse_source_columns(nodes);
    rebuild(nodes);
    settled_ = false;
  }
  first_ = nodes.front().name;
  last_ = nodes.back().name;
}

// Every source-column node but the first of those reading one column of one data view alike is
// dropped, and references to it re-pointed to the first. The last node is never dropped.
void NodeIndex::collapse_source_columns(NodeList& nodes) {
  std::unordered_map<SourceKey, std::vector<std::size_t>, SourceKeyHash> groups;
  std::unordered_map<NodeName, NodeName> renames;
  std::vector<bool> dropped(nodes.size(), false);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::optional<SourceKey> key = source_key(nodes[i]);
    if (!key || in_conflict(nodes[i].name)) continue;
    std::vector<std::size_t>& firsts = groups[std::move(*key)];
    const bool is_target = i + 1 == nodes.size();
    bool merged = false;
    for (std::size_t first : firsts) {
      if (!is_target && reads_same_values(nodes[first].spec, nodes[i].spec)) {
        renames.emplace(nodes[i].name, nodes[first].name);
        dropped[i] = true;
        merged = true;
        break;
      }
    }
    if (!merged) firsts.push_back(i);
  }
  if (renames.empty()) return;

  auto repoint = [&](ValueNodeRef& ref) {
    if (auto it = renames.find(ref.node); it != renames.end()) ref.node = it->second;
  };
  std::size_t w = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (dropped[i]) continue;
    node_refs::each(nodes[i].spec, repoint);
    if (w != i) nodes[w] = std::move(nodes[i]);
    ++w;
  }
  nodes.truncate(w);
}

// Describes `nodes`, a list in which no two nodes of one name are alike, from scratch.
void NodeIndex::rebuild(const NodeList& nodes) {
  reset();
  for (std::size_t i = 0; i < nodes.size(); ++i) bear(nodes[i].name, static_cast<std::ptrdiff_t>(i));
  for (const Node& node : nodes) {
    std::optional<SourceKey> key = source_key(node);
    if (key && !in_conflict(node.name)) sources_.try_emplace(std::move(*key), node.name);
  }
  lo_ = 0;
  hi_ = nodes.size();
}

}  // namespace voram_client::dsl::table_ops
