// The connection settings class VoramConfig, the process-wide default configuration and the
// per-configuration client cache.
#pragma once

#include <memory>
#include <string>

#include "binding/class.hpp"
#include "voram_client/result.hpp"
#include "voram_engine/api_client.hpp"
#include "voram_engine/poison_mutex.hpp"
#include "voram_engine/settings.hpp"

namespace voram_py {

// The shared slot of a configuration's engine client: filled once by the first successful
// build, never emptied or replaced.
struct ClientSlot {
  voram_engine::PoisonMutex mutex;
  std::shared_ptr<voram_engine::VoramApiClient> client;  // guarded by `mutex`
};

// A copy holds a deep copy of the settings and another share of the same slot, so all copies
// of a configuration use one engine client.
struct PyVoramConfig {
  voram_engine::VoramClientConfig settings;
  std::shared_ptr<ClientSlot> cached_client = std::make_shared<ClientSlot>();

  static const vpy::ClassDef& class_def();
};

namespace config {

// A copy of the process-wide default configuration, loaded (with no config path) by the first
// call; fails with "Default config lock poisoned: {}", or, at every call, refuses a configuration
// whose URL in effect holds a NUL character. Call with the interpreter lock held.
voram_client::Result<PyVoramConfig, voram_engine::ClientError> get_default_config();

}  // namespace config

// The configuration's engine client, built and cached by the first successful call on any copy;
// fails with "Client cache lock poisoned: {}" or the build's error. Call with the interpreter lock
// held; it is given up while waiting for another thread's build.
voram_client::Result<std::shared_ptr<voram_engine::VoramApiClient>, voram_engine::ClientError> get_or_init_client(
    const PyVoramConfig& config);

}  // namespace voram_py
