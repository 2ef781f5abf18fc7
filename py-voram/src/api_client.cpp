/*
 * Turns an engine API response into a Python object chosen by the response's kind: JSON text is
 * converted into Python values, text is decoded into a str, and bytes are copied into a bytes
 * object. JSON and text each have a helper in the anonymous namespace that
 * `api_response_to_python` dispatches to, and `pythonize_json` is the shared entry into the JSON
 * converter.
 */
#include "api_client.hpp"

#include <string>

#include "binding/errors.hpp"
#include "voram_engine/http.hpp"

namespace voram_py {

namespace {

using vpy::PyResult;
using vpy::Ref;

PyResult<Ref> json_answer(std::string_view body, std::string_view failure_prefix) {
  json_convert::TextConversion converted = VPY_TRY(pythonize_json(body));
  // The converter reports text that is not JSON as an error alternative rather than a raised
  // exception, so it is raised here as RuntimeError, with the engine's message after the caller's
  // prefix.
  if (auto* error = std::get_if<voram_client::json::Error>(&converted)) {
    return vpy::raise(PyExc_RuntimeError, std::string(failure_prefix) + voram_engine::json_answer_error(*error));
  }
  Ref value = std::move(std::get<Ref>(converted));
  if (PyDict_CheckExact(value.get())) {
    // The dict lookup gives a borrowed reference, so `Ref::borrow` takes its own reference before
    // `value`, which holds the dict, is released.
    if (PyObject* result = PyDict_GetItemString(value.get(), "result")) return Ref::borrow(result);
  }
  return value;
}

// UTF-8 text is decoded and copied once, by the interpreter's own decoder, unless it holds bytes
// that are not UTF-8; those, and other charsets, go through the engine client's decoding.
PyResult<Ref> text_answer(std::string_view body, const std::optional<std::string>& charset) {
  if (!charset) {
    if (PyObject* text = PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), nullptr)) {
      return Ref::steal(text);
    }
    // Only a decoding failure falls through to the engine's decoder; any other pending error, such
    // as a memory failure, is propagated as it is.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return vpy::raised();
    PyErr_Clear();
  }
  const std::string text = voram_engine::http::decode_as(charset, body);
  return vpy::checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace

PyResult<json_convert::TextConversion> pythonize_json(std::string_view text) {
  return json_convert::json_text_to_python(text);
}

PyResult<Ref> api_response_to_python(const voram_engine::ApiResponse& response, std::string_view failure_prefix) {
  const std::string& body = response.body;
  switch (response.kind) {
    case voram_engine::ApiResponse::Kind::Json:
      return json_answer(body, failure_prefix);
    case voram_engine::ApiResponse::Kind::Text:
      return text_answer(body, response.charset);
    case voram_engine::ApiResponse::Kind::Bytes:
      return vpy::checked(PyBytes_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
  }
  // This is reached only when `kind` holds a value outside the three enumerators; it then gives
  // None.
  return vpy::none();
}

}  // namespace voram_py
