#include "table_ops.hpp"

#include "binding/entry.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

namespace {

using SortOrder = vpy::PyClass<PySortOrder>;

template <std::uint8_t Value>
PyResult<Ref> member() {
  return SortOrder::wrap(PySortOrder{Value});
}

PyResult<Ref> sort_order_int(PyObject* self) {
  auto order = VPY_TRY(SortOrder::shared(self));
  return vpy::make_int(order->value);
}

PyResult<Ref> sort_order_repr(PyObject* self) {
  auto order = VPY_TRY(SortOrder::shared(self));
  return vpy::make_str(order->value == 0 ? "SortOrder.ASC" : "SortOrder.DESC");
}

const vpy::ClassAttr sort_order_attributes[] = {{"ASC", &member<0>}, {"DESC", &member<1>}};
const PyType_Slot sort_order_slots[] = {
    VPY_SLOT(Py_nb_int, &vpy::unary_slot<sort_order_int>),
    VPY_SLOT(Py_tp_repr, &vpy::unary_slot<sort_order_repr>),
};

}  // namespace

const vpy::ClassDef& PySortOrder::class_def() {
  static const vpy::ClassDef def{.name = "SortOrder", .slots = sort_order_slots, .attributes = sort_order_attributes};
  return def;
}

}  // namespace voram_py
