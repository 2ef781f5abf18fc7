// The error of an entry point whose behaviour is not built yet: its signature, argument binding
// and docstring are final, its body raises NotImplementedError "{what} is not yet available".
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "binding/errors.hpp"

namespace voram_py {

inline vpy::PyResult<vpy::Ref> not_yet_available(std::string_view what) {
  return vpy::raise(PyExc_NotImplementedError, std::string(what) + " is not yet available");
}

}  // namespace voram_py
