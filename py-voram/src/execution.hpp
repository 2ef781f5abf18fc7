// Running a plan on the engine: `TableBuilder.execute` and the module function `execute_nodes`.
//
// Both obtain a configuration and its engine client, parse the output format, prepare the node
// list, the target and the parameters with the interpreter lock held, then release the lock and
// run the request on the shared runtime, and take the lock again to turn the answer into a
// Python object.
#pragma once

#include <Python.h>

#include "binding/args.hpp"

namespace voram_py {

// The docstring (with its text signature) of `TableBuilder.execute`.
extern const char* const kExecuteDoc;

// The method `TableBuilder.execute`: binds the call, holds the builder for exclusive use for the
// whole call (the request in flight included), converts the seven arguments in order, builds a
// copy of the pipeline into the node list (the builder is left unchanged) and runs it.
vpy::PyResult<vpy::Ref> table_builder_execute(PyObject* self, const vpy::CallArgs& call);

// The module function `execute_nodes` (its table row is in module.cpp).
vpy::PyResult<vpy::Ref> execute_nodes(PyObject* module, const vpy::CallArgs& call);

}  // namespace voram_py
