/*
 * Builds ConfigError values through one factory per kind, each setting the kind, the message, the
 * call site and only the detail member that kind uses. source_text reads that detail back by kind,
 * and to_string joins it to the message.
 */
#include "voramctl_config/error.hpp"

#include <utility>

namespace voramctl_config {

ConfigError ConfigError::make_io(std::string message, IoError error, std::source_location where) {
  ConfigError e;
  e.kind = Kind::Io;
  e.message = std::move(message);
  e.io = std::move(error);
  e.location = where;
  return e;
}

ConfigError ConfigError::make_other(std::string message, std::source_location where) {
  ConfigError e;
  e.kind = Kind::Other;
  e.message = std::move(message);
  e.location = where;
  return e;
}

ConfigError ConfigError::make_parse(std::string message, std::string reader_error, std::source_location where) {
  ConfigError e;
  e.kind = Kind::Parse;
  e.message = std::move(message);
  e.yaml_error = std::move(reader_error);
  e.location = where;
  return e;
}

ConfigError ConfigError::make_serialize(std::string message, std::string writer_error, std::source_location where) {
  ConfigError e;
  e.kind = Kind::Serialize;
  e.message = std::move(message);
  e.yaml_error = std::move(writer_error);
  e.location = where;
  return e;
}

ConfigError ConfigError::make_auth(std::string message, oidc_client::AuthError error, std::source_location where) {
  ConfigError e;
  e.kind = Kind::Auth;
  e.message = std::move(message);
  e.auth = std::move(error);
  e.location = where;
  return e;
}

// Reads only the member that the kind's factory filled; an Auth error whose auth is empty gives
// empty text.
std::string ConfigError::source_text() const {
  switch (kind) {
    case Kind::Io:
      return io.text;
    case Kind::Other:
      return {};
    case Kind::Parse:
    case Kind::Serialize:
      return yaml_error;
    case Kind::Auth:
      return auth ? auth->to_string() : std::string();
  }
  // Reached only for a kind value outside the enumerators, which gives empty text.
  return {};
}

std::string ConfigError::to_string() const {
  // Other errors carry no source detail, so they get no ": " suffix; every other kind gets one
  // even when its source text is empty.
  if (kind == Kind::Other) return message;
  return message + ": " + source_text();
}

}  // namespace voramctl_config
