// The table builder's structural operations: join, join for new columns, union and group-by.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "column_ref.hpp"
#include "distinct_refs.hpp"
#include "node_refs.hpp"
#include "voram_client/dsl/table_ops.hpp"

namespace voram_client::dsl::table_ops {
namespace {

Node table_node(NodeName name, Table table) { return Node{std::move(name), NodeSpec(std::move(table)), std::nullopt}; }


// Whether one of `columns` bears a name. A right side of few columns is looked up by a scan: along
// a chain of joins the left side's columns grow, and a set of them would be made for every join.
class ColumnNames {
 public:
  // The set is built only for more than 8 lookups. Otherwise contains() scans, so the referenced
  // columns must outlive this object.
  ColumnNames(const std::vector<ValueNodeRef>& columns, std::size_t lookups) : columns_(columns) {
    if (lookups > 8) {
      set_.reserve(columns.size());
      for (const ValueNodeRef& ref : columns) set_.insert(ref.column.view());
    }
  }
  bool contains(const ColumnName& name) const {
    // An empty column list answers false without a scan, because its set is also empty.
    if (!set_.empty() || columns_.empty()) return set_.contains(name.view());
    return std::any_of(columns_.begin(), columns_.end(), [&](const ValueNodeRef& ref) { return ref.column == name; });
  }

 private:
  const std::vector<ValueNodeRef>& columns_;
  std::unordered_set<std::string_view> set_;
};

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace

// The result lists every left column, then, except for semi and anti joins, every right column. A
// right column whose name is among the left names gets the suffix: left a,b with right b,c and
// suffix "_r" give a,b,b_r,c. A suffixed name is not checked against other names.
TableBuilder& TableBuilder::join_in_place(TableBuilder right, JoinMode mode, std::vector<std::pair<Expression, Expression>> on,
                                          std::optional<std::string> suffix) {
  // *this stays moved-from until the builder is reassigned below.
  TableBuilder left = std::move(*this);
  std::string join_suffix = suffix ? std::move(*suffix) : std::string(kDefaultJoinSuffix);
  NodeName join_name(gen_rand_id(concat({"join_", left.table_name.view(), "_", right.table_name.view()})));

  const std::vector<ValueNodeRef> left_columns = left.outputs();
  const std::vector<ValueNodeRef> right_columns = right.outputs();
  std::vector<ValueNodeRef> value_nodes;
  value_nodes.reserve(left_columns.size() + right_columns.size());
  for (const ValueNodeRef& ref : left_columns) value_nodes.emplace_back(join_name, ref.column);
  if (mode != JoinMode::Semi && mode != JoinMode::Anti) {
    ColumnNames left_names(left_columns, right_columns.size());
    for (const ValueNodeRef& ref : right_columns) {
      if (left_names.contains(ref.column)) {
        value_nodes.emplace_back(join_name, ColumnName(concat({ref.column.view(), join_suffix})));
      } else {
        value_nodes.emplace_back(join_name, ref.column);
      }
    }
  }

  // The join refers to both sides by their table names. Closing each side turns those tables into
  // nodes: left here and right inside append_built.
  Join join{left.table_name, right.table_name, mode, std::move(on), std::move(join_suffix), std::nullopt, std::nullopt};
  // Each side is closed and de-duplicated on its own; nodes repeated across the sides are left to
  // the next build, which looks only at what the larger side's build has not seen.
  left.close();
  left.append_built(std::move(right));
  *this = std::move(left);
  // A fresh table, with no steps, reads the join's columns. The join node goes after both sides'
  // nodes, including their table nodes.
  table_name = NodeName(gen_rand_id(concat({join_name.view(), "_table"})));
  nodes.push_back(Node{std::move(join_name), NodeSpec(std::move(join)), std::nullopt});
  replace_table(Table{std::move(value_nodes), {}});
  return *this;
}

// References in the expressions to the left and right sentinels are pointed at the joined table. A
// right column also takes the default suffix when the left side had that name. The result keeps
// the left columns not overwritten, then the new columns. Other right columns are dropped: left
// a,b with other b,c and {d: right b} read b plus the suffix and give a,b,d.
TableBuilder& TableBuilder::with_columns_from_in_place(TableBuilder other, std::vector<std::pair<std::string, Expression>> columns,
                                                       JoinMode mode, std::vector<std::pair<Expression, Expression>> on) {
  std::vector<ColumnName> left_names;
  std::unordered_set<std::string_view> left_set;
  // The left names are taken before the join, which replaces the outputs.
  for (ValueNodeRef& ref : outputs()) {
    left_names.push_back(std::move(ref.column));
    left_set.insert(left_names.back().view());
  }

  join_in_place(std::move(other), mode, std::move(on), std::string(kDefaultJoinSuffix));

  const NodeName& joined = table_name;
  auto resolve = [&](ValueNodeRef& ref) {
    if (ref.node.view() == kLeftSentinel) {
      ref.node = joined;
    } else if (ref.node.view() == kRightSentinel) {
      ref.node = joined;
      if (left_set.contains(ref.column.view())) ref.column = ColumnName(concat({ref.column.view(), kDefaultJoinSuffix}));
    }
  };
  // These views point into `columns`, which is only moved at with_columns_in_place below, after
  // its last lookup.
  std::unordered_set<std::string_view> new_names;
  for (auto& [name, expression] : columns) {
    visit_value_node_refs_mut(expression, resolve);
    new_names.insert(name);
  }

  table_op::Select keep;
  for (const ColumnName& name : left_names) {
    if (!new_names.contains(name.view())) keep.columns.emplace_back(name, column_ref(name));
  }
  for (const auto& column : columns) {
    ColumnName name(column.first);
    Expression read = column_ref(name);
    keep.columns.emplace_back(std::move(name), std::move(read));
  }
  // WithColumns goes first so that the Select after it can read the new columns by name.
  with_columns_in_place(std::move(columns));
  table.table_operations.emplace_back(std::move(keep));
  return *this;
}

TableBuilder TableBuilder::union_(std::vector<TableBuilder> pipelines) {
  // A single pipeline is returned as it is, without a union node. An empty list still yields a
  // union node with no inputs.
  if (pipelines.size() == 1) return std::move(pipelines.front());

  Union spec;
  std::vector<ValueNodeRef> columns;
  // Kept until the end: the set refers to them.
  std::vector<std::vector<ValueNodeRef>> outputs;
  outputs.reserve(pipelines.size());
  DistinctRefs seen;
  // The longest node list stays where it is and the others go before and after it; what the
  // builds of the pipelines learnt is kept for the one whose build saw most.
  std::size_t longest = 0;
  // pipelines.size() stands for "no index chosen yet". learnt_at is where the chosen pipeline's
  // nodes will start once every earlier pipeline's nodes and its table node precede it. Node
  // counts 3 and 5 put the second at 4.
  std::size_t learnt = pipelines.size();
  std::size_t learnt_at = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pipelines.size(); ++i) {
    TableBuilder& pipeline = pipelines[i];
    spec.inputs.push_back(pipeline.table_name);
    outputs.push_back(pipeline.outputs());
    for (const ValueNodeRef& ref : outputs.back()) {
      if (seen.insert(ref)) columns.push_back(ref);
    }
    // The longest node list is the one kept in place; ties keep the earliest.
    if (pipeline.nodes.size() > pipelines[longest].nodes.size()) longest = i;
    if (pipeline.index_.size() > (learnt < pipelines.size() ? pipelines[learnt].index_.size() : 0)) {
      learnt = i;
      learnt_at = at;
    }
    at += pipeline.nodes.size() + 1;
  }

  // Pipelines are not closed here: each pipeline's nodes, then its table node, are listed in input
  // order, and de-duplication is left to a later build.
  NodeList nodes;
  NodeIndex index;
  if (!pipelines.empty()) {
    if (learnt < pipelines.size()) {
      index = std::move(pipelines[learnt].index_);
      index.shift(learnt_at);
    }
    NodeList before;
    for (std::size_t i = 0; i < longest; ++i) {
      before.append(std::move(pipelines[i].nodes));
      before.push_back(table_node(std::move(pipelines[i].table_name), std::move(pipelines[i].table)));
    }
    nodes = std::move(pipelines[longest].nodes);
    nodes.prepend(std::move(before));
    for (std::size_t i = longest; i < pipelines.size(); ++i) {
      // The longest pipeline's nodes are already in place, but its table node still follows them.
      if (i != longest) nodes.append(std::move(pipelines[i].nodes));
      nodes.push_back(table_node(std::move(pipelines[i].table_name), std::move(pipelines[i].table)));
    }
  }

  NodeName union_name(gen_rand_id("union_"));
  std::vector<ValueNodeRef> value_nodes;
  value_nodes.reserve(columns.size());
  for (ValueNodeRef& ref : columns) value_nodes.emplace_back(union_name, std::move(ref.column));
  nodes.push_back(Node{std::move(union_name), NodeSpec(std::move(spec)), std::nullopt});
  // The new table reads every distinct input reference's column under the union node, in
  // first-seen order.
  TableBuilder united({}, Table{std::move(value_nodes), {}}, NodeName(gen_rand_id("table_")));
  united.nodes = std::move(nodes);
  united.index_ = std::move(index);
  return united;
}

TableBuilder& TableBuilder::group_by_in_place(GroupBy spec) {
  // Every reference in the spec is rewritten through a NodeRefSwapper built from the current table
  // name.
  NodeRefSwapper to_table(table_name);
  auto swap = [&](ValueNodeRef& ref) { to_table.visit_value_node_refs_mut(ref); };
  node_refs::each(spec, swap);

  NodeName group_name(gen_rand_id("group_by"));
  std::vector<ValueNodeRef> value_nodes;
  value_nodes.reserve(spec.attributes.size() + spec.value_nodes.size());
  // The outputs are the attributes, then the column of each aggregation's first reference.
  for (const ValueNodeRef& ref : spec.attributes) value_nodes.emplace_back(group_name, ref.column);
  for (const Aggregation& aggregation : spec.value_nodes) {
    value_nodes.emplace_back(group_name, node_refs::first(aggregation).column);
  }

  nodes.push_back(Node{group_name, NodeSpec(std::move(spec)), std::nullopt});
  // The current table becomes a node, and a fresh table reads the group's columns.
  nodes.push_back(table_node(std::move(table_name), std::move(table)));
  replace_table(Table{std::move(value_nodes), {}});
  table_name = NodeName(gen_rand_id("table_"));
  return *this;
}

}  // namespace voram_client::dsl::table_ops
