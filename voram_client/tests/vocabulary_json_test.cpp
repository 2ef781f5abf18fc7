// JSON form of expressions, functions, literals, aggregations, conditions and rule sets: golden
// texts in both styles, and what the readers accept and refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/json/parser.hpp"

namespace voram_client {
namespace {

// Shorthand for an Int literal expression, the most common operand below.
Expression int_lit(std::int64_t v) { return expr::Value{literal::Int{v}}; }
// Builds a column literal from a single name; the goldens show such refs written as a bare string
// like "a".
Expression col(std::string_view name) { return expr::Value{literal::Node{ValueNodeRef(name)}}; }

// Writes any value with write_json and takes the text, in compact style unless the caller asks for
// Indented.
template <class T>
std::string to_json(const T& value, json::Style style = json::Style::Compact) {
  json::Writer w(style);
  write_json(w, value);
  return std::move(w).take();
}

// ---------------------------------------------------------------- golden texts

TEST(VocabularyJson, EqualsInBothStyles) {
  // Built with two operands, Equals still writes a third array element, false.
  const Condition c = cond::Equals{int_lit(1), int_lit(2)};
  // The compact style puts no whitespace between tokens.
  EXPECT_EQ(to_json(c), R"({"Equals":[{"Value":{"Int":1}},{"Value":{"Int":2}},false]})");
  // The indented style puts each member and each array element on its own line, two spaces per
  // level, with no trailing commas.
  EXPECT_EQ(to_json(c, json::Style::Indented), R"({
  "Equals": [
    {
      "Value": {
        "Int": 1
      }
    },
    {
      "Value": {
        "Int": 2
      }
    },
    false
  ]
})");
}

TEST(VocabularyJson, RuleSetInBothStyles) {
  const RuleSet rs{{Rule{cond::True{}, int_lit(1), 5}}, int_lit(0)};
  // Members come out in a fixed order: rules then default at the top, and condition, on_match,
  // priority inside a rule.
  EXPECT_EQ(to_json(rs),
            R"({"rules":[{"condition":"True","on_match":{"Value":{"Int":1}},"priority":5}],"default":{"Value":{"Int":0}}})");
  // An array of records opens on its key's line, and each record then takes its own lines.
  EXPECT_EQ(to_json(rs, json::Style::Indented), R"({
  "rules": [
    {
      "condition": "True",
      "on_match": {
        "Value": {
          "Int": 1
        }
      },
      "priority": 5
    }
  ],
  "default": {
    "Value": {
      "Int": 0
    }
  }
})");
  // No priority is written as null; no rules stay on the key's line.
  const RuleSet bare{{Rule{cond::False{}, int_lit(1), std::nullopt}}, int_lit(0)};
  // An absent priority is written as null rather than left out, so every rule carries all three
  // keys.
  EXPECT_EQ(to_json(bare),
            R"({"rules":[{"condition":"False","on_match":{"Value":{"Int":1}},"priority":null}],"default":{"Value":{"Int":0}}})");
  EXPECT_EQ(to_json(RuleSet{{}, int_lit(0)}, json::Style::Indented), "{\n  \"rules\": [],\n  \"default\": {\n    \"Value\": {\n      \"Int\": 0\n    }\n  }\n}");
}

// Compact goldens for each expression kind, then a check that the indented style carries the same
// values.
TEST(VocabularyJson, ExpressionGoldens) {
  // Defaults show in the text: Over writes GroupsToRows, Round writes HalfAwayFromZero, StartsWith
  // and Count write false, Variance writes 1, Max writes propagate_nans false, and Rank writes the
  // Average method with a null seed. Over writes an absent partition_by as null and an empty one
  // as []. It writes order_by as a two-element array of the expression list and a SortOptions
  // object. SortOptions{true, true, false} maps to descending, nulls_last, maintain_order in that
  // order.
  const std::pair<Expression, const char*> cases[] = {
      {expr::Sort{Expression(expr::RowNumber{1}), SortOptions{true, true, false}},
       R"({"Sort":{"input":{"RowNumber":{"offset":1}},"sort_options":{"descending":true,"nulls_last":true,"maintain_order":false}}})"},
      {expr::Over{col("a"), std::nullopt, std::nullopt},
       R"({"Over":{"input":{"Value":{"Node":"a"}},"partition_by":null,"order_by":null,"options":"GroupsToRows"}})"},
      {expr::Over{col("a"), std::vector<Expression>{}, std::make_pair(std::vector<Expression>{col("b")}, SortOptions{}),
                  WindowMapping::Explode},
       R"({"Over":{"input":{"Value":{"Node":"a"}},"partition_by":[],"order_by":[[{"Value":{"Node":"b"}}],)"
       R"({"descending":false,"nulls_last":false,"maintain_order":false}],"options":"Explode"}})"},
      {expr::StringConcat{{}, "", false}, R"({"StringConcat":{"expressions":[],"separator":"","ignore_nulls":false}})"},
      {expr::BinaryExpression{BinaryOperator::Divide, col("a"), Expression(expr::Null{int_lit(-3)})},
       R"({"BinaryExpression":{"operator":"Divide","left":{"Value":{"Node":"a"}},"right":{"Null":{"Value":{"Int":-3}}}}})"},
      {expr::Coalesce{{col("a"), int_lit(0)}}, R"({"Coalesce":[{"Value":{"Node":"a"}},{"Value":{"Int":0}}]})"},
      {expr::Round{col("a"), 2}, R"({"Round":{"input":{"Value":{"Node":"a"}},"decimals":2,"round_mode":"HalfAwayFromZero"}})"},
      {expr::Condition{Condition(cond::StartsWith{col("a"), "abc"})},
       R"({"Condition":{"StartsWith":[{"Value":{"Node":"a"}},"abc",false]}})"},
      {expr::Condition{Condition(cond::And{{cond::True{}, cond::Not{Condition(cond::False{})}, cond::Or{}}})},
       R"({"Condition":{"And":["True",{"Not":"False"},{"Or":[]}]}})"},
      {expr::RuleSet{RuleSet{{}, int_lit(0)}}, R"({"RuleSet":{"rules":[],"default":{"Value":{"Int":0}}}})"},
      // Functions.
      {expr::AggExpression{agg_expr::Len{}}, R"({"AggExpression":"Len"})"},
      {expr::AggExpression{agg_expr::Count{col("a")}}, R"({"AggExpression":{"Count":[{"Value":{"Node":"a"}},false]}})"},
      {expr::AggExpression{agg_expr::Variance{col("a")}}, R"({"AggExpression":{"Variance":[{"Value":{"Node":"a"}},1]}})"},
      {expr::AggExpression{agg_expr::Max{col("a")}},
       R"({"AggExpression":{"Max":{"input":{"Value":{"Node":"a"}},"propagate_nans":false}}})"},
      {expr::AggExpression{agg_expr::NUnique{col("a")}}, R"({"AggExpression":{"NUnique":{"Value":{"Node":"a"}}}})"},
      {expr::MathFn{math_fn::Log{col("a"), 10.0}}, R"({"MathFn":{"Log":{"input":{"Value":{"Node":"a"}},"base":10.0}}})"},
      {expr::MathFn{math_fn::Log{col("a"), std::numeric_limits<double>::infinity()}},
       R"({"MathFn":{"Log":{"input":{"Value":{"Node":"a"}},"base":null}}})"},
      {expr::MathFn{math_fn::Rank{col("a")}},
       R"({"MathFn":{"Rank":{"input":{"Value":{"Node":"a"}},"rank_options":{"method":"Average","descending":false},"seed":null}}})"},
      {expr::MathFn{math_fn::ArcTan{col("a")}}, R"({"MathFn":{"ArcTan":{"Value":{"Node":"a"}}}})"},
      {expr::StringFn{string_fn::ReplaceN{col("a"), Expression(expr::Value{literal::String{"x"}}),
                                           Expression(expr::Value{literal::String{"y"}}), true, 1}},
       R"({"StringFn":{"ReplaceN":{"input":{"Value":{"Node":"a"}},"pattern":{"Value":{"String":"x"}},)"
       R"("value":{"Value":{"String":"y"}},"literal":true,"n":1}}})"},
      {expr::StringFn{string_fn::StripSuffix{col("a"), col("b")}},
       R"({"StringFn":{"StripSuffix":{"input":{"Value":{"Node":"a"}},"suffix":{"Value":{"Node":"b"}}}}})"},
  };
  // Each expression must write exactly its compact golden. A Log base of infinity writes null,
  // which read_expression refuses (expected f64), so that case cannot be read back.
  for (const auto& [e, want] : cases) EXPECT_EQ(to_json(e), want);

  // Both styles write the same members: the indented text parses to the same JSON value.
  for (const auto& [e, want] : cases) {
    // Parsing both texts and comparing the resulting JSON values ignores layout, so only the
    // written values count.
    auto compact = json::parse(want);
    auto indented = json::parse(to_json(e, json::Style::Indented));
    // ASSERT stops the test at the first text that fails to parse, before that text is
    // dereferenced.
    ASSERT_TRUE(compact.ok() && indented.ok());
    // On a mismatch, the compact golden is printed to identify the case.
    EXPECT_EQ(*compact, *indented) << want;
  }
  // A unit-like function such as Len stays a bare string value in the indented style too.
  EXPECT_EQ(to_json(Expression(expr::AggExpression{agg_expr::Len{}}), json::Style::Indented), "{\n  \"AggExpression\": \"Len\"\n}");
}

TEST(VocabularyJson, LiteralAndAggregationGoldens) {
  const std::pair<PredicateValue, const char*> literals[] = {
      {literal::Null{DataType::Int}, R"({"Null":"Int"})"},
      {literal::Int{-42}, R"({"Int":-42})"},
      {literal::Dec{2.5}, R"({"Dec":2.5})"},
      {literal::Dec{3.0}, R"({"Dec":3.0})"},
      {literal::Dec{1e16}, R"({"Dec":1e16})"},
      {literal::Dec{std::nan("")}, R"({"Dec":null})"},
      {literal::Dec{-std::numeric_limits<double>::infinity()}, R"({"Dec":null})"},
      {literal::Bool{true}, R"({"Bool":true})"},
      {literal::String{"a\"b\n\x1f/\xC3\xA9"}, R"({"String":"a\"b\n\u001f/)" "\xC3\xA9" R"("})"},
      {literal::Date{Date{2024, 2, 29}}, R"({"Date":"2024-02-29"})"},
      {literal::DateTime{DateTime{Date{2024, 2, 29}, 13, 5, 0, 250'000'000}}, R"({"DateTime":"2024-02-29T13:05:00.25"})"},
      {literal::Node{ValueNodeRef(NodeName("orders"), ColumnName("amount"))}, R"({"Node":["orders","amount"]})"},
      {literal::Node{ValueNodeRef(NodeName(""), ColumnName("amount"))}, R"({"Node":"amount"})"},
  };
  // Each literal is written on its own as a PredicateValue, outside any Value wrapper.
  for (const auto& [v, want] : literals) EXPECT_EQ(to_json(v), want);

  // A plain aggregation is a single-key object whose value is the ref in its usual form.
  EXPECT_EQ(to_json(Aggregation(aggregation::Sum{ValueNodeRef("amount")})), R"({"Sum":"amount"})");
  // Weighted aggregations are records. Here value stays a bare string, while weight, which names a
  // node, becomes an array.
  const Aggregation weighted = aggregation::WeightedAvg{ValueNodeRef("price"), ValueNodeRef(NodeName("orders"), ColumnName("amount"))};
  EXPECT_EQ(to_json(weighted), R"({"WeightedAvg":{"value":"price","weight":["orders","amount"]}})");
  // In the indented style, the record's members sit one level under the variant key.
  EXPECT_EQ(to_json(Aggregation(aggregation::WeightedSum{ValueNodeRef("a"), ValueNodeRef("b")}), json::Style::Indented),
            "{\n  \"WeightedSum\": {\n    \"value\": \"a\",\n    \"weight\": \"b\"\n  }\n}");
  // A data type is written as its bare name.
  EXPECT_EQ(to_json(DataType::DateTime), R"("DateTime")");
}

// ---------------------------------------------------------------- reading

// Reads `input` and gives the error text, or "ok: " and the value written back compactly.
template <auto Read>
std::string outcome(std::string_view input) {
  // A JSON syntax error is prefixed with "parse error: ", so it cannot be mistaken for a reader's
  // refusal.
  auto v = json::parse(input);
  if (!v.ok()) return "parse error: " + v.error().to_string();
  // Read is a reader passed as a template argument; its result offers ok(), error() and the value
  // through *.
  auto r = Read(*v);
  // A reader's refusal is returned as its message alone, which is the form the error cases compare
  // against.
  if (!r.ok()) return r.error().to_string();
  // Writing the read value back shows what the reader kept: defaults filled in, unknown members
  // dropped, and members in the writer's order.
  return "ok: " + to_json(*r);
}

using Reader = std::string (*)(std::string_view);
// Each alias fixes outcome to one reader, so the cases table can mix readers behind one
// function-pointer type.
constexpr Reader E = outcome<read_expression>;
constexpr Reader C = outcome<read_condition>;
// A rule set is read from an object with rules and default, or from a two-item array in that
// order.
constexpr Reader RS = outcome<read_rule_set>;
constexpr Reader R = outcome<read_rule>;
// Among the literal cases, an integer Dec such as 3 reads as 3.0, and a DateTime given only a date
// reads as midnight of that day.
constexpr Reader PV = outcome<read_predicate_value>;
constexpr Reader DT = outcome<read_data_type>;
// Aggregation refs follow the ValueNodeRef reading rules, so a bad ref inside them yields the
// untagged enum message rather than a member-specific one.
constexpr Reader AG = outcome<read_aggregation>;
// Sort options are read either as an object, where unknown keys are ignored, or as three booleans
// in descending, nulls_last, maintain_order order.
constexpr Reader SO = outcome<read_sort_options>;

// `$` in the inputs stands for a valid expression.
constexpr std::string_view kX = R"({"Value":{"Int":1}})";
// Replaces every $ with kX. Nothing escapes a $, so an input cannot contain one literally.
// Expected ok texts that mention $ go through it too, so both sides name the same expression.
std::string expand(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '$') out.append(kX); else out.push_back(c);
  }
  return out;
}

// The expression reader's unknown-variant message names the variants in this order, and the cases
// compare against it verbatim.
constexpr const char* kExpressionList =
    "one of `StringConcat`, `Coalesce`, `Null`, `BinaryExpression`, `MathFn`, `AggExpression`, `Value`, `Round`, "
    "`RowNumber`, `Sort`, `Over`, `RuleSet`, `Condition`, `StringFn`";
// The same kind of list for the condition reader's unknown-variant message.
constexpr const char* kConditionList =
    "one of `Equals`, `Less`, `LessOrEqual`, `Greater`, `GreaterOrEqual`, `Between`, `StartsWith`, `EndsWith`, "
    "`Contains`, `IsEmpty`, `True`, `False`, `And`, `Or`, `Not`";

// One reader call and its expected outcome. want is a std::string because several entries are
// built by concatenation or by expand.
struct Case {
  Reader read;
  const char* input;
  std::string want;  // the error text, or "ok: " and the compact text written back
};

// A variant is a single-key object, or a bare string for unit variants only. {"Name":null} is
// accepted for a unit variant, but any other data there is refused with "expected unit". The name
// is looked up before its data is examined, so an unknown name is reported ahead of malformed
// data.
TEST(VocabularyJson, ReadersAcceptAndRefuse) {
  const std::string ok_x = "ok: " + expand("$");
  // Record variants require objects and ignore unknown members, even malformed ones such as extra.
  // Tuple variants require arrays of the exact length: an empty array reports null, a short one
  // names the expected count, and a long one asks for fewer elements. Coalesce refuses an empty
  // list. Rules, rule sets, sort options and rank options accept an object or a positional array,
  // but the Rule array needs all three items, while the object form lets priority be missing.
  const Case cases[] = {
      // Expression envelope and names.
      {E, R"("Null")", "invalid type: unit variant, expected newtype variant"},
      {E, R"("Round")", "invalid type: unit variant, expected struct variant"},
      {E, R"("round")", std::string("unknown variant `round`, expected ") + kExpressionList},
      {E, R"({"Null":$,"Value":{"Int":1}})", "invalid value: map, expected map with a single key"},
      {E, R"({})", "invalid value: map, expected map with a single key"},
      {E, R"(null)", "invalid type: null, expected string or map"},
      {E, R"([$])", "invalid type: sequence, expected string or map"},
      {E, R"(true)", "invalid type: boolean `true`, expected string or map"},
      // The name is checked before the data.
      {E, R"({"Nope":[1,2]})", std::string("unknown variant `Nope`, expected ") + kExpressionList},
      // Record variants take objects only.
      {E, R"({"Round":[$,2,"HalfToEven"]})", "invalid type: sequence, expected struct variant"},
      {E, R"({"Round":{"input":$,"decimals":2,"round_mode":"HalfToEven","extra":[1,{"bad":null}]}})",
       "ok: " + expand(R"({"Round":{"input":$,"decimals":2,"round_mode":"HalfToEven"}})")},
      {E, R"({"RowNumber":null})", "invalid type: null, expected struct variant"},
      {E, R"({"Coalesce":[]})", "Expected vector to have at least one element"},
      {E, R"({"Coalesce":[$,5]})", "invalid type: integer `5`, expected string or map"},
      {E, R"({"Coalesce":$})", "invalid type: map, expected a sequence"},
      {E, R"({"Coalesce":[$]})", "ok: " + expand(R"({"Coalesce":[$]})")},
      {E, R"({"Null":null})", "invalid type: null, expected string or map"},
      {E, R"({"StringConcat":{"separator":"","ignore_nulls":true,"expressions":[]}})",
       R"(ok: {"StringConcat":{"expressions":[],"separator":"","ignore_nulls":true}})"},
      {E, R"({"StringConcat":{"expressions":[],"separator":5,"ignore_nulls":true}})", "invalid type: integer `5`, expected a string"},
      {E, R"({"StringConcat":{"expressions":[],"separator":"","ignore_nulls":"no"}})",
       "invalid type: string \"no\", expected a boolean"},
      {E, R"({"StringConcat":{"expressions":{},"separator":""}})", "invalid type: map, expected a sequence"},
      {E, R"({"StringConcat":{"separator":""}})", "missing field `expressions`"},
      // Over: optional members and the order_by pair.
      {E, R"({"Over":{"options":"Explode","order_by":null,"input":$}})",
       "ok: " + expand(R"({"Over":{"input":$,"partition_by":null,"order_by":null,"options":"Explode"}})")},
      {E, R"({"Over":{"input":$,"order_by":[[]],"options":"Explode"}})", "invalid length 1, expected a tuple of size 2"},
      {E, R"({"Over":{"input":$,"order_by":[],"options":"Explode"}})", "invalid length 0, expected a tuple of size 2"},
      {E, R"({"Over":{"input":$,"order_by":[[],[true,true,true],1],"options":"Explode"}})",
       "invalid length 3, expected fewer elements in array"},
      {E, R"({"Over":{"input":$,"order_by":{},"options":"Explode"}})", "invalid type: map, expected a tuple of size 2"},
      {E, R"({"Over":{"input":$,"order_by":[5,[true,true,true]],"options":"Explode"}})", "invalid type: integer `5`, expected a sequence"},
      {E, R"({"Over":{"input":$,"partition_by":[$],"order_by":[[$],[true,false,true]],"options":"Explode"}})",
       "ok: " + expand(R"({"Over":{"input":$,"partition_by":[$],"order_by":[[$],{"descending":true,"nulls_last":false,)"
                       R"("maintain_order":true}],"options":"Explode"}})")},
      {E, R"({"Over":{"input":$,"partition_by":5,"options":"Explode"}})", "invalid type: integer `5`, expected a sequence"},
      {E, R"({"Over":{"input":$,"options":"explode"}})", "unknown variant `explode`, expected `GroupsToRows` or `Explode`"},
      {E, R"({"Over":{"input":$}})", "missing field `options`"},
      // Sort options.
      {E, R"({"Sort":{"input":$,"sort_options":[true,false]}})", "invalid length 2, expected struct SortOptions with 3 elements"},
      {E, R"({"Sort":{"input":$,"sort_options":[true,false,true,true]}})", "invalid length 4, expected fewer elements in array"},
      {E, R"({"Sort":{"input":$,"sort_options":"x"}})", "invalid type: string \"x\", expected struct SortOptions"},
      {SO, R"({"maintain_order":true,"descending":false,"x":1,"nulls_last":true})",
       R"(ok: {"descending":false,"nulls_last":true,"maintain_order":true})"},
      {SO, R"({"descending":true})", "missing field `nulls_last`"},
      {SO, R"([true,false,1])", "invalid type: integer `1`, expected a boolean"},
      // Integer widths.
      {E, R"({"Round":{"input":$,"decimals":2.0,"round_mode":"HalfToEven"}})", "invalid type: floating point `2.0`, expected u32"},
      {E, R"({"Round":{"input":$,"decimals":-1,"round_mode":"HalfToEven"}})", "invalid value: integer `-1`, expected u32"},
      {E, R"({"Round":{"input":$,"decimals":4294967296,"round_mode":"HalfToEven"}})", "invalid value: integer `4294967296`, expected u32"},
      {E, R"({"Round":{"input":$,"decimals":4294967295,"round_mode":{"HalfToEven":null}}})",
       "ok: " + expand(R"({"Round":{"input":$,"decimals":4294967295,"round_mode":"HalfToEven"}})")},
      {E, R"({"Round":{"input":$,"decimals":1,"round_mode":"Up"}})", "unknown variant `Up`, expected `HalfAwayFromZero` or `HalfToEven`"},
      {E, R"({"RowNumber":{"offset":9223372036854775808}})", "invalid value: integer `9223372036854775808`, expected i64"},
      {E, R"({"RowNumber":{"offset":-9223372036854775808}})", R"(ok: {"RowNumber":{"offset":-9223372036854775808}})"},
      {E, R"({"RowNumber":{}})", "missing field `offset`"},
      // Operators; members are read before missing ones are looked for.
      {E, R"({"BinaryExpression":{"operator":"add","left":$,"right":$}})",
       "unknown variant `add`, expected one of `Add`, `Subtract`, `Multiply`, `Divide`"},
      {E, R"({"BinaryExpression":{"operator":{"Add":null},"left":$,"right":$}})",
       "ok: " + expand(R"({"BinaryExpression":{"operator":"Add","left":$,"right":$}})")},
      {E, R"({"BinaryExpression":{"operator":{"Add":1},"left":$,"right":$}})", "invalid type: integer `1`, expected unit"},
      {E, R"({"BinaryExpression":{"operator":{},"left":$,"right":$}})", "invalid value: map, expected map with a single key"},
      {E, R"({"BinaryExpression":{"right":$}})", "missing field `operator`"},
      {E, R"({"BinaryExpression":{"right":$,"left":"Null"}})", "invalid type: unit variant, expected newtype variant"},

      // String, math and aggregate functions.
      {E, R"({"AggExpression":"Len"})", R"(ok: {"AggExpression":"Len"})"},
      {E, R"({"AggExpression":{"Len":null}})", R"(ok: {"AggExpression":"Len"})"},
      {E, R"({"AggExpression":{"Len":0}})", "invalid type: integer `0`, expected unit"},
      {E, R"({"AggExpression":5})", "invalid type: integer `5`, expected string or map"},
      {E, R"({"AggExpression":{"Sum":$,"Len":null}})", "invalid value: map, expected map with a single key"},
      {E, R"({"AggExpression":"Count"})", "invalid type: unit variant, expected tuple variant"},
      {E, R"({"AggExpression":{"Count":[]}})", "invalid type: null, expected tuple variant AggExpression::Count"},
      {E, R"({"AggExpression":{"Count":[$]}})", "invalid length 1, expected tuple variant AggExpression::Count with 2 elements"},
      {E, R"({"AggExpression":{"Count":[$,true,1]}})", "invalid length 3, expected fewer elements in array"},
      {E, R"({"AggExpression":{"Count":{}}})", "invalid type: map, expected tuple variant"},
      {E, R"({"AggExpression":{"Count":null}})", "invalid type: null, expected tuple variant"},
      {E, R"({"AggExpression":{"Count":[5,true]}})", "invalid type: integer `5`, expected string or map"},
      {E, R"({"AggExpression":{"Count":[$,"true"]}})", "invalid type: string \"true\", expected a boolean"},
      {E, R"({"AggExpression":{"StandardDeviation":[$,0]}})", "ok: " + expand(R"({"AggExpression":{"StandardDeviation":[$,0]}})")},
      {E, R"({"AggExpression":{"StandardDeviation":[$,255]}})", "ok: " + expand(R"({"AggExpression":{"StandardDeviation":[$,255]}})")},
      {E, R"({"AggExpression":{"StandardDeviation":[$,256]}})", "invalid value: integer `256`, expected u8"},
      {E, R"({"AggExpression":{"Variance":[$,-1]}})", "invalid value: integer `-1`, expected u8"},
      {E, R"({"AggExpression":{"Variance":[$,1.0]}})", "invalid type: floating point `1.0`, expected u8"},
      {E, R"({"AggExpression":{"Variance":[]}})", "invalid type: null, expected tuple variant AggExpression::Variance"},
      {E, R"({"AggExpression":{"StandardDeviation":[$]}})",
       "invalid length 1, expected tuple variant AggExpression::StandardDeviation with 2 elements"},
      {E, R"({"AggExpression":{"Min":[$,true]}})", "invalid type: sequence, expected struct variant"},
      {E, R"({"AggExpression":{"Min":{"input":$}}})", "missing field `propagate_nans`"},
      {E, R"({"AggExpression":{"Max":{"propagate_nans":true}}})", "missing field `input`"},
      {E, R"({"AggExpression":"First"})", "invalid type: unit variant, expected newtype variant"},
      {E, R"({"AggExpression":{"Avg":$}})",
       "unknown variant `Avg`, expected one of `Min`, `Max`, `First`, `Last`, `Sum`, `Product`, `Count`, `Mean`, `Median`, "
       "`StandardDeviation`, `Variance`, `Len`, `NUnique`"},
      {E, R"({"StringFn":"Uppercase"})", "invalid type: unit variant, expected newtype variant"},
      {E, R"({"StringFn":"Zfill"})", "invalid type: unit variant, expected struct variant"},
      {E, R"({"StringFn":{"Uppercase":null}})", "invalid type: null, expected string or map"},
      {E, R"({"StringFn":{"Zfill":[$,$]}})", "invalid type: sequence, expected struct variant"},
      {E, R"({"StringFn":{"StripPrefix":{"input":$,"suffix":$}}})", "missing field `prefix`"},
      {E, R"({"StringFn":{"Trim":$}})",
       "unknown variant `Trim`, expected one of `Zfill`, `Uppercase`, `Lowercase`, `ReplaceN`, `StripChars`, "
       "`StripCharsEnd`, `StripCharsStart`, `StripPrefix`, `StripSuffix`"},
      {E, R"({"StringFn":{"ReplaceN":{"n":null,"literal":false,"value":$,"pattern":$,"input":$}}})",
       "ok: " + expand(R"({"StringFn":{"ReplaceN":{"input":$,"pattern":$,"value":$,"literal":false,"n":null}}})")},
      {E, R"({"StringFn":{"ReplaceN":{"input":$,"pattern":$,"value":$,"literal":false,"n":-1}}})",
       "ok: " + expand(R"({"StringFn":{"ReplaceN":{"input":$,"pattern":$,"value":$,"literal":false,"n":-1}}})")},
      {E, R"({"StringFn":{"ReplaceN":{"input":$,"pattern":$,"value":$,"literal":false,"n":9223372036854775808}}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {E, R"({"StringFn":{"ReplaceN":{"input":$,"pattern":$,"value":$}}})", "missing field `literal`"},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":["Dense",true]}}})",
       "ok: " + expand(R"({"MathFn":{"Rank":{"input":$,"rank_options":{"method":"Dense","descending":true},"seed":null}}})")},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":{"method":{"Dense":null},"descending":false},"seed":18446744073709551615}}})",
       "ok: " + expand(R"({"MathFn":{"Rank":{"input":$,"rank_options":{"method":"Dense","descending":false},"seed":18446744073709551615}}})")},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":["Dense",true],"seed":-1}}})", "invalid value: integer `-1`, expected u64"},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":[]}}})", "invalid length 0, expected struct RankOptions with 2 elements"},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":["Dense"]}}})", "invalid length 1, expected struct RankOptions with 2 elements"},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":["Dense",true,1]}}})", "invalid length 3, expected fewer elements in array"},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":"Dense"}}})", "invalid type: string \"Dense\", expected struct RankOptions"},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":{"descending":true}}}})", "missing field `method`"},
      {E, R"({"MathFn":{"Rank":{"input":$,"rank_options":["dense",true]}}})",
       "unknown variant `dense`, expected one of `Average`, `Min`, `Max`, `Dense`, `Ordinal`, `Random`"},
      {E, R"({"MathFn":{"Rank":{"input":$,"seed":1}}})", "missing field `rank_options`"},
      {E, R"({"MathFn":{"Rank":{}}})", "missing field `input`"},
      {E, R"({"MathFn":{"Log":{"input":$,"base":10}}})", "ok: " + expand(R"({"MathFn":{"Log":{"input":$,"base":10.0}}})")},
      {E, R"({"MathFn":{"Log":{"input":$,"base":null}}})", "invalid type: null, expected f64"},
      {E, R"({"MathFn":{"Ln":$}})",
       "unknown variant `Ln`, expected one of `Abs`, `NaturalLog`, `Exp`, `Log`, `Pow`, `Sqrt`, `Sin`, `Cos`, `Tan`, "
       "`ArcSin`, `ArcCos`, `ArcTan`, `Rank`"},
      {E, R"({"MathFn":{"Pow":{"input":$}}})", "missing field `power`"},

      // Literal values and data types.
      {PV, R"({"Dec":null})", "invalid type: null, expected f64"},
      {PV, R"({"Dec":3})", R"(ok: {"Dec":3.0})"},
      {PV, R"({"Int":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {PV, R"({"Int":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {PV, R"({"Int":-0})", "invalid type: floating point `-0.0`, expected i64"},
      {PV, R"({"Int":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {PV, R"({"Int":-9223372036854775808})", R"(ok: {"Int":-9223372036854775808})"},
      {PV, R"({"Int":"5"})", "invalid type: string \"5\", expected i64"},
      {PV, R"("Int")", "invalid type: unit variant, expected newtype variant"},
      {PV, R"({"Float":1.5})",
       "unknown variant `Float`, expected one of `Null`, `Bool`, `Int`, `Dec`, `String`, `Date`, `DateTime`, `Node`"},
      {PV, R"({"Null":"Float"})", R"(ok: {"Null":"Float"})"},
      {PV, R"({"Null":{"Float":null}})", R"(ok: {"Null":"Float"})"},
      {PV, R"({"Null":{"Float":0}})", "invalid type: integer `0`, expected unit"},
      {PV, R"({"Null":5})", "invalid type: integer `5`, expected string or map"},
      {PV, R"({"Null":{}})", "invalid value: map, expected map with a single key"},
      {PV, R"({"Null":"Decimal"})",
       "unknown variant `Decimal`, expected one of `Int`, `Float`, `String`, `Bool`, `Date`, `DateTime`"},
      {PV, R"({"Bool":1})", "invalid type: integer `1`, expected a boolean"},
      {PV, R"({"String":null})", "invalid type: null, expected a string"},
      {PV, R"({"Date":null})", "invalid type: null, expected a date string"},
      {PV, R"({"DateTime":5})", "invalid type: integer `5`, expected a datetime string"},
      {PV, R"({"Date":"2024-02-29"})", R"(ok: {"Date":"2024-02-29"})"},
      {PV, R"({"DateTime":"2024-02-29"})", R"(ok: {"DateTime":"2024-02-29T00:00:00"})"},
      {PV, R"({"Node":5})", "data did not match any variant of untagged enum Raw"},
      {PV, R"({"Node":["a"]})", "data did not match any variant of untagged enum Raw"},
      {PV, R"({"Node":["n","c"]})", R"(ok: {"Node":["n","c"]})"},
      {DT, R"("Date")", R"(ok: "Date")"},
      {DT, R"({"Bool":null})", R"(ok: "Bool")"},
      {DT, R"("int")", "unknown variant `int`, expected one of `Int`, `Float`, `String`, `Bool`, `Date`, `DateTime`"},
      {DT, R"(3)", "invalid type: integer `3`, expected string or map"},

      // Aggregations.
      {AG, R"({"Sum":["orders","amount"]})", R"(ok: {"Sum":["orders","amount"]})"},
      {AG, R"({"Unique":"amount"})", R"(ok: {"Unique":"amount"})"},
      {AG, R"({"Sum":5})", "data did not match any variant of untagged enum Raw"},
      {AG, R"({"WeightedSum":["a","b"]})", "invalid type: sequence, expected struct variant"},
      {AG, R"({"WeightedSum":{"weight":"b"}})", "missing field `value`"},
      {AG, R"({"WeightedSum":{"value":"a"}})", "missing field `weight`"},
      {AG, R"({"WeightedSum":{"weight":5,"value":"a"}})", "data did not match any variant of untagged enum Raw"},
      {AG, R"({"WeightedSum":{"value":"a","weight":"b","note":1}})", R"(ok: {"WeightedSum":{"value":"a","weight":"b"}})"},
      {AG, R"("Sum")", "invalid type: unit variant, expected newtype variant"},
      {AG, R"("WeightedMedian")", "invalid type: unit variant, expected struct variant"},
      {AG, R"({"Count":"a"})",
       "unknown variant `Count`, expected one of `Sum`, `Avg`, `Median`, `WeightedSum`, `WeightedAvg`, `WeightedMedian`, `Unique`"},

      // Conditions.
      {C, R"("True")", R"(ok: "True")"},
      {C, R"({"False":null})", R"(ok: "False")"},
      {C, R"({"True":{}})", "invalid type: map, expected unit"},
      {C, R"({"True":null,"False":null})", "invalid value: map, expected map with a single key"},
      {C, R"(5)", "invalid type: integer `5`, expected string or map"},
      {C, R"("equals")", std::string("unknown variant `equals`, expected ") + kConditionList},
      {C, R"("Equals")", "invalid type: unit variant, expected tuple variant"},
      {C, R"({"Equals":{}})", "invalid type: map, expected tuple variant"},
      {C, R"({"Equals":[]})", "invalid type: null, expected tuple variant Condition::Equals"},
      {C, R"({"GreaterOrEqual":[]})", "invalid type: null, expected tuple variant Condition::GreaterOrEqual"},
      {C, R"({"EndsWith":[]})", "invalid type: null, expected tuple variant Condition::EndsWith"},
      {C, R"({"Equals":[$,$]})", "invalid length 2, expected tuple variant Condition::Equals with 3 elements"},
      {C, R"({"Less":[$]})", "invalid length 1, expected tuple variant Condition::Less with 2 elements"},
      {C, R"({"LessOrEqual":[$]})", "invalid length 1, expected tuple variant Condition::LessOrEqual with 2 elements"},
      {C, R"({"Between":[$,$]})", "invalid length 2, expected tuple variant Condition::Between with 3 elements"},
      {C, R"({"StartsWith":[$,"a"]})", "invalid length 2, expected tuple variant Condition::StartsWith with 3 elements"},
      {C, R"({"Less":[$,$,false]})", "invalid length 3, expected fewer elements in array"},
      {C, R"({"Less":[$,5,false]})", "invalid type: integer `5`, expected string or map"},
      {C, R"({"Contains":[$,5,false]})", "invalid type: integer `5`, expected a string"},
      {C, R"({"Contains":[$,"a","false"]})", "invalid type: string \"false\", expected a boolean"},
      {C, R"({"Contains":[$,"a",true]})", "ok: " + expand(R"({"Contains":[$,"a",true]})")},
      {C, R"({"Equals":[$,$,true]})", "ok: " + expand(R"({"Equals":[$,$,true]})")},
      {C, R"({"Between":[$,$,$]})", "ok: " + expand(R"({"Between":[$,$,$]})")},
      {C, R"("IsEmpty")", "invalid type: unit variant, expected newtype variant"},
      {C, R"("Not")", "invalid type: unit variant, expected newtype variant"},
      {C, R"("And")", "invalid type: unit variant, expected newtype variant"},
      {C, R"({"Not":"True"})", R"(ok: {"Not":"True"})"},
      {C, R"({"And":"True"})", "invalid type: string \"True\", expected a sequence"},
      {C, R"({"Or":["True",5]})", "invalid type: integer `5`, expected string or map"},
      {C, R"({"And":[]})", R"(ok: {"And":[]})"},
      {C, R"({"IsEmpty":null})", "invalid type: null, expected string or map"},

      // Rules and rule sets.
      {RS, R"({"rules":[],"default":$,"extra":5})", "ok: " + expand(R"({"rules":[],"default":$})")},
      {RS, R"({})", "missing field `rules`"},
      {RS, R"({"rules":[]})", "missing field `default`"},
      {RS, R"({"default":5,"rules":5})", "invalid type: integer `5`, expected string or map"},
      {RS, R"({"rules":{},"default":$})", "invalid type: map, expected a sequence"},
      {RS, R"([[],$])", "ok: " + expand(R"({"rules":[],"default":$})")},
      {RS, R"([])", "invalid length 0, expected struct RuleSet with 2 elements"},
      {RS, R"([[]])", "invalid length 1, expected struct RuleSet with 2 elements"},
      {RS, R"([[],$,1])", "invalid length 3, expected fewer elements in array"},
      {RS, R"(5)", "invalid type: integer `5`, expected struct RuleSet"},
      {RS, R"({"rules":[5],"default":$})", "invalid type: integer `5`, expected struct Rule"},
      {R, R"(["True",$])", "invalid length 2, expected struct Rule with 3 elements"},
      {R, R"(["True",$,null])", "ok: " + expand(R"({"condition":"True","on_match":$,"priority":null})")},
      {R, R"(["True",$,1,2])", "invalid length 4, expected fewer elements in array"},
      {R, R"({"on_match":$})", "missing field `condition`"},
      {R, R"({"condition":"True"})", "missing field `on_match`"},
      {R, R"({"condition":"True","on_match":$})", "ok: " + expand(R"({"condition":"True","on_match":$,"priority":null})")},
      {R, R"({"condition":"True","on_match":$,"priority":-2147483648})",
       "ok: " + expand(R"({"condition":"True","on_match":$,"priority":-2147483648})")},
      {R, R"({"condition":"True","on_match":$,"priority":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R, R"({"condition":"True","on_match":$,"priority":5.0})", "invalid type: floating point `5.0`, expected i32"},
      {R, R"({"condition":"True","on_match":$,"priority":"5"})", "invalid type: string \"5\", expected i32"},
      {R, R"({"priority":"5","condition":"True"})", "invalid type: string \"5\", expected i32"},
  };
  // Members are read in input order and the first bad one is reported. Missing members are looked
  // for only afterwards, so {"priority":"5","condition":"True"} reports the i32 error rather than
  // the missing on_match.
  for (const Case& c : cases) {
    // Only the input is expanded here; wants that mention $ were expanded when the table was
    // built.
    const std::string input = expand(c.input);
    // The whole message is compared, including the integer widths it names. decimals is u32
    // (4294967295 accepted, 4294967296 refused), the Variance and StandardDeviation count is u8
    // (255 accepted, 256 refused), offset and n are i64, seed is u64 and priority is i32. Numbers
    // written with a fraction, an exponent or as -0 are refused even when whole, and 1e3 is
    // reported as 1000.0.
    EXPECT_EQ(c.read(input), c.want) << input;
  }
}

// Invalid dates in both literal kinds are refused with exactly the text that parse_date or
// parse_datetime gives for the same input.
TEST(VocabularyJson, DateRefusalsCarryTheDateReadingsMessage) {
  // 2023 is not a leap year, month 13 does not exist, and the third text is not a date at all.
  for (const char* text : {"2023-02-29", "2024-13-01", "yesterday"}) {
    auto as_date = parse_date(text);
    auto as_datetime = parse_datetime(text);
    // Both parsers must refuse each text for the expected messages to mean anything; ASSERT ends
    // the test if either accepts one.
    ASSERT_FALSE(as_date.ok());
    ASSERT_FALSE(as_datetime.ok());
    // The reader's message is compared with the parser's directly, so the reader adds neither a
    // prefix nor a position.
    EXPECT_EQ(PV(std::string(R"({"Date":")") + text + "\"}"), as_date.error()) << text;
    EXPECT_EQ(PV(std::string(R"({"DateTime":")") + text + "\"}"), as_datetime.error()) << text;
    // Nested in an expression, the message passes up unchanged.
    EXPECT_EQ(E(std::string(R"({"Value":{"Date":")") + text + "\"}}"), as_date.error()) << text;
  }
}

}  // namespace
}  // namespace voram_client
