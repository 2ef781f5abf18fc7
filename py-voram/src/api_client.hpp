// Engine answers as Python objects.
#pragma once

#include <Python.h>

#include <string_view>

#include "binding/ref.hpp"
#include "json_convert.hpp"
#include "voram_engine/api_client.hpp"

namespace voram_py {

// A JSON engine answer read from its text straight into Python objects (the rule of
// `json_value_to_python`), or the JSON reader's error for text that is not JSON.
vpy::PyResult<json_convert::TextConversion> pythonize_json(std::string_view text);

// A JSON answer as dict, list or scalar (the member "result" of an object that holds one, else
// the whole value); a text answer as str; bytes as bytes. A JSON answer that is not JSON raises
// RuntimeError `failure_prefix` + "Failed to parse JSON response: error decoding response body: {}".
vpy::PyResult<vpy::Ref> api_response_to_python(const voram_engine::ApiResponse& response,
                                               std::string_view failure_prefix);

}  // namespace voram_py
