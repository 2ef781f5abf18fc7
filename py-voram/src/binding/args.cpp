/*
 * Fills a per-parameter array from one call's positional and keyword arguments, with the signature
 * rules of `voram_py_core` deciding every error message. The steps run in order: check the
 * positional count, clear every slot, copy the positionals, place each keyword, and then check for
 * missing parameters using a bitmask of the filled slots.
 */
#include "binding/args.hpp"

namespace vpy::detail {

namespace {

PyResult<void> raise_type_error(const std::string& message) { return raise(PyExc_TypeError, message); }

PyResult<void> place_keyword(const voram_py_core::Signature& sig, const CallArgs& call, PyObject* name,
                             PyObject* value, PyObject** out) {
  std::string_view keyword = VPY_TRY(utf8_of(name));
  // The slot is looked up from the keyword's name and the positional count, and the text of a
  // lookup error becomes the TypeError.
  auto slot = voram_py_core::keyword_slot(sig, keyword, static_cast<std::size_t>(call.nargs));
  if (!slot) return raise_type_error(slot.error());
  out[*slot] = value;
  return {};
}

}  // namespace

PyResult<void> bind(const voram_py_core::Signature& sig, const CallArgs& call, PyObject** out) {
  if (call.nargs < 0) return raised();  // PyTuple_Size failed
  const auto nargs = static_cast<std::size_t>(call.nargs);
  if (auto error = voram_py_core::check_positional_count(sig, nargs)) return raise_type_error(*error);

  const std::size_t count = sig.params.size();
  // The filled-slot mask below is 64 bits wide, so a 65th parameter could not be recorded.
  if (count > 64) panic("a parameter list is limited to 64 parameters");
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  for (std::size_t i = 0; i < nargs; ++i) {
    out[i] = call.vector != nullptr ? call.vector[i] : PyTuple_GetItem(call.tuple, static_cast<Py_ssize_t>(i));
  }

  if (call.kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_Size(call.kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // In a fast call the keyword values follow the positionals in `vector`, so keyword k is at
      // index nargs + k.
      VPY_TRY(place_keyword(sig, call, PyTuple_GetItem(call.kwnames, k), call.vector[call.nargs + k], out));
    }
  } else if (call.kwdict != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *name = nullptr, *value = nullptr;
    while (PyDict_Next(call.kwdict, &pos, &name, &value)) VPY_TRY(place_keyword(sig, call, name, value, out));
  }

  // For example, with three parameters where the caller gave slots 0 and 2, filled = 0b101 = 5,
  // and `check_missing` reports slot 1 if it has no default.
  std::uint64_t filled = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (out[i] != nullptr) filled |= std::uint64_t{1} << i;
  }
  if (auto error = voram_py_core::check_missing(sig, filled)) return raise_type_error(*error);
  return {};
}

}  // namespace vpy::detail
