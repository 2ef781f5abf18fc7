// Calls into libcurl, counted so that the process's exit can keep threads out of OpenSSL.
//
// OpenSSL frees its global state from an exit handler of its own, while threads that run without
// the interpreter lock may still be inside libcurl (in a TLS handshake or read), or ending and
// freeing their OpenSSL per-thread state: they would go on with freed memory. So every call of
// this library into libcurl is counted, and so is the end of every thread that has made one; an
// exit handler that runs before OpenSSL's (`stop_transfers`) keeps new calls out and waits a
// little for the counted ones.
#pragma once

#include <curl/curl.h>

namespace oidc_client::libcurl_calls {

// Sets libcurl up, then registers the exit handler, once per process (later calls return the
// first one's outcome). libcurl sets OpenSSL up then, and OpenSSL registers its exit handler the
// first time it is set up (then, or earlier by another user in the process); exit handlers run in
// the reverse order of their registration, so ours runs before OpenSSL's.
CURLcode set_up() noexcept;

// Whether the process is exiting: from then on libcurl is not entered again.
bool exiting() noexcept;

// A stretch of calls into libcurl, admitted unless the process is exiting.
class Call {
 public:
  Call() noexcept;
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool admitted() const noexcept { return admitted_; }

 private:
  bool admitted_;
};

}  // namespace oidc_client::libcurl_calls
