// Engine answers as Python objects.
#pragma once

#include <Python.h>

#include "binding/ref.hpp"
#include "voram_engine/api_client.hpp"

namespace voram_py {

// A JSON engine answer as Python objects (the rule of `json_value_to_python`).
vpy::PyResult<vpy::Ref> pythonize_json(const voram_client::json::Value& value);

// A JSON answer as dict, list or scalar; a text answer as str; bytes as bytes.
vpy::PyResult<vpy::Ref> api_response_to_python(const voram_engine::ApiResponse& response);

}  // namespace voram_py
