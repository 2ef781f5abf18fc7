// Masking the passwords of URLs in what shows them: a URL as shown, and a failure text that may
// quote known URLs (proxy variables, the request's URL) whole or cut short. The input holds the
// text, then up to three known URLs, each part after a 0xFF byte; each part is also shown as a URL.
#include <algorithm>
#include <span>

#include "fuzz_check.hpp"
#include "oidc_client/redact.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = voram_fuzz::split_parts(data, size, 4);
  for (std::string_view url : parts) {
    const std::string shown = oidc_client::redact_password(url);
    // A password starts after a ":" and ends at an "@": what comes up to the first ":", and
    // from the last "@", shows as it is.
    const std::size_t at = url.rfind('@');
    const std::size_t colon = url.find(':');
    if (at == std::string_view::npos || colon > at) {
      voram_fuzz::expect(shown == url, "a URL without a ':' before an '@' shows unchanged", url, shown);
    } else {
      voram_fuzz::expect(shown.starts_with(url.substr(0, colon + 1)) && shown.ends_with(url.substr(at)),
                         "only what lies between the first ':' and the last '@' is masked", url, shown);
    }
  }

  const std::string& text = parts.front();
  const std::vector<std::string_view> urls(parts.begin() + 1, parts.end());
  const std::string masked = oidc_client::redact_passwords_in(text, urls);
  if (text.find("://") == std::string::npos &&
      std::ranges::none_of(urls, [](std::string_view url) { return url.find('@') != std::string_view::npos; })) {
    voram_fuzz::expect(masked == text, "a text quoting no URL with a userinfo shows unchanged", text, masked);
  }
  return 0;
}
