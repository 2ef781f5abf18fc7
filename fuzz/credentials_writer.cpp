// The credential writer: three texts (access token, then refresh token and expiry when given),
// separated by 0xFF bytes. A written text reads back as the same credentials; the writer refuses
// only texts that are not UTF-8, and then writes nothing.
#include "fuzz_check.hpp"
#include "voram_client/text.hpp"
#include "voramctl_config/store.hpp"

using namespace voramctl_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = voram_fuzz::split_parts(data, size, 3);
  Credentials credentials;
  credentials.accessToken = parts[0];
  if (parts.size() > 1) credentials.refreshToken = parts[1];
  if (parts.size() > 2) credentials.expiresAt = parts[2];
  bool all_utf8 = true;
  for (const std::string& p : parts) all_utf8 = all_utf8 && voram_client::text::is_valid_utf8(p);

  auto text = write_credentials_yaml(credentials);
  if (!text) {
    voram_fuzz::expect(!all_utf8, "only texts that are not UTF-8 are refused", parts[0], text.error());
    return 0;
  }
  voram_fuzz::expect(all_utf8, "texts that are not UTF-8 are refused", parts[0], *text);
  auto back = Credentials::deserialize(*text);
  voram_fuzz::expect(back.ok(), "written credentials read", *text, back.ok() ? "" : back.error());
  voram_fuzz::expect(*back == credentials, "written credentials read back the same", parts[0], *text);
  return 0;
}
