// Test hooks of the table-pipeline API (test build only; see testing_hooks.hpp).
#pragma once

#include <Python.h>

#include "binding/ref.hpp"

namespace voram_py {

vpy::PyResult<void> add_table_testing_hooks(PyObject* module, PyObject* module_name);

}  // namespace voram_py
