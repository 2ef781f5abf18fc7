#include "log_bridge.hpp"

#include <pthread.h>

#include <cxxabi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "voram_log/log.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

namespace {

// Set by the interpreter's exit hook: from then on no record calls into Python. Records already
// past the check are counted, and the hook waits a little for them before the interpreter goes on
// to finalise (a thread taking the interpreter lock during finalisation is stopped dead).
std::atomic<bool> interpreter_exiting{false};
// Records being written, by all threads and by this one (a handler may log a record of its own,
// so a thread may be inside more than one).
std::atomic<int> records_in_flight{0};
thread_local int records_of_this_thread = 0;

// The longest the exit hook waits for records of other threads: a handler that never returns
// (or waits for the exiting thread) must not keep the process from ending.
constexpr std::chrono::milliseconds kLongestExitWait{1000};

// A child made by fork() has only the thread that forked, which may itself be inside records (a
// handler that forks): those are the child's records in flight, and no other thread's are.
void on_fork_child() { records_in_flight.store(records_of_this_thread); }

class RecordInFlight {
 public:
  RecordInFlight() noexcept {
    records_in_flight.fetch_add(1);
    ++records_of_this_thread;
  }
  ~RecordInFlight() {
    --records_of_this_thread;
    records_in_flight.fetch_sub(1);
  }
  RecordInFlight(const RecordInFlight&) = delete;
  RecordInFlight& operator=(const RecordInFlight&) = delete;
};

int python_level(voram_log::Level level) {
  switch (level) {
    case voram_log::Level::Error: return 40;
    case voram_log::Level::Warn: return 30;
    case voram_log::Level::Info: return 20;
    case voram_log::Level::Debug: return 10;
    default: return 5;
  }
}

std::string logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      name += '.';
      ++i;
    } else {
      name += target[i];
    }
  }
  return name;
}

PyResult<Ref> on_interpreter_exit(PyObject*) {
  interpreter_exiting.store(true);
  // Records in flight on other threads need the interpreter lock to finish. It is let go only
  // before the runtime finalises (a hook of a subinterpreter may run later, and a thread that
  // takes the lock back then is stopped dead). Records of this very thread cannot end meanwhile.
  const int own = records_of_this_thread;
  if (records_in_flight.load() > own && Py_IsInitialized()) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestExitWait;
    Py_BEGIN_ALLOW_THREADS
    while (records_in_flight.load() > own && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS
  }
  return vpy::none();
}

PyMethodDef exit_hook_def = VPY_NOARGS("_voram_native_log_bridge_exit", on_interpreter_exit, nullptr);

PyResult<void> register_exit_hook() {
  Ref atexit = VPY_TRY(vpy::checked(PyImport_ImportModule("atexit")));
  Ref hook = VPY_TRY(vpy::checked(PyCFunction_NewEx(&exit_hook_def, nullptr, nullptr)));
  Ref name = vpy::make_str("register");
  VPY_TRY(vpy::checked(PyObject_CallMethodObjArgs(atexit.get(), name.get(), hook.get(), nullptr)));
  return {};
}

// The new references one record's delivery makes, let go once it is delivered. A thread that
// the interpreter's finalisation ends inside Python code (when it asks for the interpreter lock
// back, after the exit hook stopped waiting for it) holds no interpreter lock as it unwinds, so
// nothing here is released by a destructor: what is held then is left as it is.
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Holds a new reference; null (the call that made it failed, its error set) is the error.
  PyResult<PyObject*> keep(PyObject* new_ref) {
    if (new_ref == nullptr) return vpy::raised();
    return hold(new_ref);
  }
  PyObject* keep(Ref ref) { return hold(ref.release()); }

  // With the interpreter lock held.
  void release() noexcept {
    while (count_ > 0) Py_DECREF(objects_[--count_]);
  }

 private:
  PyObject* hold(PyObject* object) {
    // A delivery holds ten objects at the most.
    if (count_ == objects_.size()) vpy::panic("a log record holds more objects than it has room for");
    objects_[count_++] = object;
    return object;
  }

  std::array<PyObject*, 16> objects_{};
  std::size_t count_ = 0;
};

// A handler that failed: its exception is printed and dropped, as `logging` does with its own
// handlers' errors, except for Ctrl-C pressed while a handler ran. That one is tripped again, so
// that the signal check of the blocking call on this thread (or the interpreter's, at its next
// chance) raises it as the call's own.
void report_handler_failure() {
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    PyErr_Clear();
    PyErr_SetInterrupt();
    return;
  }
  PyErr_WriteUnraisable(nullptr);
}

}  // namespace

class PythonLogBridge final : public voram_log::Sink {
 public:
  explicit PythonLogBridge(Ref logging) : logging_(std::move(logging)), cache_(std::make_shared<Cache>()) {}

  void write(const voram_log::Record& record) override {
    if (interpreter_exiting.load()) return;
    RecordInFlight counted;
    if (interpreter_exiting.load() || !Py_IsInitialized()) return;
    const PyGILState_STATE gil = PyGILState_Ensure();
    // The error this thread had pending stays out of the way while Python code runs.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Held held;
    auto finish = [&] {
      held.release();
      PyErr_Restore(type, value, traceback);
      PyGILState_Release(gil);
    };
    try {
      if (!forward(record, held)) report_handler_failure();
    } catch (const abi::__forced_unwind&) {
      throw;  // ended by finalisation without the interpreter lock: nothing may be let go
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }

  void reset() {
    cache_ = std::make_shared<Cache>();
    ++generation_;
  }

 private:
  struct CachedLogger {
    Ref logger;
    Ref name;
    long effective_level;
  };
  using Cache = std::unordered_map<std::string, CachedLogger>;

  struct Logger {
    PyObject* logger;
    PyObject* name;
    long effective_level;
  };

  // The target's logger and its effective level, from the cache or from `logging`.
  PyResult<Logger> lookup(std::string_view target, Held& held) {
    std::string key(target);
    if (auto it = cache_->find(key); it != cache_->end()) {
      const CachedLogger& cached = it->second;
      return Logger{held.keep(cached.logger), held.keep(cached.name), cached.effective_level};
    }
    // Python code runs below and may let another thread reset the cache (so what is found here
    // may be out of date: it is not cached then) or fill this entry meanwhile.
    const std::uint64_t generation = generation_;
    PyObject* name = held.keep(vpy::make_str(logger_name(target)));
    PyObject* get_logger = held.keep(vpy::make_str("getLogger"));
    PyObject* logger = VPY_TRY(held.keep(PyObject_CallMethodObjArgs(logging_.get(), get_logger, name, nullptr)));
    PyObject* get_level = held.keep(vpy::make_str("getEffectiveLevel"));
    PyObject* level = VPY_TRY(held.keep(PyObject_CallMethodObjArgs(logger, get_level, nullptr)));
    const long effective = PyLong_AsLong(level);
    if (effective == -1 && PyErr_Occurred() != nullptr) return vpy::raised();
    if (generation == generation_) {
      cache_->insert_or_assign(std::move(key), CachedLogger{Ref::borrow(logger), Ref::borrow(name), effective});
    }
    return Logger{logger, name, effective};
  }

  PyResult<void> forward(const voram_log::Record& record, Held& held) {
    const Logger entry = VPY_TRY(lookup(record.target, held));
    const int level = python_level(record.level);
    if (level < entry.effective_level) return {};

    PyObject* level_number = held.keep(vpy::make_int(level));
    PyObject* pathname = held.keep(vpy::make_str(record.file));
    PyObject* line = held.keep(vpy::make_int(record.line));
    PyObject* message = held.keep(vpy::make_lossy_str(record.message));
    PyObject* no_args = VPY_TRY(held.keep(PyTuple_New(0)));
    PyObject* make_record = held.keep(vpy::make_str("makeRecord"));
    PyObject* made = VPY_TRY(held.keep(PyObject_CallMethodObjArgs(entry.logger, make_record, entry.name, level_number,
                                                                  pathname, line, message, no_args, Py_None, nullptr)));
    PyObject* handle = held.keep(vpy::make_str("handle"));
    VPY_TRY(held.keep(PyObject_CallMethodObjArgs(entry.logger, handle, made, nullptr)));
    return {};
  }

  Ref logging_;
  // Read, replaced and dropped only with the interpreter lock held. A reset replaces the cache
  // as a whole; a record being delivered meanwhile holds its own references to what it uses.
  std::shared_ptr<Cache> cache_;
  std::uint64_t generation_ = 0;
};

PyResult<PythonLogBridge*> install_log_bridge(Ref logging_module) {
  if (auto hooked = register_exit_hook(); !hooked) {
    vpy::panic("installing the log bridge failed: " + vpy::take_pending_error_text());
  }
  if (pthread_atfork(nullptr, nullptr, &on_fork_child) != 0) {
    vpy::panic("installing the log bridge failed: cannot register its fork handler");
  }
  auto bridge = std::make_unique<PythonLogBridge>(std::move(logging_module));
  PythonLogBridge* handle = bridge.get();
  if (!voram_log::install(std::move(bridge), voram_log::Level::Debug)) {
    vpy::panic("installing the log bridge failed: a logging facade is already installed");
  }
  return handle;
}

bool delivering_a_record() noexcept { return records_of_this_thread > 0; }

void reset_log_bridge(PythonLogBridge& bridge) { bridge.reset(); }

}  // namespace voram_py
