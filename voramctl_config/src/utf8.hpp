// The one UTF-8 check of the store, for the texts it reads and the texts it writes alike, so that
// whatever is written reads back.
#pragma once

#include <string_view>

namespace voramctl_config {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

}  // namespace voramctl_config
