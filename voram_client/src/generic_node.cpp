// The registry of generic node kinds.
#include "voram_client/generic_node.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace voram_client {

namespace detail {
// Registers the node groups this library defines (node_group_builders/registration.cpp).
void register_node_groups();
}  // namespace detail

namespace {

struct RegistryState {
  std::shared_mutex lock;
  std::map<std::string_view, REGISTRY::Reader> readers;
};

// Created on first use and never destroyed, so readers running during shutdown still find it.
RegistryState& state() {
  static RegistryState* s = new RegistryState();
  return *s;
}

// The library's own kinds are registered before any lookup: reached from the lookups themselves,
// this neither depends on the order of static initialisers nor on the linker keeping an otherwise
// unreferenced object file.
RegistryState& loaded_state() {
  static const bool loaded = (detail::register_node_groups(), true);
  (void)loaded;
  return state();
}

void append_names(std::string& out, const std::map<std::string_view, REGISTRY::Reader>& readers) {
  bool first = true;
  for (const auto& entry : readers) {
    if (!first) out.append(", ");
    first = false;
    out.append(entry.first);
  }
}

}  // namespace

void REGISTRY::insert(std::string_view type_name, Reader reader) {
  RegistryState& s = state();
  std::unique_lock guard(s.lock);
  s.readers.insert_or_assign(type_name, reader);
}

json::Result<std::unique_ptr<GenericNodeSpec>> REGISTRY::read(std::string_view type_name, json::Value& members) {
  RegistryState& s = loaded_state();
  std::shared_lock guard(s.lock);
  const auto it = s.readers.find(type_name);
  if (it != s.readers.end()) return it->second(members);
  std::string message = "Node type variant '";
  message.append(type_name);
  message.append("' has not been registered. Registered types are [");
  append_names(message, s.readers);
  message.push_back(']');
  return Err{json::Error(std::move(message))};
}

std::vector<std::string_view> REGISTRY::names() {
  RegistryState& s = loaded_state();
  std::shared_lock guard(s.lock);
  std::vector<std::string_view> out;
  for (const auto& entry : s.readers) out.push_back(entry.first);
  return out;
}

}  // namespace voram_client
