// What the engine client takes from the store of the command-line tool `voramctl`.
#pragma once

#include <optional>
#include <string>

namespace voram_engine::voramctl {

// The `server` of the current context, or nullopt when there is none or the store cannot be
// read (no home directory, an unreadable or malformed configuration, no current context, a
// context that is not listed, no server).
std::optional<std::string> current_server();

}  // namespace voram_engine::voramctl
