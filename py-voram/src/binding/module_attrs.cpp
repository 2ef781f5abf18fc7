/*
 * Adds a named attribute to a module and lists the name in its __all__. module_all fetches __all__
 * or creates it as an empty list; add_attribute checks that it is a list, appends the name, and
 * only then sets the attribute.
 */
#include "binding/module_attrs.hpp"

#include "binding/errors.hpp"

namespace vpy {

namespace {

PyResult<Ref> module_all(PyObject* module) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (all) return all;
  // Only a missing __all__ is created here; any other lookup failure stays pending and is
  // returned.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return raised();
  PyErr_Clear();
  all = VPY_TRY(checked(PyList_New(0)));
  VPY_TRY(checked_status(PyObject_SetAttrString(module, "__all__", all.get())));
  return all;
}

}  // namespace

PyResult<void> add_attribute(PyObject* module, std::string_view name, Ref value) {
  Ref all = VPY_TRY(module_all(module));
  if (!PyList_Check(all.get())) return raise_type_check(all.get(), "PyList");
  Ref text = make_str(name);
  if (PyList_Append(all.get(), text.get()) < 0) panic("could not append __name__ to __all__");
  return checked_status(PyObject_SetAttr(module, text.get(), value.get()));
}

}  // namespace vpy
