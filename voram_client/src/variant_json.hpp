// The JSON form shared by the tagged unions of the plan vocabulary.
//
// Writing: a variant without data (an empty struct) is its name as a string; any other is an
// object with one member named after the variant, whose value the caller's `content` writes.
// Reading: the envelope, the name among the union's names, then the data, read by the
// caller's `content(std::type_identity<Alternative>{}, data)` for the alternative of that index
// (`data` is null when the union was given as a bare string). Variants without data accept no
// data or null.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "voram_client/json/de.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"

namespace voram_client::variant_json {

namespace detail {
template <class... T>
std::variant<T...> as_variant(const std::variant<T...>&);
template <class Union>
using variant_of = decltype(as_variant(std::declval<const Union&>()));

template <class Union, class T, class Content>
json::Result<Union> read_alternative(json::Value* data, Content& content) {
  if constexpr (std::is_empty_v<T>) {
    VORAM_TRY(json::de::unit_variant(data));
    return Union(T{});
  } else {
    return Union(VORAM_TRY(content(std::type_identity<T>{}, data)));
  }
}

template <class Union, class Content, std::size_t... I>
json::Result<Union> dispatch(std::size_t index, json::Value* data, Content& content, std::index_sequence<I...>) {
  using V = variant_of<Union>;
  std::optional<json::Result<Union>> out;
  ((index == I ? (out.emplace(read_alternative<Union, std::variant_alternative_t<I, V>>(data, content)), 0) : 0), ...);
  return std::move(*out);
}
}  // namespace detail

template <class Union, class Content>
void write(json::Writer& w, const Union& u, std::span<const std::string_view> names, Content&& content) {
  const std::string_view name = names[u.index()];
  std::visit(
      [&](const auto& alt) {
        if constexpr (std::is_empty_v<std::decay_t<decltype(alt)>>) {
          w.string(name);
        } else {
          w.begin_object();
          w.key(name);
          content(alt);
          w.end_object();
        }
      },
      static_cast<const detail::variant_of<Union>&>(u));
}

template <class Union, class Content>
json::Result<Union> read(json::Value& v, std::span<const std::string_view> names, Content&& content) {
  const json::de::VariantAccess va = VORAM_TRY(json::de::read_variant(v));
  const std::size_t index = VORAM_TRY(json::de::variant_index(va.name, names));
  return detail::dispatch<Union>(index, va.data, content,
                                 std::make_index_sequence<std::variant_size_v<detail::variant_of<Union>>>{});
}

// An enumeration whose variants carry no data: written as its name, read from the name as a
// string or from a one-member object holding null.
template <class E>
void write_enum(json::Writer& w, E value, std::span<const std::string_view> names) {
  w.string(names[static_cast<std::size_t>(value)]);
}
template <class E>
json::Result<E> read_enum(json::Value& v, std::span<const std::string_view> names) {
  const json::de::VariantAccess va = VORAM_TRY(json::de::read_variant(v));
  const std::size_t index = VORAM_TRY(json::de::variant_index(va.name, names));
  VORAM_TRY(json::de::unit_variant(va.data));
  return static_cast<E>(index);
}

// A list (a std::vector or a SharedList): an array of its elements in order.
template <class List>
void write_list(json::Writer& w, const List& list) {
  w.begin_array();
  for (const auto& element : list) write_json(w, element);
  w.end_array();
}

// The data of a variant holding one value, read by `reader`.
template <class F>
auto read_newtype(json::Value* data, F&& reader) -> decltype(reader(*data)) {
  json::Value* value = VORAM_TRY(json::de::newtype_variant(data));
  return reader(*value);
}

// A variant struct built from the one value of a newtype variant.
template <class T, class F>
json::Result<T> read_newtype_as(json::Value* data, F&& reader) {
  return T{VORAM_TRY(read_newtype(data, reader))};
}

// The value of a member that the record reader has seen; required members are known to be
// present once `read_record_object` has succeeded.
template <class T>
T take(std::optional<T>& member) {
  return std::move(*member);
}

}  // namespace voram_client::variant_json
