// The sink of the native logging facade that forwards records to Python's `logging`.
//
// A record of target "a::b" goes to the logger "a.b" (levels Error 40, Warn 30, Info 20,
// Debug 10, Trace 5) through the logger's makeRecord and handle, when the logger's cached
// effective level lets it through. The bridge takes the interpreter lock itself, from any
// thread, and forwards nothing once the interpreter has begun to exit.
#pragma once

#include <Python.h>

#include "binding/ref.hpp"

namespace voram_py {

class PythonLogBridge;

// Installs the bridge (top level Debug: Trace records are dropped before they reach it) as the
// process's logging sink and returns its reset handle. Installing when a sink is already there
// is a panic.
vpy::PyResult<PythonLogBridge*> install_log_bridge(vpy::Ref logging_module);

// Whether the calling thread is delivering one of the module's records: Python code that runs
// now may be a handler or filter of the module's loggers, called from inside the module.
bool delivering_a_record() noexcept;

// Empties the bridge's cache of loggers and levels, so that the next record of each target
// looks both up again. Call with the interpreter lock held.
void reset_log_bridge(PythonLogBridge& bridge);

}  // namespace voram_py
