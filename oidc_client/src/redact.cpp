#include "oidc_client/redact.hpp"

namespace oidc_client {

namespace {

// Masks the password of each "scheme://user:password@" in `text`, where the authority after
// "://" ends at the first of `ends` (or the text's end) and its userinfo at its last "@".
std::string mask_passwords(std::string_view text, std::string_view ends) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
       scheme_end = text.find("://", scheme_end + 3)) {
    const std::size_t authority_start = scheme_end + 3;
    if (authority_start < done) continue;
    std::size_t authority_end = text.find_first_of(ends, authority_start);
    if (authority_end == std::string_view::npos) authority_end = text.size();
    const std::string_view authority = text.substr(authority_start, authority_end - authority_start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    out.append(text.substr(done, authority_start + colon + 1 - done));
    out += "***";
    done = authority_start + at;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

std::string redact_password(std::string_view url) { return mask_passwords(url, "/?#\\"); }

std::string redact_passwords_in(std::string_view text) { return mask_passwords(text, "/?#\\ \t\r\n'\"<>"); }

}  // namespace oidc_client
