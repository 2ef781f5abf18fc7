// Internal hooks for the module's own tests (module attributes outside `__all__`, each name
// starting with "_testing_"). Only the test build of the module compiles them: every source file
// named *testing* joins that build, and the product that `pip install .` ships has none of them.
// They are no part of the module's interface.
#pragma once

#include <Python.h>

#include "binding/ref.hpp"

namespace voram_py {

vpy::PyResult<void> add_testing_hooks(PyObject* module, PyObject* module_name);

// Adds each function of the null-terminated table as a module attribute (outside `__all__`).
vpy::PyResult<void> add_hook_functions(PyObject* module, PyObject* module_name, PyMethodDef* defs);

}  // namespace voram_py
