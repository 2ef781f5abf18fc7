#include "voram_engine/voramctl.hpp"

namespace voram_engine::voramctl {

std::optional<std::string> current_server() { return std::nullopt; }

}  // namespace voram_engine::voramctl
