#include "voram_log/log.hpp"

#include <exception>

namespace voram_log {

namespace detail {
std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(Level::Off)};
}

namespace {
// Set once, never cleared: the sink is deliberately leaked so that threads still logging while
// the process exits never reach a destroyed sink.
std::atomic<Sink*> installed_sink{nullptr};
}  // namespace

bool install(std::unique_ptr<Sink> sink, Level max_level) {
  Sink* expected = nullptr;
  if (!sink || !installed_sink.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel))
    return false;
  sink.release();
  set_max_level(max_level);
  return true;
}

void set_max_level(Level level) noexcept {
  detail::max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message, std::string_view file,
           std::uint32_t line) {
  if (!enabled(level)) return;
  Sink* sink = installed_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  // Only ordinary exceptions are dropped; a thread's forced unwinding must pass through.
  try {
    sink->write(Record{level, target, message, file, line});
  } catch (const std::exception&) {
  }
}

}  // namespace voram_log
