// Entry point of the _voram_native extension module.
#include <Python.h>

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_voram_native",
    "Python bindings for Voram Engine - New Architecture",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__voram_native(void) {
  PyObject* module = PyModule_Create(&module_def);
  if (module == nullptr) return nullptr;
  if (PyModule_AddStringConstant(module, "__version__", "0.6.0") < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
