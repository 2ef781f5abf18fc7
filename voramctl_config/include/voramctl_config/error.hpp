// ConfigError: the one error value of the voramctl store and its token adapters.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>

#include "oidc_client/error.hpp"
#include "voram_client/result.hpp"

namespace voramctl_config {

// An I/O fault: the operating system's error (empty for faults of other kinds, such as text
// that is not UTF-8) and its description.
struct IoError {
  std::error_code code;
  std::string text;
};

struct ConfigError {
  enum class Kind : std::uint8_t { Io, Other, Parse, Serialize, Auth };

  Kind kind = Kind::Other;
  std::string message;
  // The underlying error: Io the I/O fault, Parse the YAML reader's error text, Serialize the
  // YAML writer's error text, Auth the token client's error. Other has none.
  IoError io;
  std::string yaml_error;
  std::optional<oidc_client::AuthError> auth;
  // Where in the library the error was raised; kept for diagnosis, never part of the text.
  std::source_location location;

  static ConfigError make_io(std::string message, IoError error,
                             std::source_location where = std::source_location::current());
  static ConfigError make_other(std::string message, std::source_location where = std::source_location::current());
  static ConfigError make_parse(std::string message, std::string reader_error,
                                std::source_location where = std::source_location::current());
  static ConfigError make_serialize(std::string message, std::string writer_error,
                                    std::source_location where = std::source_location::current());
  static ConfigError make_auth(std::string message, oidc_client::AuthError error,
                               std::source_location where = std::source_location::current());

  // The underlying error's text; empty for Other.
  std::string source_text() const;
  // "{message}: {underlying error}", or the message alone for Other.
  std::string to_string() const;
};

template <class T>
using Result = voram_client::Result<T, ConfigError>;
using voram_client::Err;

}  // namespace voramctl_config
