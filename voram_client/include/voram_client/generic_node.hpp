// Generic node groups: node kinds defined outside the built-in ten, which plug into a plan through
// `GenericNodeSpec`, and `REGISTRY`, through which the node-list reader finds their readers by the
// "type" name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "voram_client/debug.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"
#include "voram_client/result.hpp"
#include "voram_client/value_node_refs_visitors.hpp"

namespace voram_client {

struct Node;

class ExpandNodeGroup {
 public:
  virtual ~ExpandNodeGroup() = default;
  // The ordinary plan nodes that compute the group held by the node `name`; the last one bears
  // that name, so references to the group's columns reach it. Cannot fail.
  virtual std::vector<Node> expand_group(const NodeName& name) const = 0;
};

// A node group held by a `NodeSpec::Generic`: owned by exactly one spec and copied only through
// `clone`.
class GenericNodeSpec : public ExpandNodeGroup {
 public:
  // The debug text of the spec.
  virtual void fmt(debug::Writer& w) const = 0;
  // Hands every value-node reference inside the spec to the visitor.
  virtual void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const = 0;
  virtual void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) = 0;
  // A deep copy.
  virtual std::unique_ptr<GenericNodeSpec> clone() const = 0;
  // The concrete type, by which a holder recognises the kind.
  virtual const std::type_info& type_identity() const noexcept = 0;
  // Writes the spec's own members into the spec object that the node writer opened and gave its
  // "type" member; a failure ends the whole writing with its message.
  virtual Result<void, std::string> write_members(json::Writer& w) const = 0;
  // The registered type name, written under "type".
  virtual std::string_view type_name() const noexcept = 0;
  // Marks a kind that has a registered reader; does nothing.
  virtual void deserialize_marker() const noexcept {}
};

// The concrete spec behind `spec` when it is a T, else null.
template <class T>
const T* generic_spec_cast(const GenericNodeSpec& spec) noexcept {
  return spec.type_identity() == typeid(T) ? static_cast<const T*>(&spec) : nullptr;
}
template <class T>
T* generic_spec_cast(GenericNodeSpec& spec) noexcept {
  return spec.type_identity() == typeid(T) ? static_cast<T*>(&spec) : nullptr;
}

// The owner of one generic spec inside a `NodeSpec`; copies clone it. A moved-from box is empty
// and may only be destroyed or assigned to.
class GenericSpecBox {
 public:
  explicit GenericSpecBox(std::unique_ptr<GenericNodeSpec> spec) noexcept : spec_(std::move(spec)) {}
  GenericSpecBox(const GenericSpecBox& other) : spec_(other.spec_ ? other.spec_->clone() : nullptr) {}
  GenericSpecBox(GenericSpecBox&&) noexcept = default;
  GenericSpecBox& operator=(const GenericSpecBox& other) {
    if (this != &other) spec_ = other.spec_ ? other.spec_->clone() : nullptr;
    return *this;
  }
  GenericSpecBox& operator=(GenericSpecBox&&) noexcept = default;
  ~GenericSpecBox() = default;

  GenericNodeSpec& operator*() noexcept { return *spec_; }
  const GenericNodeSpec& operator*() const noexcept { return *spec_; }
  GenericNodeSpec* operator->() noexcept { return spec_.get(); }
  const GenericNodeSpec* operator->() const noexcept { return spec_.get(); }

 private:
  std::unique_ptr<GenericNodeSpec> spec_;
};

// The process-wide registry of generic node kinds: a map from a type name to the function that
// reads such a spec from the spec object's members other than "type" (given up to it). Created
// on first use behind a read-write lock and never destroyed; the node groups of this library are
// registered before the first lookup. Keys are compared byte for byte.
class REGISTRY {
 public:
  using Reader = json::Result<std::unique_ptr<GenericNodeSpec>> (*)(json::Value& members);

  // Stores `reader` under `type_name` (a text that lives as long as the program), replacing any
  // reader stored under that name; takes the write lock.
  static void insert(std::string_view type_name, Reader reader);
  // Under the read lock: the registered reader's result for `members`, or the error naming an
  // unregistered type with the registered names.
  static json::Result<std::unique_ptr<GenericNodeSpec>> read(std::string_view type_name, json::Value& members);
  // The registered type names, in the registry's order.
  static std::vector<std::string_view> names();

  REGISTRY() = delete;
};

}  // namespace voram_client
