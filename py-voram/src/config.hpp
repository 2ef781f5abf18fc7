// The connection settings class VoramConfig.
#pragma once

#include "binding/class.hpp"

namespace voram_py {

// The settings and the shared client slot are still to come.
struct PyVoramConfig {
  static const vpy::ClassDef& class_def();
};

}  // namespace voram_py
