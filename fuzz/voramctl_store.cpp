// The voramctl store's readers: the configuration, one context's credentials and the older
// single credentials file. The first byte chooses the reader, the rest is the file's text.
// Credentials that read are written and read back the same, as a refresh or a conversion does.
#include "fuzz_check.hpp"
#include "voramctl_config/store.hpp"
#include "voramctl_config/types.hpp"

using namespace voramctl_config;

namespace {

void write_and_read_back(const Credentials& credentials, std::string_view source) {
  auto text = write_credentials_yaml(credentials);
  voram_fuzz::expect(text.ok(), "credentials that read can be written", source, text.ok() ? "" : text.error());
  auto back = Credentials::deserialize(*text);
  voram_fuzz::expect(back.ok(), "written credentials read", *text, back.ok() ? "" : back.error());
  voram_fuzz::expect(*back == credentials, "written credentials read back the same", source, *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)VoramCtlConfig::deserialize(text);
      break;
    case 1:
      if (auto credentials = Credentials::deserialize(text)) write_and_read_back(*credentials, text);
      break;
    default:
      if (auto store = CredentialsStore::deserialize(text))
        for (const auto& [context, credentials] : store->contexts) write_and_read_back(credentials, text);
      break;
  }
  return 0;
}
