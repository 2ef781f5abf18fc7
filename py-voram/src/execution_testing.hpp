// Internal hooks for the tests of execution; see testing_hooks.hpp.
#pragma once

#include <Python.h>

#include "binding/ref.hpp"

namespace voram_py {

vpy::PyResult<void> add_execution_testing_hooks(PyObject* module, PyObject* module_name);

}  // namespace voram_py
