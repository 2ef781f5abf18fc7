// Adding attributes to the module object; each added name is also appended to `__all__`.
#pragma once

#include <Python.h>

#include <string_view>

#include "binding/class.hpp"
#include "binding/ref.hpp"

namespace vpy {

// Appends `name` to the module's `__all__` (made as an empty list when missing; it must be a
// list) and sets the attribute.
PyResult<void> add_attribute(PyObject* module, std::string_view name, Ref value);

// Adds class C under its Python name, making its type object first.
template <class C>
PyResult<void> add_class(PyObject* module) {
  PyTypeObject* type = VPY_TRY(PyClass<C>::type_for_module());
  return add_attribute(module, PyClass<C>::name(), Ref::borrow(reinterpret_cast<PyObject*>(type)));
}

}  // namespace vpy
