#pragma once

// The HTTP client on libcurl. TLS peers are verified against the system's
// root certificates; proxies come from the environment (http_proxy,
// https_proxy, no_proxy), as every libcurl program reads them; connections,
// DNS answers and TLS sessions are shared between the threads that use one
// client, so keep-alive connections are reused across requests.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/http.h"
#include "util/result.h"

namespace quayside::http {

struct CurlClientOptions {
  std::string user_agent;
  // For requests that carry no timeout of their own.
  std::chrono::milliseconds default_timeout = std::chrono::seconds(30);
  // Bodies longer than this are cut off with ErrorKind::kResponseTooLarge.
  std::size_t max_response_bytes = 256u * 1024 * 1024;
  // Streamed answers (Client::open): bytes received ahead of the reader
  // before the transfer pauses. Streamed bodies have no total bound; the
  // reader decides how much it takes.
  std::size_t stream_read_ahead_bytes = 1u << 20;
};

Result<std::shared_ptr<Client>, Error> make_curl_client(CurlClientOptions options);

}  // namespace quayside::http
