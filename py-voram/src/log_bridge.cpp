#include "log_bridge.hpp"

#include <pthread.h>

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
// past the check are counted, and the hook waits for them before the interpreter goes on to
// finalise (a thread taking the interpreter lock during finalisation would be stopped dead).
std::atomic<bool> interpreter_exiting{false};
std::atomic<int> records_in_flight{0};

// A child made by fork() has only the thread that forked: records other threads were writing
// do not exist there, and its exit hook must not wait for them.
void on_fork_child() { records_in_flight.store(0); }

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
  // Records in flight need the interpreter lock to finish. It is let go only before the runtime
  // finalises (a hook of a subinterpreter may run later, and a thread that takes the lock back
  // then is stopped dead).
  if (records_in_flight.load() != 0 && Py_IsInitialized()) {
    Py_BEGIN_ALLOW_THREADS
    while (records_in_flight.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

class GilGuard {
 public:
  GilGuard() : state_(PyGILState_Ensure()) {}
  ~GilGuard() { PyGILState_Release(state_); }
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;

 private:
  PyGILState_STATE state_;
};

// Keeps the error that the logging thread had pending out of the way while Python code runs.
class PendingErrorStash {
 public:
  PendingErrorStash() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~PendingErrorStash() { PyErr_Restore(type_, value_, traceback_); }
  PendingErrorStash(const PendingErrorStash&) = delete;
  PendingErrorStash& operator=(const PendingErrorStash&) = delete;

 private:
  PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
};

}  // namespace

class PythonLogBridge final : public voram_log::Sink {
 public:
  explicit PythonLogBridge(Ref logging) : logging_(std::move(logging)), cache_(std::make_shared<Cache>()) {}

  void write(const voram_log::Record& record) override {
    if (interpreter_exiting.load()) return;
    records_in_flight.fetch_add(1);
    struct Leave {
      ~Leave() { records_in_flight.fetch_sub(1); }
    } leave;
    if (interpreter_exiting.load() || !Py_IsInitialized()) return;
    GilGuard gil;
    PendingErrorStash stash;
    if (!forward(record)) PyErr_WriteUnraisable(nullptr);
  }

  void reset() { cache_ = std::make_shared<Cache>(); }

 private:
  struct CachedLogger {
    Ref logger;
    Ref name;
    long effective_level;
  };
  using Cache = std::unordered_map<std::string, CachedLogger>;

  PyResult<CachedLogger> lookup(Cache& cache, std::string_view target) {
    std::string key(target);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    Ref name = vpy::make_str(logger_name(target));
    Ref get_logger = vpy::make_str("getLogger");
    Ref logger =
        VPY_TRY(vpy::checked(PyObject_CallMethodObjArgs(logging_.get(), get_logger.get(), name.get(), nullptr)));
    Ref get_level = vpy::make_str("getEffectiveLevel");
    Ref level = VPY_TRY(vpy::checked(PyObject_CallMethodObjArgs(logger.get(), get_level.get(), nullptr)));
    const long effective = PyLong_AsLong(level.get());
    if (effective == -1 && PyErr_Occurred() != nullptr) return vpy::raised();
    // Python code ran above and may have let another thread fill the entry meanwhile.
    CachedLogger entry{std::move(logger), std::move(name), effective};
    cache.insert_or_assign(std::move(key), entry);
    return entry;
  }

  PyResult<void> forward(const voram_log::Record& record) {
    // A reset meanwhile replaces cache_; this record finishes with the cache it started with.
    std::shared_ptr<Cache> cache = cache_;
    CachedLogger entry = VPY_TRY(lookup(*cache, record.target));
    const int level = python_level(record.level);
    if (level < entry.effective_level) return {};

    Ref level_number = vpy::make_int(level);
    Ref pathname = vpy::make_str(record.file);
    Ref line = vpy::make_int(record.line);
    Ref message = vpy::make_str(record.message);
    Ref no_args = VPY_TRY(vpy::checked(PyTuple_New(0)));
    Ref make_record = vpy::make_str("makeRecord");
    Ref made = VPY_TRY(vpy::checked(PyObject_CallMethodObjArgs(
        entry.logger.get(), make_record.get(), entry.name.get(), level_number.get(), pathname.get(),
        line.get(), message.get(), no_args.get(), Py_None, nullptr)));
    Ref handle = vpy::make_str("handle");
    VPY_TRY(vpy::checked(PyObject_CallMethodObjArgs(entry.logger.get(), handle.get(), made.get(), nullptr)));
    return {};
  }

  Ref logging_;
  // Read and replaced only with the interpreter lock held; dropped under it as well.
  std::shared_ptr<Cache> cache_;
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

void reset_log_bridge(PythonLogBridge& bridge) { bridge.reset(); }

}  // namespace voram_py
