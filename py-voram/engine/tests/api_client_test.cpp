// The request body, format names and the pieces of an answer that need no server.
#include "voram_engine/api_client.hpp"

#include <gtest/gtest.h>

#include "voram_client/json/parser.hpp"
#include "voram_engine/http.hpp"

namespace voram_engine {
namespace {

using voram_client::DataType;
using voram_client::DataViewName;
using voram_client::Node;
using voram_client::NodeName;
namespace json = voram_client::json;

std::vector<Node> two_nodes() {
  std::vector<Node> nodes;
  nodes.push_back(voram_client::into_node(
      voram_client::sql_value::SqlValueNode{"SUM(x)", DataViewName("sales/eu"), DataType::Float, std::nullopt},
      NodeName("amount")));
  Node second = voram_client::into_node(
      voram_client::sql_value::SqlValueNode{"\"q\"\n", DataViewName("dv"), DataType::Int, std::nullopt}, NodeName("b"));
  second.metadata = voram_client::node::NodeMetadata{};
  nodes.push_back(std::move(second));
  return nodes;
}

TEST(RequestBody, CompactWithMembersInOrder) {
  Params params;
  params["z"] = json::Value("é/\x01");
  params["a"] = *json::parse(R"({"k":[1,-2,2.5,null,true]})");
  auto body = write_request_body(two_nodes(), "b", params, std::string("sink"));
  ASSERT_TRUE(body.ok());
  const std::string expected =
            R"j({"graph_nodes":[)j"
            R"j({"name":"amount","spec":{"type":"SqlValueNode","sql_projection":"SUM(x)","data_view_name":"sales/eu","data_type":"Float","column_name":null}},)j"
            R"j({"name":"b","spec":{"type":"SqlValueNode","sql_projection":"\"q\"\n","data_view_name":"dv","data_type":"Int","column_name":null},"metadata":{}}],)j"
            R"j("target_node_name":"b","params":{"a":{"k":[1,-2,2.5,null,true]},"z":"é/\u0001"},"output":"sink"})j";
  EXPECT_EQ(*body, expected);
}

TEST(RequestBody, EmptyParamsAndNoOutput) {
  auto body = write_request_body({}, "t", {}, std::nullopt);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, R"({"graph_nodes":[],"target_node_name":"t","params":{}})");
}

TEST(ResponseFormat, FromStr) {
  EXPECT_EQ(response_format_from_str("json").value(), ResponseFormat::Json);
  EXPECT_EQ(response_format_from_str("JSON").value(), ResponseFormat::Json);
  EXPECT_EQ(response_format_from_str("Parquet").value(), ResponseFormat::Parquet);
  EXPECT_EQ(response_format_from_str("CsV").value(), ResponseFormat::Csv);
  EXPECT_EQ(response_format_from_str("table").value(), ResponseFormat::Table);
  for (const char* bad : {" json", "text", "", "jsonl"}) {
    auto refused = response_format_from_str(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              std::string("Invalid response format: ") + bad + ". Must be one of: json, csv, table, parquet");
  }
  EXPECT_EQ(format_name(ResponseFormat::Table), "Table");
  EXPECT_EQ(accept_header(ResponseFormat::Table), "text/plain");
  EXPECT_EQ(accept_header(ResponseFormat::Parquet), "application/parquet");
}

TEST(Http, StatusTextHeaderValuesAndCharsets) {
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
  EXPECT_TRUE(http::valid_header_value(""));
  EXPECT_TRUE(http::valid_header_value("Bearer a\tb \xC3\xA9"));
  EXPECT_FALSE(http::valid_header_value("a\nb"));
  EXPECT_FALSE(http::valid_header_value("a\x7f"));

  const std::string latin = "caf\xE9 \x80";
  EXPECT_EQ(http::decode_text("text/csv; charset=ISO-8859-1", latin), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(http::decode_text("text/csv", latin), "caf\xEF\xBF\xBD \xEF\xBF\xBD");
  EXPECT_EQ(http::decode_text(std::nullopt, latin), "caf\xEF\xBF\xBD \xEF\xBF\xBD");
  EXPECT_EQ(http::decode_text("text/plain; charset=\"no-such-charset\"", latin), "caf\xEF\xBF\xBD \xEF\xBF\xBD");
  EXPECT_EQ(http::decode_text("text/plain;charset=iso-8859-15", std::string(1, static_cast<char>(0xA4))),
            "\xE2\x82\xAC");
  EXPECT_EQ(http::seconds_limit(18446744073709551615u), std::chrono::milliseconds::max());
  EXPECT_EQ(http::seconds_limit(3), std::chrono::milliseconds(3000));
}

TEST(Http, RedactsPasswords) {
  // With user information present, what follows it up to the last "@" is masked as well.
  EXPECT_EQ(http::redact_password("https://user:s3cret@host:1/api?x=@y"), "https://user:***@y");
  EXPECT_EQ(http::redact_password("https://user@host/a:b@c"), "https://user@host/a:***@c");
  EXPECT_EQ(http::redact_password("https://host/path"), "https://host/path");
  EXPECT_EQ(http::redact_password("not a url"), "not a url");
}

}  // namespace
}  // namespace voram_engine
