#include "api_client.hpp"

#include "json_convert.hpp"

namespace voram_py {

vpy::PyResult<vpy::Ref> pythonize_json(const voram_client::json::Value& value) { return json_convert::json_value_to_python(value); }

vpy::PyResult<vpy::Ref> api_response_to_python(const voram_engine::ApiResponse& response) {
  const std::string& data = response.data;
  switch (response.kind) {
    case voram_engine::ApiResponse::Kind::Json:
      return pythonize_json(response.json);
    case voram_engine::ApiResponse::Kind::Text:
      return vpy::checked(PyUnicode_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
    case voram_engine::ApiResponse::Kind::Bytes:
      return vpy::checked(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
  }
  return vpy::none();
}

}  // namespace voram_py
