// The JSON form of nodes and node lists: golden texts in both styles, the errors of reading a
// node-list text with their positions, and what each kind's reader accepts and refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "node_fixtures.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"
#include "voram_client/node_serialization.hpp"

namespace voram_client {
namespace {

using namespace voram_client::testing;

// The whole fixture plan in one line, one node per raw string. every_kind_plan must produce
// exactly this text, and reading it back must write it again unchanged.
constexpr std::string_view kGoldenCompact =
    "["
    R"json({"name":"amount","spec":{"type":"SqlValueNode","sql_projection":"SUM(amount)","data_view_name":"sales","data_type":"Float","column_name":null}},)json"
    R"json({"name":"ids","spec":{"type":"GraphQlArrayParam","param_name":"ids","value":"[1,2]","data_view_name":"dv","data_type":"Int","column_name":"id"},"metadata":{}},)json"
    R"json({"name":"region","spec":{"type":"HttpValueNode","params":{"B":"x","a":{"z":1,"y":[true,null,-2.5]},"b":1},"data_view_name":"regions","data_type":"String","column_name":"region"},"metadata":{"exclude_from_output":true,"source":"user"}},)json"
    R"json({"name":"bucket","spec":{"type":"DerivedNode","rule_set":{"rules":[{"condition":{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":100}}]},"on_match":{"Value":{"String":"big"}},"priority":null}],"default":{"Value":{"String":"small"}}},"depend_on":["amount"],"column_name":null},"metadata":{"source":"system"}},)json"
    R"json({"name":"joined","spec":{"type":"Join","left":"t1","right":"t2","join_mode":"Inner","join_on":[[{"Value":{"Node":["t1","id"]}},{"Value":{"Node":["t2","id"]}}]],"suffix":"_r","left_branch_name":null,"right_branch_name":"rb"}},)json"
    R"json({"name":"fork","spec":{"type":"Fork","value_nodes":["a",["t","b"]]}},)json"
    R"json({"name":"grouped","spec":{"type":"GroupBy","attributes":["region"],"value_nodes":[{"Sum":"amount"},{"WeightedAvg":{"value":["t","p"],"weight":"q"}}],"filter":"True"}},)json"
    R"json({"name":"all","spec":{"type":"Union","inputs":["t1","t2"],"columns":null}},)json"
    R"json({"name":"table","spec":{"type":"Table","value_nodes":["amount",["t","x"]],"table_operations":[{"Sort":[{"by":{"Value":{"Node":"x"}},"descending":true,"nulls_last":false}]},{"Filter":{"IsEmpty":{"Value":{"Node":"x"}}}},{"Limit":{"offset":-1,"limit":null}},{"Select":[["y",{"Value":{"Int":1}}]]},{"WithColumns":[["z",{"Value":{"Dec":0.5}}]]},{"WithRowNumber":["rn",null]}]}},)json"
    R"json({"name":"long","spec":{"type":"Unpivot","retained_columns":["id"],"column_mappings":[{"source":{"ByName":["t","a"]},"target_column":"v"},{"source":{"ByDataType":{"data_type":"Float","potential_sources":["b"]}},"target_column":"w"}],"write_unpivoted_column_name":"src","write_unpivoted_column_type":null,"attribute_index_name":null,"index_name":null}},)json"
    R"json({"name":"brk","spec":{"type":"Breakdown","attributes":["region"],"value_nodes":[{"Sum":"amount"}],"filter":"True","node_id_separator":null,"level_operations":[[{"start":1,"end":3},{"Limit":{"offset":null,"limit":5}}],[null,{"Filter":"True"}],[null,{"Sort":[{"by":{"Value":{"Node":"amount"}},"descending":false,"nulls_last":true}]}]]}})json"
    "]";

// The same plan in the indented layout; the position test also uses the part of it that comes
// before the fork node.
constexpr std::string_view kGoldenIndented = R"json([
  {
    "name": "amount",
    "spec": {
      "type": "SqlValueNode",
      "sql_projection": "SUM(amount)",
      "data_view_name": "sales",
      "data_type": "Float",
      "column_name": null
    }
  },
  {
    "name": "ids",
    "spec": {
      "type": "GraphQlArrayParam",
      "param_name": "ids",
      "value": "[1,2]",
      "data_view_name": "dv",
      "data_type": "Int",
      "column_name": "id"
    },
    "metadata": {}
  },
  {
    "name": "region",
    "spec": {
      "type": "HttpValueNode",
      "params": {
        "B": "x",
        "a": {
          "z": 1,
          "y": [
            true,
            null,
            -2.5
          ]
        },
        "b": 1
      },
      "data_view_name": "regions",
      "data_type": "String",
      "column_name": "region"
    },
    "metadata": {
      "exclude_from_output": true,
      "source": "user"
    }
  },
  {
    "name": "bucket",
    "spec": {
      "type": "DerivedNode",
      "rule_set": {
        "rules": [
          {
            "condition": {
              "Greater": [
                {
                  "Value": {
                    "Node": "amount"
                  }
                },
                {
                  "Value": {
                    "Int": 100
                  }
                }
              ]
            },
            "on_match": {
              "Value": {
                "String": "big"
              }
            },
            "priority": null
          }
        ],
        "default": {
          "Value": {
            "String": "small"
          }
        }
      },
      "depend_on": [
        "amount"
      ],
      "column_name": null
    },
    "metadata": {
      "source": "system"
    }
  },
  {
    "name": "joined",
    "spec": {
      "type": "Join",
      "left": "t1",
      "right": "t2",
      "join_mode": "Inner",
      "join_on": [
        [
          {
            "Value": {
              "Node": [
                "t1",
                "id"
              ]
            }
          },
          {
            "Value": {
              "Node": [
                "t2",
                "id"
              ]
            }
          }
        ]
      ],
      "suffix": "_r",
      "left_branch_name": null,
      "right_branch_name": "rb"
    }
  },
  {
    "name": "fork",
    "spec": {
      "type": "Fork",
      "value_nodes": [
        "a",
        [
          "t",
          "b"
        ]
      ]
    }
  },
  {
    "name": "grouped",
    "spec": {
      "type": "GroupBy",
      "attributes": [
        "region"
      ],
      "value_nodes": [
        {
          "Sum": "amount"
        },
        {
          "WeightedAvg": {
            "value": [
              "t",
              "p"
            ],
            "weight": "q"
          }
        }
      ],
      "filter": "True"
    }
  },
  {
    "name": "all",
    "spec": {
      "type": "Union",
      "inputs": [
        "t1",
        "t2"
      ],
      "columns": null
    }
  },
  {
    "name": "table",
    "spec": {
      "type": "Table",
      "value_nodes": [
        "amount",
        [
          "t",
          "x"
        ]
      ],
      "table_operations": [
        {
          "Sort": [
            {
              "by": {
                "Value": {
                  "Node": "x"
                }
              },
              "descending": true,
              "nulls_last": false
            }
          ]
        },
        {
          "Filter": {
            "IsEmpty": {
              "Value": {
                "Node": "x"
              }
            }
          }
        },
        {
          "Limit": {
            "offset": -1,
            "limit": null
          }
        },
        {
          "Select": [
            [
              "y",
              {
                "Value": {
                  "Int": 1
                }
              }
            ]
          ]
        },
        {
          "WithColumns": [
            [
              "z",
              {
                "Value": {
                  "Dec": 0.5
                }
              }
            ]
          ]
        },
        {
          "WithRowNumber": [
            "rn",
            null
          ]
        }
      ]
    }
  },
  {
    "name": "long",
    "spec": {
      "type": "Unpivot",
      "retained_columns": [
        "id"
      ],
      "column_mappings": [
        {
          "source": {
            "ByName": [
              "t",
              "a"
            ]
          },
          "target_column": "v"
        },
        {
          "source": {
            "ByDataType": {
              "data_type": "Float",
              "potential_sources": [
                "b"
              ]
            }
          },
          "target_column": "w"
        }
      ],
      "write_unpivoted_column_name": "src",
      "write_unpivoted_column_type": null,
      "attribute_index_name": null,
      "index_name": null
    }
  },
  {
    "name": "brk",
    "spec": {
      "type": "Breakdown",
      "attributes": [
        "region"
      ],
      "value_nodes": [
        {
          "Sum": "amount"
        }
      ],
      "filter": "True",
      "node_id_separator": null,
      "level_operations": [
        [
          {
            "start": 1,
            "end": 3
          },
          {
            "Limit": {
              "offset": null,
              "limit": 5
            }
          }
        ],
        [
          null,
          {
            "Filter": "True"
          }
        ],
        [
          null,
          {
            "Sort": [
              {
                "by": {
                  "Value": {
                    "Node": "amount"
                  }
                },
                "descending": false,
                "nulls_last": true
              }
            ]
          }
        ]
      ]
    }
  }
])json";

// Dereferences the write result, so it is only called on lists whose writing succeeds.
std::string compact(const std::vector<Node>& nodes) { return *write_node_list(nodes, json::Style::Compact); }

// "<ok>" or the error as displayed, with its position.
std::string outcome(std::string_view text) {
  // to_string on the error appends its line and column, so these expected texts carry positions,
  // unlike the messages returned by respec.
  auto nodes = read_node_list(text);
  return nodes.ok() ? "<ok>" : nodes.error().to_string();
}

// A spec read from a one-node list and written back compact, or the reading error's message.
std::string respec(std::string_view spec) {
  // The spec becomes the spec of a node named n in a one-element list, so the list and node
  // readers run around it. An error returns only its message, without a position.
  auto nodes = read_node_list(R"([{"name":"n","spec":)" + std::string(spec) + "}]");
  if (!nodes.ok()) return nodes.error().message;
  json::Writer w;
  // Only the spec is written, not the node around it, so a successful result is the spec object
  // alone.
  auto written = write_json(w, nodes->front().spec);
  // A writing failure gets a prefix so that it cannot be mistaken for an expected reading message.
  return written.ok() ? std::move(w).take() : "write error: " + written.error();
}

// ---------------------------------------------------------------- golden texts

TEST(NodeJson, GoldenPlanInBothStyles) {
  const std::vector<Node> plan = every_kind_plan();
  // Any change to member order, to the output of optional members or to the layout in the writers
  // breaks these two comparisons.
  EXPECT_EQ(*write_node_list(plan, json::Style::Compact), kGoldenCompact);
  EXPECT_EQ(*write_node_list(plan, json::Style::Indented), kGoldenIndented);

  // Read back from either style, the plan writes the same text again.
  for (std::string_view text : {kGoldenCompact, kGoldenIndented}) {
    auto back = read_node_list(text);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    ASSERT_EQ(back->size(), plan.size());
    EXPECT_EQ(compact(*back), kGoldenCompact);
    EXPECT_EQ(*write_node_list(*back, json::Style::Indented), kGoldenIndented);
    // Metadata: absent, empty, full, partly set.
    EXPECT_FALSE((*back)[0].metadata.has_value());
    EXPECT_EQ((*back)[1].metadata, node::NodeMetadata{});
    EXPECT_EQ((*back)[2].metadata, (node::NodeMetadata{true, "user"}));
    EXPECT_EQ((*back)[3].metadata, (node::NodeMetadata{std::nullopt, "system"}));
    // Index 10, the breakdown, comes back as a generic spec, found through the registry by its
    // type name.
    EXPECT_EQ(std::get<NodeSpec::Generic>((*back)[10].spec)->type_name(), "Breakdown");
  }
}

TEST(NodeJson, EmptyList) {
  EXPECT_EQ(*write_node_list({}, json::Style::Compact), "[]");
  EXPECT_EQ(*write_node_list({}, json::Style::Indented), "[]");
  // Whitespace before, inside and after the brackets is accepted, including a trailing line feed.
  auto back = read_node_list(" [ ] \n");
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->empty());
}

// ---------------------------------------------------------------- reading errors with positions

// A value nested `depth` arrays deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(NodeJson, NodeListErrors) {
  // fork is 32 bytes long. After the 20-byte prefix [{"name":"a","spec": it ends at column 52, so
  // in the trailing-comma case the node's brace is at 53, the comma at 54, and the closing bracket
  // that carries the error at 55.
  const std::string fork = R"({"type":"Fork","value_nodes":[]})";
  // A repeated node member is placed at the closing quote of its second key, which in
  // [{"name":"a","name":"b" is column 19. A missing member is placed at the node's closing brace,
  // column 13 in [{"name":"a"}. A missing type is placed at the node's brace when the spec is last
  // (column 23 for an empty spec), but at the spec's own brace when a comma follows (column 30).
  // An array-form node takes two to four elements; a fifth is reported as trailing characters at
  // its first byte, column 50.
  const std::pair<std::string, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\n\n", "EOF while parsing a value at line 2 column 1"},
      {"[\n", "EOF while parsing a list at line 1 column 2"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[1]", "invalid type: integer `1`, expected struct Node at line 1 column 2"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[]]", "trailing characters at line 1 column 3"},
      {R"([{"name":"a")", "EOF while parsing an object at line 1 column 12"},
      {R"([{"name":"a","spec":)" + fork + "},]", "trailing comma at line 1 column 55"},
      // Node members: a repeat is refused at its key, before its colon is read.
      {R"([{"name":"a","name":"b"}])", "duplicate field `name` at line 1 column 19"},
      {R"([{"_priv":null,"_priv":null}])", "duplicate field `_priv` at line 1 column 22"},
      {R"([{"name":"a","spec":)" + fork + R"(,"spec":)" + fork + "}]", "duplicate field `spec` at line 1 column 59"},
      {R"([{"metadata":null,"metadata":null}])", "duplicate field `metadata` at line 1 column 28"},
      // Missing members are reported once the object has closed.
      {R"([{"name":"a"}])", "missing field `spec` at line 1 column 13"},
      {R"([{"spec":)" + fork + "}]", "missing field `name` at line 1 column 42"},
      {R"([{"name":1,"spec":{}}])", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"([{"name":"a","_priv":false}])", "invalid type: boolean `false`, expected unit at line 1 column 26"},
      // Spec objects: shape errors where they stand, the "type" rules and kind errors after the
      // node's closing brace was tried (consumed when it follows the spec, not when a comma does).
      {R"([{"name":"a","spec":[]}])", "invalid type: sequence, expected a map at line 1 column 21"},
      {R"([{"name":{}}])", "invalid type: map, expected a string at line 1 column 10"},
      {R"([{"name":"a","metadata":[[]]}])", "invalid type: sequence, expected a boolean at line 1 column 26"},
      {"[\n{\"name\":\"a\",\"_priv\":\n[]}]", "invalid type: sequence, expected unit at line 3 column 1"},
      {R"([{"name":"a","spec":{}}])", "missing or non-string field \"type\" at line 1 column 23"},
      {R"([{"name":"a","spec":{"type":1},"_priv":null}])", "missing or non-string field \"type\" at line 1 column 30"},
      {R"([{"name":"a","spec":{"type":"table"}}])",
       "Node type variant 'table' has not been registered. Registered types are [Breakdown] at line 1 column 37"},
      {R"([{"name":"a","spec":{"type":"GroupBy","attributes":[],"value_nodes":[]}}])",
       "Error deserializing GroupBy: missing field `filter` at line 1 column 72"},
      {R"([{"name":"a","spec":{"type":"Breakdown","attributes":[],"value_nodes":[]}}])",
       "missing field `filter` at line 1 column 74"},
      {R"([{"name":"a","spec":{"type":"Fork","value_nodes":5)", "EOF while parsing an object at line 1 column 50"},
      // Metadata: errors of its own members are placed when its object has been closed.
      {R"([{"name":"a","metadata":{"source":"x","source":"y"}}])", "duplicate field `source` at line 1 column 46"},
      {R"([{"name":"a","metadata":{"exclude_from_output":1,"source":null}}])",
       "invalid type: integer `1`, expected a boolean at line 1 column 48"},
      {R"([{"name":"a","metadata":5}])", "invalid type: integer `5`, expected struct NodeMetadata at line 1 column 25"},
      {R"([{"name":"a","metadata":[true,"s",1]}])", "trailing characters at line 1 column 35"},
      // The array form.
      {"[[]]", "invalid length 0, expected struct Node with 4 elements at line 1 column 3"},
      {R"([["a"]])", "invalid length 1, expected struct Node with 4 elements at line 1 column 6"},
      {R"([["a",)" + fork + ",null,null,1]]", "trailing characters at line 1 column 50"},
      // Lines and columns: the column counts bytes.
      {"[\n  {\"name\": \"a\",\n   \"spec\": 5}\n]", "invalid type: integer `5`, expected a map at line 3 column 12"},
      {R"([{"name":"éé","spec":5}])", "invalid type: integer `5`, expected a map at line 1 column 24"},
      // One nesting limit runs from the outer array through the node and spec into the values.
      {R"([{"name":"a","x":)" + nested(126) + "}]", "recursion limit exceeded at line 1 column 143"},
      {R"([{"name":"a","spec":{"type":"Fork","x":)" + nested(125) + "}}]",
       "recursion limit exceeded at line 1 column 164"},
  };
  // The nesting count includes the outer array, the node object, any spec object and every array
  // below them. With the 17-byte prefix [{"name":"a","x": and 126 arrays, the count reaches 128 at
  // the last opening bracket, column 17 + 126 = 143, and is refused there. Under a spec the prefix
  // is 39 bytes, and 125 arrays reach 128 at column 164. In the multi-byte case each two-byte
  // letter counts twice, which puts the 5 at column 24.
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;

  // 127 levels are accepted: the node object and a skipped member of 125 levels.
  EXPECT_EQ(outcome(R"([{"name":"a","x":)" + nested(125) + R"(,"spec":)" + fork + "}]"), "<ok>");
  // Each accepted text is one level short of a refused case: 1 + 1 + 125 and 1 + 1 + 1 + 124 both
  // make 127, and the deep member is skipped as unknown.
  EXPECT_EQ(outcome(R"([{"name":"a","spec":{"type":"Fork","value_nodes":[],"x":)" + nested(124) + "}}]"), "<ok>");
}

// Every error read from text names a byte of that text: its line exists and its column counts at
// least the first byte of that line and no more than the line holds, its line feed included.
::testing::AssertionResult names_a_byte(std::string_view text, const json::Error& e) {
  // An error with no position fails at once, because every reading error checked here must carry
  // one.
  if (!e.has_position()) return ::testing::AssertionFailure() << "no position: " << e.to_string();
  if (text.empty() && e.line == 1 && e.column == 1) return ::testing::AssertionSuccess();
  std::size_t start = 0;
  // Walks the line feeds to the start of line e.line; asking for a line beyond the last line feed
  // fails.
  for (std::uint32_t line = 1; line < e.line; ++line) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return ::testing::AssertionFailure() << "no such line: " << e.to_string();
    ++start;
  }
  const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
  // Column c names the byte at start + c - 1, so start + c > end means the column lies past the
  // line.
  if (e.column < 1 || start + e.column > end) return ::testing::AssertionFailure() << "no such column: " << e.to_string();
  return ::testing::AssertionSuccess();
}

// Reading any damaged text must either succeed or give an error whose position lies inside that
// text.
TEST(NodeJson, ErrorPositionsNameAByteOfTheText) {
  // The first nodes of the indented text cut short at every place, and the compact text with one
  // byte replaced at each place by each of these in turn.
  std::vector<std::string> texts;
  // Every prefix of the indented text before the fork node is tried, from empty to one byte short,
  // so reading hits EOF at every byte offset in those nodes.
  const std::string_view first_nodes = kGoldenIndented.substr(0, kGoldenIndented.find("\"name\": \"fork\""));
  for (std::size_t n = 0; n < first_nodes.size(); ++n) texts.emplace_back(first_nodes.substr(0, n));
  constexpr std::string_view kReplacements = "x\n\"}],:\\\x01\xC3";
  // Each byte of the compact text is replaced in turn, with the replacement chosen by k modulo the
  // length of kReplacements, so each offset gets exactly one replacement.
  for (std::size_t k = 0; k < kGoldenCompact.size(); ++k) {
    texts.emplace_back(kGoldenCompact);
    texts.back()[k] = kReplacements[k % kReplacements.size()];
  }
  for (const std::string& text : texts) {
    // Only failures are checked; texts that still read successfully are passed over.
    auto check = [&](const auto& result) {
      if (!result.ok()) {
        EXPECT_TRUE(names_a_byte(text, result.error())) << text;
      }
    };
    check(read_node_list(text));
    // The same text also goes through the plain value parser and through ignore_value, so all
    // three reading paths must place their errors within the text.
    check(json::parse(text));
    json::Parser p(text);
    check(p.ignore_value());
  }
}

// Numbers in unknown members are skipped even when their exponents lie far outside the range of a
// double, both at node level and inside metadata.
TEST(NodeJson, UnknownMembersWithHugeExponentsAreSkipped) {
  const std::string fork = R"({"type":"Fork","value_nodes":[]})";
  EXPECT_EQ(outcome(R"([{"zzz":1e9999999999,"name":"a","spec":)" + fork + "}]"), "<ok>");
  EXPECT_EQ(outcome(R"([{"name":"a","metadata":{"x":-1E+99999999999999999999},"spec":)" + fork + "}]"), "<ok>");
}

TEST(NodeJson, NodeForms) {
  const std::string fork = R"({"type":"Fork","value_nodes":[]})";
  // Array forms of a node and of its metadata; unknown members skipped; _priv null accepted.
  auto nodes = read_node_list(R"([["a",)" + fork + R"(],["b",)" + fork + R"(,[false],null],)" +
                              R"({"x":{"deep":[1,{"y":2}]},"_priv":null,"name":"c","spec":)" + fork +
                              R"(,"metadata":{"source":null,"other":[1]}},)" + R"({"name":"d","spec":)" + fork +
                              R"(,"metadata":null}])");
  ASSERT_TRUE(nodes.ok()) << nodes.error().to_string();
  ASSERT_EQ(nodes->size(), 4u);
  EXPECT_FALSE((*nodes)[0].metadata.has_value());
  // [false] fills exclude_from_output only and leaves source absent.
  EXPECT_EQ((*nodes)[1].metadata, (node::NodeMetadata{false, std::nullopt}));
  // A null source counts as absent and the unknown member other is skipped, which leaves empty
  // metadata.
  EXPECT_EQ((*nodes)[2].metadata, node::NodeMetadata{});
  // metadata: null reads as no metadata at all, the same as leaving it out.
  EXPECT_FALSE((*nodes)[3].metadata.has_value());
  // Writing omits absent metadata and absent metadata members, writes false explicitly, and writes
  // empty metadata as {}; _priv and unknown members are not written.
  EXPECT_EQ(compact(*nodes),
            R"([{"name":"a","spec":{"type":"Fork","value_nodes":[]}},)"
            R"({"name":"b","spec":{"type":"Fork","value_nodes":[]},"metadata":{"exclude_from_output":false}},)"
            R"({"name":"c","spec":{"type":"Fork","value_nodes":[]},"metadata":{}},)"
            R"({"name":"d","spec":{"type":"Fork","value_nodes":[]}}])");
}

// ---------------------------------------------------------------- spec objects

TEST(NodeJson, SpecDispatch) {
  // Inside a spec object a repeated member is not refused: the last occurrence wins, whereas a
  // repeated node member is an error. So a type of 1 followed by Fork reads as Fork, while Fork
  // followed by 1 fails.
  const std::pair<const char*, const char*> cases[] = {
      // "type": the last of repeated members counts, and it must be a string.
      {R"({"type":1,"type":"Fork","value_nodes":[]})", R"({"type":"Fork","value_nodes":[]})"},
      {R"({"type":"Fork","value_nodes":[],"type":1})", "missing or non-string field \"type\""},
      {R"({"value_nodes":[]})", "missing or non-string field \"type\""},
      {R"({"type":"Fork","value_nodes":[1],"value_nodes":["a"]})", R"({"type":"Fork","value_nodes":["a"]})"},
      // Kind names are exact; anything else goes to the registry.
      {R"({"type":"table","value_nodes":[],"table_operations":[]})",
       "Node type variant 'table' has not been registered. Registered types are [Breakdown]"},
      {R"({"type":"Generic"})", "Node type variant 'Generic' has not been registered. Registered types are [Breakdown]"},
      // Built-in kinds prefix their errors; a generic reader's error passes bare.
      {R"({"type":"Fork","value_nodes":5})", "Error deserializing Fork: invalid type: integer `5`, expected a sequence"},
      {R"({"type":"Breakdown","attributes":5})", "invalid type: integer `5`, expected a sequence"},
      // Members reach the kind in name order: of two bad members the first by name is reported.
      {R"({"type":"Table","value_nodes":5,"table_operations":5})",
       "Error deserializing Table: invalid type: integer `5`, expected a sequence"},
      {R"({"type":"Table","value_nodes":5,"table_operations":[5]})",
       "Error deserializing Table: invalid type: integer `5`, expected string or map"},
      {R"({"type":"Unpivot","retained_columns":5,"column_mappings":[5]})",
       "Error deserializing Unpivot: invalid type: integer `5`, expected struct ColumnMapping"},
      {R"({"type":"Breakdown","value_nodes":5,"filter":5,"attributes":[]})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"type":"Breakdown","value_nodes":5,"filter":"True"})", "invalid type: integer `5`, expected a sequence"},
      // A generic spec is written back in its own member order, whatever the text's order.
      {R"({"level_operations":[],"filter":"True","node_id_separator":"","value_nodes":[],"attributes":["a"],"type":"Breakdown"})",
       R"({"type":"Breakdown","attributes":["a"],"value_nodes":[],"filter":"True","node_id_separator":"","level_operations":[]})"},
  };
  // In the Table cases, table_operations sorts before value_nodes, so [5] gives the operation
  // error rather than the sequence error. In the first Breakdown failure, attributes is valid and
  // filter sorts before value_nodes, so the reported error is filter's "string or map".
  for (const auto& [spec, want] : cases) EXPECT_EQ(respec(spec), want) << spec;
}

TEST(NodeJson, SourceColumnKinds) {
  // column_name is optional for SqlValueNode and written as null when missing, but HttpValueNode
  // requires it as a string and refuses both absence and null. Member names must match exactly, so
  // Column_Name is skipped as unknown. params keys are written in byte order, B then a then b,
  // while a nested object keeps its text order y, x.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"SqlValueNode","sql_projection":"","data_view_name":"","data_type":"Int"})",
       R"({"type":"SqlValueNode","sql_projection":"","data_view_name":"","data_type":"Int","column_name":null})"},
      {R"({"type":"SqlValueNode","sql_projection":"p","data_view_name":"v","data_type":"Date","column_name":null,"Column_Name":"x"})",
       R"({"type":"SqlValueNode","sql_projection":"p","data_view_name":"v","data_type":"Date","column_name":null})"},
      {R"({"type":"SqlValueNode"})", "Error deserializing SqlValueNode: missing field `sql_projection`"},
      {R"({"type":"SqlValueNode","data_type":5})",
       "Error deserializing SqlValueNode: invalid type: integer `5`, expected string or map"},
      {R"({"type":"SqlValueNode","sql_projection":null,"data_view_name":"v","data_type":"Int"})",
       "Error deserializing SqlValueNode: invalid type: null, expected a string"},
      {R"({"type":"GraphQlArrayParam","param_name":"p","value":"","data_view_name":"v","data_type":"Bool","column_name":"c"})",
       R"({"type":"GraphQlArrayParam","param_name":"p","value":"","data_view_name":"v","data_type":"Bool","column_name":"c"})"},
      {R"({"type":"GraphQlArrayParam","param_name":"p","data_view_name":"v","data_type":"Bool"})",
       "Error deserializing GraphQlArrayParam: missing field `value`"},
      {R"({"type":"HttpValueNode","params":{"b":1,"a":{"y":2,"x":1},"B":null},"data_view_name":"v","data_type":"String","column_name":"c"})",
       R"({"type":"HttpValueNode","params":{"B":null,"a":{"y":2,"x":1},"b":1},"data_view_name":"v","data_type":"String","column_name":"c"})"},
      {R"({"type":"HttpValueNode","params":{},"data_view_name":"v","data_type":"String","column_name":""})",
       R"({"type":"HttpValueNode","params":{},"data_view_name":"v","data_type":"String","column_name":""})"},
      {R"({"type":"HttpValueNode","params":{},"data_view_name":"v","data_type":"String"})",
       "Error deserializing HttpValueNode: missing field `column_name`"},
      {R"({"type":"HttpValueNode","params":{},"data_view_name":"v","data_type":"String","column_name":null})",
       "Error deserializing HttpValueNode: invalid type: null, expected a string"},
      {R"({"type":"HttpValueNode","params":[],"data_view_name":"v","data_type":"String","column_name":"c"})",
       "Error deserializing HttpValueNode: invalid type: sequence, expected a map"},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(respec(spec), want) << spec;
}

TEST(NodeJson, DerivedJoinForkGroupByUnion) {
  // A rule set reads as an object or as a [rules, default] array. A missing depend_on becomes []
  // and a missing column_name becomes null, but an explicit null depend_on is refused. A join mode
  // may be a string or a one-key map with a null value, and is written back as a string; variant
  // names are case-sensitive. Each join condition must be a pair: one element is too few and three
  // are too many. With three unit strings, the first element already fails on its form.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"DerivedNode","rule_set":{"rules":[],"default":"Null"}})",
       "Error deserializing DerivedNode: invalid type: unit variant, expected newtype variant"},
      {R"({"type":"DerivedNode","rule_set":[[],{"RowNumber":{"offset":0}}]})",
       R"({"type":"DerivedNode","rule_set":{"rules":[],"default":{"RowNumber":{"offset":0}}},"depend_on":[],"column_name":null})"},
      {R"({"type":"DerivedNode","rule_set":[[],{"RowNumber":{"offset":0}}],"depend_on":null})",
       "Error deserializing DerivedNode: invalid type: null, expected a sequence"},
      {R"({"type":"DerivedNode","depend_on":[]})", "Error deserializing DerivedNode: missing field `rule_set`"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":{"Inner":null},"join_on":[]})",
       R"({"type":"Join","left":"l","right":"r","join_mode":"Inner","join_on":[],"suffix":null,"left_branch_name":null,"right_branch_name":null})"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":"inner","join_on":[]})",
       "Error deserializing Join: unknown variant `inner`, expected one of `Left`, `Right`, `Inner`, `Cross`, `Full`, `Semi`, `Anti`"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":5,"join_on":[]})",
       "Error deserializing Join: invalid type: integer `5`, expected string or map"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":{"Inner":null,"Left":null},"join_on":[]})",
       "Error deserializing Join: invalid value: map, expected map with a single key"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":{"Inner":1},"join_on":[]})",
       "Error deserializing Join: invalid type: integer `1`, expected unit"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":"Anti","join_on":[[{"RowNumber":{"offset":0}}]]})",
       "Error deserializing Join: invalid length 1, expected a tuple of size 2"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":"Anti","join_on":[["Null","Null","Null"]]})",
       "Error deserializing Join: invalid type: unit variant, expected newtype variant"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":"Anti","join_on":[[{"RowNumber":{"offset":0}},{"RowNumber":{"offset":1}},{"RowNumber":{"offset":2}}]]})",
       "Error deserializing Join: invalid length 3, expected fewer elements in array"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":"Anti","join_on":[5]})",
       "Error deserializing Join: invalid type: integer `5`, expected a tuple of size 2"},
      {R"({"type":"Join","left":null,"right":"r","join_mode":"Anti","join_on":[]})",
       "Error deserializing Join: invalid type: null, expected a string"},
      {R"({"type":"Join","left":"l","right":"r","join_mode":"Anti"})", "Error deserializing Join: missing field `join_on`"},
      {R"({"type":"Fork","value_nodes":[["a"]]})",
       "Error deserializing Fork: data did not match any variant of untagged enum Raw"},
      {R"({"type":"GroupBy","attributes":[],"value_nodes":[{"Unique":"u"}],"filter":{"Not":"False"}})",
       R"({"type":"GroupBy","attributes":[],"value_nodes":[{"Unique":"u"}],"filter":{"Not":"False"}})"},
      {R"({"type":"GroupBy","attributes":[],"value_nodes":[]})", "Error deserializing GroupBy: missing field `filter`"},
      {R"({"type":"Union","inputs":["a"]})", R"({"type":"Union","inputs":["a"],"columns":null})"},
      {R"({"type":"Union","inputs":[],"columns":[]})", R"({"type":"Union","inputs":[],"columns":[]})"},
      {R"({"type":"Union","inputs":[],"columns":[1]})", "Error deserializing Union: invalid type: integer `1`, expected a string"},
      {R"({"type":"Union","columns":null})", "Error deserializing Union: missing field `inputs`"},
  };
  // A one-element reference array ["a"] matches neither the single-string form nor the pair form
  // of a reference, which gives the untagged enum error. Union columns is written as null when
  // missing and as [] when empty.
  for (const auto& [spec, want] : cases) EXPECT_EQ(respec(spec), want) << spec;
}

TEST(NodeJson, TableKind) {
  // Wraps the operations in a Table spec with empty value_nodes and reads it back through respec.
  auto table = [](std::string ops) {
    return respec(R"({"type":"Table","value_nodes":[],"table_operations":[)" + ops + "]}");
  };
  // Builds the expected written text for the given operations, for the cases that succeed.
  auto ok = [](std::string ops) { return R"({"type":"Table","value_nodes":[],"table_operations":[)" + ops + "]}"; };
  // A short valid expression, used wherever a case needs any value.
  const std::string e = R"({"RowNumber":{"offset":0}})";
  // The offset of Limit must fit an i64 and its limit a u32: the i64 maximum 9223372036854775807
  // is accepted and one more is refused. 4294967296, a negative limit and 1.0, although whole, are
  // also refused. Limit with no members reads as both null. Each operation is a one-key map with
  // exact case, and a bare string is refused with the form that operation needs.
  const std::pair<std::string, std::string> cases[] = {
      {"", ok("")},
      {R"({"Limit":{}})", ok(R"({"Limit":{"offset":null,"limit":null}})")},
      {R"({"Limit":{"offset":null,"limit":null,"x":1}})", ok(R"({"Limit":{"offset":null,"limit":null}})")},
      {R"({"Limit":{"offset":-1,"limit":4294967295}})", ok(R"({"Limit":{"offset":-1,"limit":4294967295}})")},
      {R"({"Limit":{"offset":9223372036854775807}})", ok(R"({"Limit":{"offset":9223372036854775807,"limit":null}})")},
      {R"({"Limit":{"offset":9223372036854775808}})",
       "Error deserializing Table: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"Limit":{"limit":4294967296}})", "Error deserializing Table: invalid value: integer `4294967296`, expected u32"},
      {R"({"Limit":{"limit":-1}})", "Error deserializing Table: invalid value: integer `-1`, expected u32"},
      {R"({"Limit":{"limit":1.0}})", "Error deserializing Table: invalid type: floating point `1.0`, expected u32"},
      {R"({"Limit":[0,5]})", "Error deserializing Table: invalid type: sequence, expected struct variant"},
      {R"("Limit")", "Error deserializing Table: invalid type: unit variant, expected struct variant"},
      {R"("Filter")", "Error deserializing Table: invalid type: unit variant, expected newtype variant"},
      {R"("WithRowNumber")", "Error deserializing Table: invalid type: unit variant, expected tuple variant"},
      {R"({"sort":[]})",
       "Error deserializing Table: unknown variant `sort`, expected one of `Sort`, `Filter`, `Limit`, `Select`, `WithColumns`, `WithRowNumber`"},
      {R"({"Sort":null})", "Error deserializing Table: invalid type: null, expected a sequence"},
      {R"({"Sort":[[)" + e + ",true,false]]}", ok(R"({"Sort":[{"by":)" + e + R"(,"descending":true,"nulls_last":false}]})")},
      {R"({"Sort":[{"nulls_last":true,"by":)" + e + R"(,"descending":false,"x":0}]})",
       ok(R"({"Sort":[{"by":)" + e + R"(,"descending":false,"nulls_last":true}]})")},
      {R"({"Sort":[{"by":)" + e + R"(,"descending":1,"nulls_last":true}]})",
       "Error deserializing Table: invalid type: integer `1`, expected a boolean"},
      {R"({"Sort":[{"by":)" + e + R"(}]})", "Error deserializing Table: missing field `descending`"},
      {R"({"Sort":[{}]})", "Error deserializing Table: missing field `by`"},
      {R"({"Sort":[[)" + e + ",true]]}", "Error deserializing Table: invalid length 2, expected struct SortBy with 3 elements"},
      {R"({"Sort":[[)" + e + ",true,true,true]]}", "Error deserializing Table: invalid length 4, expected fewer elements in array"},
      {R"({"Sort":[5]})", "Error deserializing Table: invalid type: integer `5`, expected struct SortBy"},
      {R"({"Select":[]})", ok(R"({"Select":[]})")},
      {R"({"Select":[["a",)" + e + "]]}", ok(R"({"Select":[["a",)" + e + "]]}")},
      {R"({"Select":[{"a":1}]})", "Error deserializing Table: invalid type: map, expected a tuple of size 2"},
      {R"({"WithColumns":[[1,)" + e + "]]}", "Error deserializing Table: invalid type: integer `1`, expected a string"},
      {R"({"WithColumns":[["a"]]})", "Error deserializing Table: invalid length 1, expected a tuple of size 2"},
      {R"({"WithColumns":5})", "Error deserializing Table: invalid type: integer `5`, expected a sequence"},
      {R"({"WithRowNumber":["rn",4294967295]})", ok(R"({"WithRowNumber":["rn",4294967295]})")},
      {R"({"WithRowNumber":[]})", "Error deserializing Table: invalid type: null, expected tuple variant TableOperation::WithRowNumber"},
      {R"({"WithRowNumber":["rn"]})",
       "Error deserializing Table: invalid length 1, expected tuple variant TableOperation::WithRowNumber with 2 elements"},
      {R"({"WithRowNumber":["rn",null,1]})", "Error deserializing Table: invalid length 3, expected fewer elements in array"},
      {R"({"WithRowNumber":{"a":1}})", "Error deserializing Table: invalid type: map, expected tuple variant"},
  };
  // A sort key reads as a [by, descending, nulls_last] array, or as an object in any member order
  // with unknown members skipped, and is written as an object in that fixed order. WithRowNumber
  // needs exactly two elements, and an empty array is reported as null.
  for (const auto& [ops, want] : cases) EXPECT_EQ(table(ops), want) << ops;

  // value_nodes is reported missing even though table_operations, also missing, sorts earlier by
  // name.
  EXPECT_EQ(respec(R"({"type":"Table","table_operations":[]})"), "Error deserializing Table: missing field `value_nodes`");
  EXPECT_EQ(respec(R"({"type":"Table"})"), "Error deserializing Table: missing field `value_nodes`");
  EXPECT_EQ(respec(R"({"type":"Table","value_nodes":[]})"), "Error deserializing Table: missing field `table_operations`");
  // An unknown member of a Table spec is skipped whatever its value, and is not written back.
  EXPECT_EQ(respec(R"({"type":"Table","value_nodes":[],"table_operations":[],"note":{"any":"thing"}})"), ok(""));
}

TEST(NodeJson, UnpivotKind) {
  // Builds an Unpivot spec around the given mappings; rest is appended after the mappings array to
  // add optional name members.
  auto unpivot = [](std::string mappings, std::string rest = "") {
    return respec(R"({"type":"Unpivot","retained_columns":[],"column_mappings":[)" + mappings + "]" + rest + "}");
  };
  // The four optional names, all null, as written when the text leaves them out.
  const std::string empty_tail = R"(,"write_unpivoted_column_name":null,"write_unpivoted_column_type":null,"attribute_index_name":null,"index_name":null})";
  auto ok = [&](std::string mappings) {
    return R"({"type":"Unpivot","retained_columns":[],"column_mappings":[)" + mappings + "]" + empty_tail;
  };
  // A column mapping reads as a {source, target_column} object or as a [source, target] pair, and
  // is written as the object. ByName takes a reference directly, while ByDataType takes only an
  // object with data_type and potential_sources. Unknown members at both levels are skipped.
  const std::pair<std::string, std::string> cases[] = {
      {"", ok("")},
      {R"([{"ByName":"a"},"t"])", ok(R"({"source":{"ByName":"a"},"target_column":"t"})")},
      {R"({"target_column":"t","x":1,"source":{"ByDataType":{"potential_sources":[],"data_type":"Int","y":2}}})",
       ok(R"({"source":{"ByDataType":{"data_type":"Int","potential_sources":[]}},"target_column":"t"})")},
      {R"({"source":"ByName","target_column":"t"})",
       "Error deserializing Unpivot: invalid type: unit variant, expected newtype variant"},
      {R"({"source":"ByDataType","target_column":"t"})",
       "Error deserializing Unpivot: invalid type: unit variant, expected struct variant"},
      {R"({"source":{"ByDataType":["Int",[]]},"target_column":"t"})",
       "Error deserializing Unpivot: invalid type: sequence, expected struct variant"},
      {R"({"source":{"ByDataType":{"data_type":"Int"}},"target_column":"t"})",
       "Error deserializing Unpivot: missing field `potential_sources`"},
      {R"({"source":{"ByDataType":{}},"target_column":"t"})", "Error deserializing Unpivot: missing field `data_type`"},
      {R"({"source":{"ByName":"a","ByDataType":{}},"target_column":"t"})",
       "Error deserializing Unpivot: invalid value: map, expected map with a single key"},
      {R"({"source":{"byName":"a"},"target_column":"t"})",
       "Error deserializing Unpivot: unknown variant `byName`, expected `ByName` or `ByDataType`"},
      {R"({"source":{"ByName":"a"}})", "Error deserializing Unpivot: missing field `target_column`"},
      {R"({})", "Error deserializing Unpivot: missing field `source`"},
      {R"({"source":{"ByName":"a"},"target_column":5})", "Error deserializing Unpivot: invalid type: integer `5`, expected a string"},
      {R"([{"ByName":"a"}])", "Error deserializing Unpivot: invalid length 1, expected struct ColumnMapping with 2 elements"},
      {R"([{"ByName":"a"},"t",1])", "Error deserializing Unpivot: invalid length 3, expected fewer elements in array"},
      {"5", "Error deserializing Unpivot: invalid type: integer `5`, expected struct ColumnMapping"},
  };
  // Source tags must match exactly, so byName is unknown, and a source map with two keys is
  // refused.
  for (const auto& [mappings, want] : cases) EXPECT_EQ(unpivot(mappings), want) << mappings;

  // The four names: missing and null both absent; a number refused.
  EXPECT_EQ(unpivot("", R"(,"index_name":null,"attribute_index_name":"i")"),
            R"({"type":"Unpivot","retained_columns":[],"column_mappings":[],"write_unpivoted_column_name":null,"write_unpivoted_column_type":null,"attribute_index_name":"i","index_name":null})");
  EXPECT_EQ(unpivot("", R"(,"index_name":5)"), "Error deserializing Unpivot: invalid type: integer `5`, expected a string");
  // retained_columns and column_mappings are both required.
  EXPECT_EQ(respec(R"({"type":"Unpivot","column_mappings":[]})"), "Error deserializing Unpivot: missing field `retained_columns`");
  EXPECT_EQ(respec(R"({"type":"Unpivot","retained_columns":[]})"), "Error deserializing Unpivot: missing field `column_mappings`");
}

TEST(NodeJson, BreakdownKind) {
  // Errors here are bare messages without a kind prefix, because Breakdown is read through the
  // registry.
  auto breakdown = [](std::string rest) {
    // Appends rest after the required members, which hold the smallest valid values.
    return respec(R"({"type":"Breakdown","attributes":[],"value_nodes":[],"filter":"True")" + rest + "}");
  };
  // Builds the expected text, with the separator and level operations written after the required
  // members.
  auto ok = [](std::string separator, std::string ops) {
    return R"({"type":"Breakdown","attributes":[],"value_nodes":[],"filter":"True","node_id_separator":)" + separator +
           R"(,"level_operations":[)" + ops + "]}";
  };
  // node_id_separator may be missing or null, both written as null, or any string, including an
  // empty one. Unknown members are skipped, including Filter with a capital letter, so it does not
  // replace filter.
  const std::pair<std::string, std::string> cases[] = {
      {"", ok("null", "")},
      {R"(,"node_id_separator":null)", ok("null", "")},
      {R"(,"node_id_separator":"")", ok(R"("")", "")},
      {R"(,"node_id_separator":5)", "invalid type: integer `5`, expected a string"},
      {R"(,"Filter":"False","comment":"x")", ok("null", "")},
      {R"(,"level_operations":null)", "invalid type: null, expected a sequence"},
      {R"(,"level_operations":[[[1,3],{"Filter":"True"}]])", ok("null", R"([{"start":1,"end":3},{"Filter":"True"}])")},
      {R"(,"level_operations":[[{"end":3,"start":1},{"Limit":{}}]])",
       ok("null", R"([{"start":1,"end":3},{"Limit":{"offset":null,"limit":null}}])")},
      {R"(,"level_operations":[[null,{"Limit":{"offset":-2,"limit":4294967295}}]])",
       ok("null", R"([null,{"Limit":{"offset":-2,"limit":4294967295}}])")},
      {R"(,"level_operations":[[null,{"Limit":{"limit":4294967296}}]])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(,"level_operations":[[null,{"Limit":[0,5]}]])", "invalid type: sequence, expected struct variant"},
      {R"(,"level_operations":[[null,{"Sort":null}]])", "invalid type: null, expected a sequence"},
      {R"(,"level_operations":[[null,{"Sort":[],"Filter":"True"}]])", "invalid value: map, expected map with a single key"},
      {R"(,"level_operations":[[null,"Sort"]])", "invalid type: unit variant, expected newtype variant"},
      {R"(,"level_operations":[[null,"Limit"]])", "invalid type: unit variant, expected struct variant"},
      {R"(,"level_operations":[[null,"Select"]])", "unknown variant `Select`, expected one of `Sort`, `Filter`, `Limit`"},
      {R"(,"level_operations":[[null,5]])", "invalid type: integer `5`, expected string or map"},
      {R"(,"level_operations":[[null,{"Filter":"True"},1]])", "invalid length 3, expected fewer elements in array"},
      {R"(,"level_operations":[[null]])", "invalid length 1, expected a tuple of size 2"},
      {R"(,"level_operations":[5])", "invalid type: integer `5`, expected a tuple of size 2"},
      {R"(,"level_operations":[[{"start":0},{"Filter":"True"}]])", "missing field `end`"},
      {R"(,"level_operations":[[{"end":2},{"Filter":"True"}]])", "missing field `start`"},
      {R"(,"level_operations":[[{},{"Filter":"True"}]])", "missing field `start`"},
      {R"(,"level_operations":[[{"start":0,"x":1,"end":2},{"Filter":"True"}]])", "unknown field `x`, expected `start` or `end`"},
      {R"(,"level_operations":[[{"start":-1,"end":2},{"Filter":"True"}]])", "invalid value: integer `-1`, expected u64"},
      {R"(,"level_operations":[[{"start":1.0,"end":2},{"Filter":"True"}]])",
       "invalid type: floating point `1.0`, expected u64"},
      {R"(,"level_operations":[[[1],{"Filter":"True"}]])", "invalid length 1, expected struct Range"},
      {R"(,"level_operations":[[[],{"Filter":"True"}]])", "invalid length 0, expected struct Range"},
      {R"(,"level_operations":[[[1,2,3],{"Filter":"True"}]])", "invalid length 3, expected fewer elements in array"},
      {R"(,"level_operations":[["0..2",{"Filter":"True"}]])", "invalid type: string \"0..2\", expected struct Range"},
      {R"(,"level_operations":[[[0,18446744073709551615],{"Sort":[["RowNumber",false,true]]}]])",
       "invalid type: unit variant, expected struct variant"},
      {R"(,"level_operations":[[[0,18446744073709551615],{"Sort":[[{"RowNumber":{"offset":0}},false,true]]}]])",
       ok("null",
          R"([{"start":0,"end":18446744073709551615},{"Sort":[{"by":{"RowNumber":{"offset":0}},"descending":false,"nulls_last":true}]}])")},
  };
  // A level range reads as a {start, end} object in any order or as a [start, end] pair, and is
  // written as the object. Unlike the other records here, it refuses unknown members. Both bounds
  // are required u64 values, and 18446744073709551615 is accepted as an end. Level operations are
  // limited to Sort, Filter and Limit. A bare RowNumber string fails as a sort key because it must
  // carry its offset object.
  for (const auto& [rest, want] : cases) EXPECT_EQ(breakdown(rest), want) << rest;

  // attributes, value_nodes and filter are each required.
  EXPECT_EQ(respec(R"({"type":"Breakdown","value_nodes":[],"filter":"True"})"), "missing field `attributes`");
  EXPECT_EQ(respec(R"({"type":"Breakdown","attributes":[],"filter":"True"})"), "missing field `value_nodes`");
  EXPECT_EQ(respec(R"({"type":"Breakdown","attributes":[],"value_nodes":[]})"), "missing field `filter`");
}

TEST(NodeJson, BreakdownArrayForm) {
  // The registered reader also takes the record as a positional array; the node reader never
  // hands it one.
  auto read = [](std::string_view text) -> std::string {
    // Every case text is valid JSON, so the parse result is used directly.
    auto v = json::parse(text);
    auto b = read_breakdown(*v);
    if (!b.ok()) return b.error().message;
    json::Writer w;
    w.begin_object();
    // write_members writes only the members, so the caller opens and closes the object around
    // them.
    EXPECT_TRUE((*b)->write_members(w).ok());
    w.end_object();
    return std::move(w).take();
  };
  const std::pair<const char*, const char*> cases[] = {
      {R"([["a"],[],"True",null])",
       R"({"attributes":["a"],"value_nodes":[],"filter":"True","node_id_separator":null,"level_operations":[]})"},
      {R"([[],[],"True","-",[]])",
       R"({"attributes":[],"value_nodes":[],"filter":"True","node_id_separator":"-","level_operations":[]})"},
      {R"([[],[],"True"])", "invalid length 3, expected struct Breakdown with 5 elements"},
      {R"([[],[]])", "invalid length 2, expected struct Breakdown with 5 elements"},
      {R"([[],[],"True",null,[],1])", "invalid length 6, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct Breakdown"},
  };
  // The positional form needs four or five elements in member order, and level_operations defaults
  // to an empty list when the fifth is left out.
  for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
}

// ---------------------------------------------------------------- registry and writing failures

TEST(NodeJson, Registry) {
  // Exactly one generic kind is registered, Breakdown, the same name list that the
  // unregistered-type errors quote.
  const auto names = REGISTRY::names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "Breakdown");

  // Several threads read node lists holding generic specs at once.
  const std::string text = std::string(kGoldenCompact);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of ok, and every join finishes before the counts are
  // read.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, so each thread keeps its own index; text and ok are shared by
    // reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto nodes = read_node_list(text);
        // A pass counts only if reading succeeds and writing reproduces the golden text exactly.
        ok[t] += nodes.ok() && compact(*nodes) == text;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 50);
}

// A generic spec whose writer fails.
class Unwritable final : public GenericNodeSpec {
 public:
  // Expands to no nodes and holds no references, so only its writer matters to the test.
  std::vector<Node> expand_group(const NodeName&) const override { return {}; }
  void fmt(debug::Writer& w) const override { w.raw("Unwritable"); }
  void visit_value_node_refs(ValueNodeRefVisitorImmutable&) const override {}
  void visit_value_node_refs_mut(ValueNodeRefVisitor&) override {}
  // There is no state to copy, so clone returns a fresh instance.
  std::unique_ptr<GenericNodeSpec> clone() const override { return std::make_unique<Unwritable>(); }
  const std::type_info& type_identity() const noexcept override { return typeid(Unwritable); }
  // Returns the same error every time, so no list holding this spec can be written.
  Result<void, std::string> write_members(json::Writer&) const override { return Err{std::string("cannot write this")}; }
  std::string_view type_name() const noexcept override { return "Unwritable"; }
};

TEST(NodeJson, GenericWriterFailureFailsTheWholeList) {
  std::vector<Node> plan = every_kind_plan();
  // The unwritable node is placed last, after every node that writes successfully.
  plan.push_back(Node{NodeName("bad"), NodeSpec::Generic(std::make_unique<Unwritable>())});
  for (auto style : {json::Style::Compact, json::Style::Indented}) {
    auto text = write_node_list(plan, style);
    ASSERT_FALSE(text.ok());
    // The generic writer's message comes back unchanged as the list's error, with no prefix, in
    // both styles.
    EXPECT_EQ(text.error(), "cannot write this");
  }
}

}  // namespace
}  // namespace voram_client
