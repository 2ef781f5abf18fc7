// The debug text of plan values, single-line or multi-line (see debug.hpp for the shapes): every
// value shows its type and variant names with its members in declaration order. Floats use the
// debug float text (1.0, 1e-5, NaN, -inf), texts are quoted, dates and date-times show their
// plain text, and references show as NodeRef(NodeName { .. }, ColumnName { .. }).
#pragma once

#include "voram_client/conditions.hpp"
#include "voram_client/debug.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/node.hpp"
#include "voram_client/table.hpp"
#include "voram_client/value_node_ref.hpp"

namespace voram_client {

void write_debug(debug::Writer& w, const Expression& e);
void write_debug(debug::Writer& w, const StringFn& f);
void write_debug(debug::Writer& w, const MathFn& f);
void write_debug(debug::Writer& w, const AggExpression& a);
void write_debug(debug::Writer& w, const PredicateValue& v);
void write_debug(debug::Writer& w, const Aggregation& a);
void write_debug(debug::Writer& w, const SortOptions& o);
void write_debug(debug::Writer& w, const RankOptions& o);
void write_debug(debug::Writer& w, DataType v);
void write_debug(debug::Writer& w, RoundMode v);
void write_debug(debug::Writer& w, WindowMapping v);
void write_debug(debug::Writer& w, BinaryOperator v);
void write_debug(debug::Writer& w, RankMethod v);
void write_debug(debug::Writer& w, const Condition& c);
void write_debug(debug::Writer& w, const Rule& r);
void write_debug(debug::Writer& w, const RuleSet& r);
// The source-column records; `params` shows as its compact JSON text.
void write_debug(debug::Writer& w, const GraphQlArrayParam& n);

// Records of nested namespaces are declared beside them, where argument-dependent lookup (as in
// `debug_string`) finds them.
namespace table {
void write_debug(debug::Writer& w, const SortBy& key);
}  // namespace table
namespace sql_value {
void write_debug(debug::Writer& w, const SqlValueNode& n);
}  // namespace sql_value
namespace http_value {
void write_debug(debug::Writer& w, const HttpValueNode& n);
}  // namespace http_value

}  // namespace voram_client
