// The process's logging facade: records of a level, a target and a message, handed to one sink.
//
// Native code logs through VORAM_LOG (or the level shorthands below); nothing is written until a
// sink is installed. The sink is installed once per process and lives until the process ends, so
// a record may be written from any thread at any time. The extension module installs the sink
// that forwards records to Python's `logging`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace voram_log {

// Severity, most severe first; a record passes when its level is at most the maximum level.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;   // where the record comes from, "_voram_native::api_client" style
  std::string_view message;
  std::string_view file;     // source file of the call site; empty when unknown
  std::uint32_t line = 0;    // its line; 0 when unknown
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called on the logging thread, for every record that passes the maximum level. May be called
  // from several threads at once.
  virtual void write(const Record& record) = 0;
};

// Installs the process's one sink and sets the maximum level. Returns false, dropping `sink`,
// when a sink is already installed. An installed sink is never removed.
bool install(std::unique_ptr<Sink> sink, Level max_level);

void set_max_level(Level level) noexcept;

namespace detail {
extern std::atomic<std::uint8_t> max_level;
}

inline Level max_level() noexcept {
  return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed));
}

// True when a record of this level would reach the sink (Off never does).
inline bool enabled(Level level) noexcept {
  return level != Level::Off && static_cast<std::uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// Hands one record to the sink when its level passes. An ordinary exception thrown by the sink
// is dropped: logging never fails its caller.
void write(Level level, std::string_view target, std::string_view message, std::string_view file = {},
           std::uint32_t line = 0);

}  // namespace voram_log

// Logs `message` (anything convertible to std::string_view) under `target`; the message
// expression is evaluated only when the level is enabled.
#define VORAM_LOG(level, target, message)                                          \
  do {                                                                              \
    if (::voram_log::enabled(level))                                                \
      ::voram_log::write((level), (target), (message), __FILE__, __LINE__);         \
  } while (0)

#define VORAM_LOG_ERROR(target, message) VORAM_LOG(::voram_log::Level::Error, target, message)
#define VORAM_LOG_WARN(target, message) VORAM_LOG(::voram_log::Level::Warn, target, message)
#define VORAM_LOG_INFO(target, message) VORAM_LOG(::voram_log::Level::Info, target, message)
#define VORAM_LOG_DEBUG(target, message) VORAM_LOG(::voram_log::Level::Debug, target, message)
#define VORAM_LOG_TRACE(target, message) VORAM_LOG(::voram_log::Level::Trace, target, message)
