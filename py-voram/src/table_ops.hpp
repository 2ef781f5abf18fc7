// Sort directions: the class SortOrder (not a module attribute) with its members ASC and DESC.
#pragma once

#include <cstdint>

#include "binding/class.hpp"

namespace voram_py {

struct PySortOrder {
  std::uint8_t value;  // 0 ascending, 1 descending
  static const vpy::ClassDef& class_def();
};

}  // namespace voram_py
