#include "binding/entry.hpp"

#include <exception>
#include <new>

namespace vpy::detail {

void raise_caught_as_panic() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory is an ordinary failure, not an internal one.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("native code panicked without a message");
  }
}

void ensure_error_set() noexcept {
  if (PyErr_Occurred() == nullptr)
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
}

}  // namespace vpy::detail
