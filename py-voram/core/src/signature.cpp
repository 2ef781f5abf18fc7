/*
 * Checks the arguments of a call against a Signature (a description, ordered parameter names and a
 * count of required leading parameters) and builds the messages for each failure. A caller checks
 * the positional count first, maps each keyword to its slot with keyword_slot, and records filled
 * slots as bits of a 64-bit mask. It then asks check_missing which required slots have no bit set.
 * The remaining functions only format the texts for type, argument-prefix and tuple-length errors.
 */
#include "voram_py_core/signature.hpp"

#include <vector>

namespace voram_py_core {

namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
void append_name_list(std::string& out, const std::vector<std::string_view>& names) {
  const std::size_t n = names.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) {
      // A comma is written only when there are more than two names, and " and " goes before the
      // last. With three names, i=1 adds ", " and i=2 adds ", and ". With two names, i=1 adds just
      // " and ".
      if (n > 2) out += ',';
      out += (i == n - 1) ? " and " : " ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
}

}  // namespace

std::optional<std::string> check_positional_count(const Signature& sig, std::size_t given) {
  const std::size_t max = sig.params.size();
  if (given <= max) return std::nullopt;
  std::string msg(sig.description);
  msg += " takes ";
  // The "from R to" range appears only when some parameters are optional. For example, 0 required
  // of 2 with 3 given reads "takes from 0 to 2 positional arguments but 3 were given".
  if (sig.required != max) {
    msg += "from " + std::to_string(sig.required) + " to ";
  }
  msg += std::to_string(max) + " positional arguments but " + std::to_string(given);
  msg += given == 1 ? " was given" : " were given";
  return msg;
}

voram_client::Result<std::size_t, std::string> keyword_slot(const Signature& sig, std::string_view keyword,
                                                            std::size_t positional) {
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    // The keyword must match a parameter name exactly, letter case included.
    if (sig.params[i] != keyword) continue;
    // A slot below the positional count was already filled by position, so naming it again is a
    // duplicate. With parameters a, b, c and one positional argument, "c" gives slot 2 and "a" is
    // refused.
    if (i < positional) {
      return voram_client::Err{std::string(sig.description) + " got multiple values for argument '" +
                               std::string(keyword) + "'"};
    }
    return i;
  }
  return voram_client::Err{std::string(sig.description) + " got an unexpected keyword argument '" +
                           std::string(keyword) + "'"};
}

std::optional<std::string> check_missing(const Signature& sig, std::uint64_t filled) {
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < sig.required; ++i) {
    // Bit i of `filled` marks slot i, and only the first `required` slots are checked. For
    // example, required 4 with filled 0b0101 reports slots 1 and 3 in parameter order.
    if ((filled >> i & 1u) == 0) missing.push_back(sig.params[i]);
  }
  if (missing.empty()) return std::nullopt;
  std::string msg(sig.description);
  msg += " missing " + std::to_string(missing.size()) + " required positional ";
  msg += missing.size() == 1 ? "argument: " : "arguments: ";
  append_name_list(msg, missing);
  return msg;
}

std::string type_check_message(std::string_view type_name, std::string_view target) {
  std::string msg = "'";
  msg += type_name;
  msg += "' object cannot be converted to '";
  msg += target;
  msg += '\'';
  return msg;
}

std::string argument_prefix_message(std::string_view name, std::string_view message) {
  std::string msg = "argument '";
  msg += name;
  msg += "': ";
  msg += message;
  return msg;
}

std::string tuple_length_message(std::size_t expected, std::size_t got) {
  return "expected tuple of length " + std::to_string(expected) + ", but got tuple of length " +
         std::to_string(got);
}

}  // namespace voram_py_core
