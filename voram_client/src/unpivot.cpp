// JSON form of unpivot nodes and their column mappings.
#include "voram_client/unpivot.hpp"

#include <optional>
#include <type_traits>

#include "node_json.hpp"
#include "variant_json.hpp"
#include "voram_client/json/de.hpp"
#include "voram_client/value_node_ref.hpp"

namespace voram_client {
namespace {

namespace de = json::de;
using node_json::write_optional;
using variant_json::write_list;

// ByName's content is just its reference's JSON form, so variant_json::write puts it inside the
// one-member object as either a string or a [node, column] array; the ByName read_content reads
// the same value back through read_value_node_ref.
void write_content(json::Writer& w, const column_mapping_source::ByName& x) { write_json(w, x.column); }
// The member names and their order match kByDataTypeFields, which gives them the indexes 0 and 1
// that the reader's callback switches on.
void write_content(json::Writer& w, const column_mapping_source::ByDataType& x) {
  w.begin_object();
  w.key("data_type");
  write_json(w, x.data_type);
  w.key("potential_sources");
  write_list(w, x.potential_sources);
  w.end_object();
}

json::Result<column_mapping_source::ByName> read_content(std::type_identity<column_mapping_source::ByName>,
                                                         json::Value* data) {
  // ByName is a newtype variant: its data is one value, read as a ValueNodeRef and used to build
  // ByName's single member.
  return variant_json::read_newtype_as<column_mapping_source::ByName>(data, read_value_node_ref);
}
// Indexes into this array are what read_record_object passes as `f` in the callback below: 0 is
// data_type and 1 is potential_sources.
constexpr de::Field kByDataTypeFields[] = {{"data_type"}, {"potential_sources"}};
json::Result<column_mapping_source::ByDataType> read_content(std::type_identity<column_mapping_source::ByDataType>,
                                                             json::Value* data) {
  // The variant's data must be an object; any error from struct_variant or from a field reader is
  // returned at once through VORAM_TRY.
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  column_mapping_source::ByDataType out;
  VORAM_TRY(de::read_record_object(*o, de::RecordShape{"ByDataType", kByDataTypeFields, false},
                                   [&](std::size_t f, json::Value& v) -> json::Result<void> {
                                     // Only two fields are declared, so any index other than 0 can
                                     // only be potential_sources.
                                     if (f == 0) {
                                       out.data_type = VORAM_TRY(read_data_type(v));
                                     } else {
                                       out.potential_sources = VORAM_TRY(de::read_seq(v, read_value_node_ref));
                                     }
                                     return {};
                                   }));
  return out;
}

// Curried so that variant_json::write gets a generic visitor bound to `w`; overload resolution
// picks the write_content for the alternative held. Alternatives without data never reach it,
// because write emits their bare name.
constexpr auto write_any = [](json::Writer& w) { return [&w](const auto& x) { write_content(w, x); }; };
// The std::type_identity tag chosen by variant_json's dispatch selects the read_content overload
// for the alternative at the index that was read.
constexpr auto read_any = [](auto tag, json::Value* data) { return read_content(tag, data); };

// The order must agree with write_json for ColumnMapping and with the indexes 0 and 1 tested in
// read_column_mapping.
constexpr de::Field kColumnMappingFields[] = {{"source"}, {"target_column"}};
constexpr de::RecordShape kColumnMapping{"ColumnMapping", kColumnMappingFields};
// Positions 0 to 5 are the case labels in read_unpivot; only the last four may be missing from the
// input.
constexpr de::Field kUnpivotFields[] = {{"retained_columns"},
                                        {"column_mappings"},
                                        {"write_unpivoted_column_name", de::FieldKind::Optional},
                                        {"write_unpivoted_column_type", de::FieldKind::Optional},
                                        {"attribute_index_name", de::FieldKind::Optional},
                                        {"index_name", de::FieldKind::Optional}};
constexpr de::RecordShape kUnpivot{"Unpivot", kUnpivotFields};

}  // namespace

void write_json(json::Writer& w, const ColumnMappingSource& s) {
  // The name written is kColumnMappingSourceNames at the alternative's index, so this table must
  // be in the same order as the ColumnMappingSource alternatives that read_column_mapping_source
  // also depends on.
  variant_json::write(w, s, kColumnMappingSourceNames, write_any(w));
}

void write_json(json::Writer& w, const ColumnMapping& m) {
  w.begin_object();
  w.key("source");
  write_json(w, m.source);
  w.key("target_column");
  write_json(w, m.target_column);
  w.end_object();
}

// Writes members only, with no begin_object or end_object, so the caller must have opened the
// enclosing object. The four optional members always get their key, and write_optional writes the
// value.
void write_spec_members(json::Writer& w, const Unpivot& n) {
  w.key("retained_columns");
  write_list(w, n.retained_columns);
  w.key("column_mappings");
  write_list(w, n.column_mappings);
  w.key("write_unpivoted_column_name");
  write_optional(w, n.write_unpivoted_column_name);
  w.key("write_unpivoted_column_type");
  write_optional(w, n.write_unpivoted_column_type);
  w.key("attribute_index_name");
  write_optional(w, n.attribute_index_name);
  w.key("index_name");
  write_optional(w, n.index_name);
}

json::Result<ColumnMappingSource> read_column_mapping_source(json::Value& v) {
  return variant_json::read<ColumnMappingSource>(v, kColumnMappingSourceNames, read_any);
}

json::Result<ColumnMapping> read_column_mapping(json::Value& v) {
  // The source is held in an optional until the record reader has finished; take then moves it out
  // without checking, which depends on read_record having failed if the required "source" member
  // was absent.
  std::optional<ColumnMappingSource> source;
  ColumnName target;
  VORAM_TRY(de::read_record(v, kColumnMapping, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    if (f == 0) {
      source = VORAM_TRY(read_column_mapping_source(fv));
    } else {
      target = VORAM_TRY(read_name<ColumnName>(fv));
    }
    return {};
  }));
  // take is called only after VORAM_TRY has let a successful read_record through.
  return ColumnMapping{variant_json::take(source), std::move(target)};
}

json::Result<Unpivot> read_unpivot(json::Value& v) {
  // Starts default-constructed, so an optional member missing from the input keeps the value it
  // had here.
  Unpivot out;
  VORAM_TRY(de::read_record(v, kUnpivot, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      case 0: out.retained_columns = VORAM_TRY(de::read_seq(fv, read_value_node_ref)); break;
      case 1: out.column_mappings = VORAM_TRY(de::read_seq(fv, read_column_mapping)); break;
      case 2: out.write_unpivoted_column_name = VORAM_TRY(de::read_option(fv, read_name<ColumnName>)); break;
      case 3: out.write_unpivoted_column_type = VORAM_TRY(de::read_option(fv, read_name<ColumnName>)); break;
      case 4: out.attribute_index_name = VORAM_TRY(de::read_option(fv, read_name<ColumnName>)); break;
      // Index 5 is the only one left, index_name.
      default: out.index_name = VORAM_TRY(de::read_option(fv, read_name<ColumnName>)); break;
    }
    return {};
  }));
  return out;
}

}  // namespace voram_client
