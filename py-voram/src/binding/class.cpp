#include "binding/class.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace vpy::detail {

namespace {

// True when the docstring is a text signature with no description after it: the interpreter
// would then report "" as __doc__ where the class has no docstring.
bool signature_only(const char* doc) {
  const char* end = std::strstr(doc, "\n--\n\n");
  return end != nullptr && end[5] == '\0';
}

void reset(TypeCell& cell) {
  PyTypeObject* type = cell.type;
  cell.type = nullptr;
  Py_XDECREF(reinterpret_cast<PyObject*>(type));
}

}  // namespace

PyResult<PyTypeObject*> make_type(TypeCell& cell, const ClassDef& def, std::size_t basicsize,
                                  destructor dealloc) {
  if (cell.type != nullptr) return cell.type;

  Ref bases;
  if (def.base != nullptr) {
    PyTypeObject* base = def.base();
    bases = VPY_TRY(checked(PyTuple_Pack(1, reinterpret_cast<PyObject*>(base))));
  }

  std::vector<PyType_Slot> slots;
  bool has_new = false;
  if (def.doc[0] != '\0') slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  if (def.methods != nullptr) slots.push_back({Py_tp_methods, def.methods});
  if (def.getset != nullptr) slots.push_back({Py_tp_getset, def.getset});
  for (const PyType_Slot& slot : def.slots) {
    has_new = has_new || slot.slot == Py_tp_new;
    slots.push_back(slot);
  }
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (def.subclassable) flags |= Py_TPFLAGS_BASETYPE;
  if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;

  // The interpreter may keep pointing at the spec's name; the type lives for the whole process,
  // so the name does too.
  const char* full_name = (new std::string(std::string("builtins.") + def.name))->c_str();
  PyType_Spec spec{full_name, static_cast<int>(basicsize), 0, flags, slots.data()};
  PyObject* type = PyType_FromSpecWithBases(&spec, bases.get());
  if (type == nullptr) return raised();
  // Stored before the attributes are made, so that making them may ask for the class again.
  cell.type = reinterpret_cast<PyTypeObject*>(type);

  if (signature_only(def.doc) && PyObject_SetAttrString(type, "__doc__", Py_None) < 0) {
    raise_from_pending(PyExc_RuntimeError,
                       std::string("An error occurred while initializing `") + def.name + ".__dict__`");
    reset(cell);
    return raised();
  }

  std::vector<Ref> values;
  for (const ClassAttr& attr : def.attributes) {
    auto value = attr.make();
    if (!value) {
      raise_from_pending(PyExc_RuntimeError, std::string("An error occurred while initializing `") + def.name +
                                                 "." + attr.name + "`");
      reset(cell);
      return raised();
    }
    values.push_back(std::move(value).value());
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (PyObject_SetAttrString(type, def.attributes[i].name, values[i].get()) < 0) {
      raise_from_pending(PyExc_RuntimeError,
                         std::string("An error occurred while initializing `") + def.name + ".__dict__`");
      reset(cell);
      return raised();
    }
  }
  return cell.type;
}

PyResult<PyTypeObject*> type_for_module(TypeCell& cell, const ClassDef& def, std::size_t basicsize,
                                        destructor dealloc) {
  auto type = make_type(cell, def, basicsize, dealloc);
  if (!type) return raise_from_pending(PyExc_RuntimeError, std::string("An error occurred while initializing class ") + def.name);
  return type;
}

PyTypeObject* type_or_panic(TypeCell& cell, const ClassDef& def, std::size_t basicsize, destructor dealloc) {
  auto type = make_type(cell, def, basicsize, dealloc);
  if (!type) {
    PyErr_WriteUnraisable(nullptr);
    panic(std::string("failed to create type object for `") + def.name + "`");
  }
  return *type;
}

voram_client::Err<Raised> raise_borrow_error(bool exclusive) {
  return raise(PyExc_RuntimeError, exclusive ? "Already borrowed" : "Already mutably borrowed");
}

PyResult<Ref> allocate(PyTypeObject* type) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = (alloc != nullptr ? alloc : PyType_GenericAlloc)(type, 0);
  if (obj == nullptr) {
    if (PyErr_Occurred() == nullptr)
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return raised();
  }
  return Ref::steal(obj);
}

namespace {

// The release running on this thread, and the values queued meanwhile (a stack, most recent
// first). Plain values: nothing to destroy when the thread ends, whatever runs last.
thread_local bool release_running = false;
thread_local ReleaseChain::QueuedValue* release_queue = nullptr;

}  // namespace

ReleaseChain::ReleaseChain() noexcept : outermost_(!release_running) { release_running = true; }

ReleaseChain::~ReleaseChain() {
  if (!outermost_) return;
  // Dropping a queued value may queue further values; each is dropped in turn, here.
  while (release_queue != nullptr) {
    QueuedValue* value = release_queue;
    release_queue = value->next;
    delete value;
  }
  release_running = false;
}

void ReleaseChain::queue(QueuedValue* value) noexcept {
  value->next = release_queue;
  release_queue = value;
}

}  // namespace vpy::detail
