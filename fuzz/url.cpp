// The URL check: any text is refused with one of its descriptions or parsed into a lower-case
// scheme, a host and a port.
#include <algorithm>

#include "fuzz_check.hpp"
#include "oidc_client/url.hpp"

// The input bytes are taken whole as the URL text, with no splitting; a run that returns without
// aborting passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = oidc_client::url::parse(text);
  if (!url) {
    // A refusal must equal one of these seven texts exactly, so a refusal text that is not listed
    // here fails the run.
    static constexpr std::string_view kDescriptions[] = {
        "relative URL without a base", "empty host",           "invalid port number",
        "invalid IPv4 address",        "invalid IPv6 address", "invalid domain character",
        "invalid international domain name"};
    voram_fuzz::expect(std::find(std::begin(kDescriptions), std::end(kDescriptions), url.error()) !=
                           std::end(kDescriptions),
                       "a refusal is one of the known descriptions", text, url.error());
    return 0;
  }
  // An accepted URL must have a scheme that is not empty and holds no capital ASCII letter.
  voram_fuzz::expect(!url->scheme.empty() && std::none_of(url->scheme.begin(), url->scheme.end(),
                                                           [](char c) { return c >= 'A' && c <= 'Z'; }),
                     "the scheme is lower-cased", text, url->scheme);
  // A port with no host fails the run; a host with no port passes.
  if (url->port) voram_fuzz::expect(url->host.has_value(), "a port comes with a host", text);
  return 0;
}
