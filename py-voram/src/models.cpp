/*
 * Exposes NodeMetadata to Python, along with the DataType and JoinMode enumerations and their
 * conversion back to native codes. NodeMetadata keeps an optional exclusion flag and an optional
 * source string. Its setters convert the incoming value before taking an exclusive hold on the
 * object, and its getters return None for an unset field. Each enumeration is built as a StrEnum
 * class, or as an executed `(str, Enum)` class where StrEnum is missing, and is tagged with a
 * marker attribute. The extract functions accept a member of a tagged class or a plain str and
 * turn its name into a position in a fixed name table.
 */
#include "models.hpp"

#include <array>
#include <span>
#include <string_view>

#include "binding/entry.hpp"
#include "binding/module_attrs.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

// ---------------------------------------------------------------------------------------------
// NodeMetadata

namespace {

using Metadata = vpy::PyClass<PyNodeMetadata>;

// Both fields are bound as optionals, so `NodeMetadata()` leaves the flag and the source unset,
// and the getters then report None.
PyResult<Ref> metadata_new(PyTypeObject* type, const vpy::CallArgs& call) {
  static constexpr vpy::Params<2> params{"NodeMetadata.__new__()", {"exclude_from_output", "source"}, 0};
  auto args = VPY_TRY(params.bind(call));
  auto exclude = VPY_TRY(args.get_optional<bool>(0));
  auto source = VPY_TRY(args.get_optional<std::string>(1));
  return Metadata::wrap_as(type, PyNodeMetadata{exclude, std::move(source)});
}

// A shared hold is enough for reading: the stored optional is turned into None, True or False.
PyResult<Ref> get_exclude_from_output(PyObject* self) {
  auto metadata = VPY_TRY(Metadata::shared(self));
  if (!metadata->exclude_from_output) return vpy::none();
  return vpy::boolean(*metadata->exclude_from_output);
}

// The value is converted before the receiver is borrowed, so a bad value is reported even while
// the object is in use.
PyResult<void> set_exclude_from_output(PyObject* self, PyObject* value) {
  auto flag = VPY_TRY(vpy::convert_argument<std::optional<bool>>("value", value));
  auto metadata = VPY_TRY(Metadata::exclusive(self));
  metadata->exclude_from_output = flag;
  return {};
}

// An unset source reads as None, not as an empty string, so the two stay distinguishable.
PyResult<Ref> get_source(PyObject* self) {
  auto metadata = VPY_TRY(Metadata::shared(self));
  if (!metadata->source) return vpy::none();
  return vpy::make_str(*metadata->source);
}

PyResult<void> set_source(PyObject* self, PyObject* value) {
  auto source = VPY_TRY(vpy::convert_argument<std::optional<std::string>>("value", value));
  auto metadata = VPY_TRY(Metadata::exclusive(self));
  metadata->source = std::move(source);
  return {};
}

// Gives for example `NodeMetadata(exclude_from_output=false, source='user')`, or `None` for each
// unset field.
PyResult<Ref> metadata_repr(PyObject* self) {
  auto metadata = VPY_TRY(Metadata::shared(self));
  std::string text = "NodeMetadata(exclude_from_output=";
  if (!metadata->exclude_from_output) {
    text += "None";
  } else {
    // The flag is written in lowercase, not as Python's True/False, so the repr cannot be pasted
    // back as Python for a set flag.
    text += *metadata->exclude_from_output ? "true" : "false";
  }
  text += ", source=";
  if (!metadata->source) {
    text += "None";
  } else {
    text += '\'';
    text += *metadata->source;  // as it stands: no escaping
    text += '\'';
  }
  text += ')';
  return vpy::make_str(text);
}

PyGetSetDef metadata_getset[] = {
    VPY_GETSET("exclude_from_output", get_exclude_from_output, set_exclude_from_output,
               "Get the exclude_from_output flag.\n"
               "\n"
               "Returns:\n"
               "    Optional[bool]: True if this column should be excluded from output,\n"
               "                    False if it should be included, None if not set."),
    VPY_GETSET("source", get_source, set_source,
               "Get the source of this node.\n"
               "\n"
               "Returns:\n"
               "    Optional[str]: The origin of this node (e.g., \"user\", \"local_nodes\", \"system\"),\n"
               "                   or None if not set."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot metadata_slots[] = {
    VPY_SLOT(Py_tp_new, &vpy::new_slot<metadata_new>),
    VPY_SLOT(Py_tp_repr, &vpy::unary_slot<metadata_repr>),
};

}  // namespace

const vpy::ClassDef& PyNodeMetadata::class_def() {
  static const vpy::ClassDef def{
      .name = "NodeMetadata",
      .doc = "NodeMetadata(exclude_from_output=None, source=None)\n--\n\n"
             "Metadata associated with a node in the calculation graph.\n"
             "\n"
             "This class provides information about a node's origin and behavior:\n"
             "- `exclude_from_output`: If true, the node's column will not appear in the final output.\n"
             "  This is typically used for internal join columns from `local_nodes`.\n"
             "- `source`: Indicates the origin of the node (e.g., \"user\", \"local_nodes\", \"system\").\n"
             "\n"
             "Note: NodeMetadata is primarily used internally by the engine. When defining nodes\n"
             "through the Python DSL, metadata is automatically set for local_nodes in DataView\n"
             "configurations. Users typically don't need to set metadata directly.",
      .getset = metadata_getset,
      .slots = metadata_slots,
  };
  return def;
}

// ---------------------------------------------------------------------------------------------
// DataType and JoinMode

const vpy::ClassDef& PyDataType::class_def() {
  static const vpy::ClassDef def{.name = "PyDataType"};
  return def;
}

const vpy::ClassDef& PyJoinMode::class_def() {
  static const vpy::ClassDef def{.name = "PyJoinMode"};
  return def;
}

namespace {

// A name's position is the index that the extract functions cast to the code type, so "Int" gives
// 0, "Date" gives 4 and "Inner" gives 2. Reordering an array changes which code each name maps to.
constexpr std::array<std::string_view, 6> kDataTypeNames{"Int", "Float", "String", "Bool", "Date", "DateTime"};
constexpr std::array<std::string_view, 7> kJoinModeNames{"Left", "Right", "Inner", "Cross", "Full", "Semi", "Anti"};

// Describes one enumeration: the Python class name, the marker attribute put on that class, the
// argument name used in conversion errors, the messages for a value that is not a string and for
// an unmatched name, and the ordered member names.
struct MarkedEnumeration {
  const char* name;
  const char* marker;
  const char* argument;
  const char* invalid;
  const char* unknown;
  std::span<const std::string_view> members;
};

constexpr MarkedEnumeration kDataType{"DataType", "_voram_datatype_marker", "data_type", "Invalid datatype",
                                      "Unknown datatype", kDataTypeNames};
constexpr MarkedEnumeration kJoinMode{"JoinMode", "_voram_join_mode_marker", "join_mode", "Invalid join mode",
                                      "Unknown join mode", kJoinModeNames};

// The index of the member that `value` names.
PyResult<std::size_t> extract_member(PyObject* value, const MarkedEnumeration& e) {
  // Only whether the class carries the marker matters, not what it holds.
  Ref marker = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), e.marker));
  // `text` may point into `member_value`'s string, so `member_value` is declared out here to keep
  // that string alive until the search below ends.
  Ref member_value;
  std::string_view text;
  if (marker) {
    member_value = VPY_TRY(vpy::checked(PyObject_GetAttrString(value, "value")));
    text = VPY_TRY(vpy::convert_argument<std::string_view>(e.argument, member_value.get()));
  } else {
    // With no marker the lookup error is dropped and the value must itself be a str. An int or
    // None gives ValueError with the `invalid` message rather than a TypeError.
    PyErr_Clear();
    auto plain = vpy::utf8_of(value);
    if (!plain) {
      PyErr_Clear();
      return vpy::raise(PyExc_ValueError, e.invalid);
    }
    text = *plain;
  }
  // The match is exact and case-sensitive: `JoinMode.Semi` (value "Semi") gives index 5, while
  // "semi" gives ValueError with the `unknown` message.
  for (std::size_t i = 0; i < e.members.size(); ++i) {
    if (e.members[i] == text) return i;
  }
  return vpy::raise(PyExc_ValueError, e.unknown);
}

PyResult<void> register_enumeration(PyObject* module, const MarkedEnumeration& e) {
  // Each name maps to itself, so the member `Int` has the value "Int`, which is exactly what
  // extract_member reads back through `.value`.
  Ref members = VPY_TRY(vpy::checked(PyDict_New()));
  for (std::string_view member : e.members) {
    Ref text = vpy::make_str(member);
    VPY_TRY(vpy::checked_status(PyDict_SetItem(members.get(), text.get(), text.get())));
  }
  Ref enumeration = VPY_TRY(create_str_enum(e.name, members.get()));
  // The marker is set after the class is made, so it is a class attribute and not a member.
  // extract_member only tests that it is present.
  VPY_TRY(vpy::checked_status(PyObject_SetAttrString(enumeration.get(), e.marker, Py_True)));
  return vpy::add_attribute(module, e.name, std::move(enumeration));
}

// The fallback for interpreters without StrEnum: a `(str, Enum)` class from executed source.
PyResult<Ref> str_enum_from_source(std::string_view name, PyObject* members) {
  // Builds one body line per str pair, such as `    Float = 'Float'`, and skips any pair where the
  // key or the value is not a str.
  std::string lines;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(members, &pos, &key, &value)) {
    if (!PyUnicode_Check(key) || !PyUnicode_Check(value)) continue;
    auto key_text = VPY_TRY(vpy::utf8_of(key));
    auto value_text = VPY_TRY(vpy::utf8_of(value));
    if (!lines.empty()) lines += '\n';
    lines += "    ";
    lines += key_text;
    lines += " = '";
    lines += value_text;
    lines += '\'';
  }
  std::string source = "from enum import Enum\nclass ";
  source += name;
  source += "(str, Enum):\n";
  source += lines;

  // With separate globals and locals dicts, exec puts the class statement's name into
  // `namespace_`, and the class is then looked up there.
  Ref builtins = VPY_TRY(vpy::checked(PyImport_ImportModule("builtins")));
  Ref exec = VPY_TRY(vpy::checked(PyObject_GetAttrString(builtins.get(), "exec")));
  Ref source_text = vpy::make_str(source);
  Ref globals = VPY_TRY(vpy::checked(PyDict_New()));
  Ref namespace_ = VPY_TRY(vpy::checked(PyDict_New()));
  VPY_TRY(vpy::checked(
      PyObject_CallFunctionObjArgs(exec.get(), source_text.get(), globals.get(), namespace_.get(), nullptr)));
  Ref key_name = vpy::make_str(name);
  PyObject* created = PyDict_GetItemWithError(namespace_.get(), key_name.get());
  // A missing entry with no error pending means the executed source ran but defined no class under
  // `name`; that case is a panic, not a Python exception.
  if (created == nullptr) {
    if (PyErr_Occurred() != nullptr) return vpy::raised();
    vpy::panic("Failed to create enum class");
  }
  if (!PyType_Check(created)) return vpy::raise_type_check(created, "PyType");
  return Ref::borrow(created);
}

}  // namespace

PyResult<PyDataType> extract_data_type(PyObject* value) {
  std::size_t index = VPY_TRY(extract_member(value, kDataType));
  return PyDataType{static_cast<DataTypeCode>(index)};
}

PyResult<PyJoinMode> extract_join_mode(PyObject* value) {
  std::size_t index = VPY_TRY(extract_member(value, kJoinMode));
  return PyJoinMode{static_cast<JoinModeCode>(index)};
}

PyResult<Ref> create_str_enum(std::string_view name, PyObject* members) {
  Ref enum_module = VPY_TRY(vpy::checked(PyImport_ImportModule("enum")));
  // A missing StrEnum gives null with an error pending, which is cleared below before the
  // fallback. A StrEnum that is not a type also takes the fallback.
  Ref str_enum = Ref::steal(PyObject_GetAttrString(enum_module.get(), "StrEnum"));
  if (str_enum && PyType_Check(str_enum.get())) {
    Ref name_text = vpy::make_str(name);
    // The functional form `StrEnum(name, members)` takes the members dict as the name-to-value
    // mapping.
    Ref created =
        VPY_TRY(vpy::checked(PyObject_CallFunctionObjArgs(str_enum.get(), name_text.get(), members, nullptr)));
    if (!PyType_Check(created.get())) return vpy::raise_type_check(created.get(), "PyType");
    return created;
  }
  PyErr_Clear();
  return str_enum_from_source(name, members);
}

// The enumeration attribute is added before the class, and a failure while adding it stops
// registration before `add_class` runs.
PyResult<void> register_data_types_module(PyObject* module) {
  VPY_TRY(register_enumeration(module, kDataType));
  return vpy::add_class<PyDataType>(module);
}

PyResult<void> register_join_mode_module(PyObject* module) {
  VPY_TRY(register_enumeration(module, kJoinMode));
  return vpy::add_class<PyJoinMode>(module);
}

}  // namespace voram_py
