// Entry points: the panic guard and the trampolines that the interpreter calls.
//
// Every function, method, slot, getter and setter is a native body returning PyResult,
// entered through a trampoline that runs it inside the panic guard: a returned error is raised
// (SystemError "attempted to fetch exception but none was set" if the body forgot to set one), and
// a C++ exception (a `panic`, or anything else) becomes PanicException, never unwinding into the
// interpreter; only an allocation failure (std::bad_alloc) becomes MemoryError.
//
// Bodies and their table entries:
//   PyResult<Ref> f(PyObject* self, const CallArgs& call)   VPY_FASTCALL("name", f, doc)
//   PyResult<Ref> f(PyObject* self)                          VPY_NOARGS("name", f, doc)
//   PyResult<Ref> get(PyObject* self)                        VPY_GETTER("name", get, doc)
//   PyResult<void> set(PyObject* self, PyObject* value)      VPY_GETSET("name", get, set, doc)
//        (deleting the attribute is refused with AttributeError "can't delete attribute")
//   PyResult<Ref> new_(PyTypeObject* type, const CallArgs&)  VPY_SLOT(Py_tp_new, &vpy::new_slot<new_>)
//   PyResult<Ref> f(PyObject* self)                          VPY_SLOT(Py_tp_repr, &vpy::unary_slot<f>)
//   PyResult<Ref> f(PyObject* a, PyObject* b)                VPY_SLOT(Py_nb_add, &vpy::binary_slot<f>)
//   PyResult<Ref> f(PyObject* a, PyObject* b, int op)        VPY_SLOT(Py_tp_richcompare, &vpy::richcompare_slot<f>)
//   PyResult<Py_ssize_t> f(PyObject* self)                   VPY_SLOT(Py_sq_length, &vpy::length_slot<f>)
// For a module function `self` is the module. A docstring with a text signature reads
// "name(params)\n--\n\ndescription"; a method's signature starts with "$self".
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <type_traits>

#include "binding/args.hpp"
#include "binding/errors.hpp"
#include "binding/ref.hpp"

namespace vpy {

namespace detail {
// Inside a catch handler: raises the caught exception as PanicException, or as MemoryError when
// it is an allocation failure.
void raise_caught_as_panic() noexcept;
// After a body returned an error: makes sure one is set.
void ensure_error_set() noexcept;
}  // namespace detail

// Runs `body` (returning PyResult<T>) inside the panic guard; gives its value, or `on_error`
// with a Python error set. Forced unwinding of an exiting thread passes through.
template <class Body, class OnSuccess, class R>
R guard(Body&& body, OnSuccess&& on_success, R on_error) {
  try {
    auto result = body();
    if (result.ok()) {
      if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
        return on_success();
      } else {
        return on_success(std::move(result).value());
      }
    }
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    detail::raise_caught_as_panic();
    return on_error;
  }
  detail::ensure_error_set();
  return on_error;
}

template <class Body>
PyObject* guard_object(Body&& body) {
  return guard(body, [](Ref r) { return r.release(); }, static_cast<PyObject*>(nullptr));
}

template <auto F>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard_object([&] { return F(self, CallArgs::fast(args, nargs, kwnames)); });
}

template <auto F>
PyObject* noargs(PyObject* self, PyObject* /*unused*/) {
  return guard_object([&] { return F(self); });
}

template <auto F>
PyObject* new_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard_object([&] { return F(type, CallArgs::tuple_dict(args, kwargs)); });
}

template <auto F>
PyObject* get_slot(PyObject* self, void* /*closure*/) {
  return guard_object([&] { return F(self); });
}

template <auto F>
int set_slot(PyObject* self, PyObject* value, void* /*closure*/) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  return guard([&] { return F(self, value); }, [] { return 0; }, -1);
}

template <auto F>
PyObject* unary_slot(PyObject* self) {
  return guard_object([&] { return F(self); });
}

template <auto F>
PyObject* binary_slot(PyObject* a, PyObject* b) {
  return guard_object([&] { return F(a, b); });
}

template <auto F>
PyObject* richcompare_slot(PyObject* a, PyObject* b, int op) {
  return guard_object([&] { return F(a, b, op); });
}

template <auto F>
Py_ssize_t length_slot(PyObject* self) {
  return guard([&] { return F(self); }, [](Py_ssize_t n) { return n; }, static_cast<Py_ssize_t>(-1));
}

}  // namespace vpy

#define VPY_FN_CAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))
#define VPY_FASTCALL(name, fn, doc) \
  PyMethodDef { name, VPY_FN_CAST(&::vpy::fastcall<fn>), METH_FASTCALL | METH_KEYWORDS, doc }
#define VPY_NOARGS(name, fn, doc) \
  PyMethodDef { name, VPY_FN_CAST(&::vpy::noargs<fn>), METH_NOARGS, doc }
#define VPY_GETTER(name, get, doc) \
  PyGetSetDef { name, &::vpy::get_slot<get>, nullptr, doc, nullptr }
#define VPY_GETSET(name, get, set, doc) \
  PyGetSetDef { name, &::vpy::get_slot<get>, &::vpy::set_slot<set>, doc, nullptr }
#define VPY_SLOT(id, fn) \
  PyType_Slot { id, reinterpret_cast<void*>(fn) }
