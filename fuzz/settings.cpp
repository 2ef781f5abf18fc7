// Loading the connection settings from a TOML file and VORAM_API_ variables. The input holds the
// file's text, then environment entries "NAME=VALUE", each part after a 0xFF byte. Loading never
// fails: every input gives a record.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_check.hpp"
#include "voram_engine/settings.hpp"
#include "voram_engine/unicode.hpp"

using namespace voram_engine;

namespace {

// A working directory of this process's own, holding voram.toml; removed at exit.
const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "voram-fuzz-settings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) voram_fuzz::fail("cannot make a temporary directory");
    std::atexit([] { std::filesystem::remove_all(work_dir()); });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = voram_fuzz::split_parts(data, size, 64);
  std::ofstream(work_dir() / "voram.toml", std::ios::binary | std::ios::trunc) << parts[0];

  settings::LoadSources sources;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // Split as the process environment is: at the first "=" that is not the first character.
    const std::string_view entry = parts[i];
    const std::size_t eq = entry.size() > 1 ? entry.find('=', 1) : std::string_view::npos;
    if (eq == std::string_view::npos) continue;
    sources.environment.emplace_back(unicode::lossy_utf8(entry.substr(0, eq)), unicode::lossy_utf8(entry.substr(eq + 1)));
  }
  sources.cwd = work_dir();
  sources.voram_toml_in_cwd = true;
  sources.voramctl_server = [] { return std::optional<settings::VoramctlServer>({"ctl", "https://ctl.example"}); };
  settings::NulUrls nul_urls;
  (void)settings::load(std::nullopt, sources, &nul_urls);
  (void)nul_urls.refusal();
  return 0;
}
