// Internal hooks for the module's own tests, added (outside `__all__`, each name starting with
// "_testing_") only when the environment variable VORAM_NATIVE_TEST_HOOKS is "1" at import.
// They are no part of the module's interface.
#pragma once

#include <Python.h>

#include "binding/ref.hpp"

namespace voram_py {

vpy::PyResult<void> add_testing_hooks(PyObject* module, PyObject* module_name);

// Adds each function of the null-terminated table as a module attribute (outside `__all__`).
vpy::PyResult<void> add_hook_functions(PyObject* module, PyObject* module_name, PyMethodDef* defs);

}  // namespace voram_py
