#pragma once

// The HTTP client interface the keel readers are written against. The one
// production implementation is on libcurl (curl_client.h); tests may put a
// scripted client in its place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/cancellation.h"
#include "util/result.h"

namespace quayside::http {

// Header fields in the order given or received. Names compare without
// regard to ASCII case; values are kept exactly.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);

  // The first field of that name.
  std::optional<std::string_view> find(std::string_view name) const;
  std::vector<std::string_view> find_all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Limit on the whole exchange; the client's default when absent.
  std::optional<std::chrono::milliseconds> timeout;
  // When raised, the exchange ends at once with kCancelled.
  util::CancellationTokenPtr cancellation;
};

enum class ErrorKind {
  kInvalidRequest,    // the request could not be sent as given (bad URL, method or header)
  kConnect,           // name lookup or connection failed
  kTls,               // TLS handshake or certificate check failed
  kTimeout,           // the time limit ran out
  kResponseTooLarge,  // the body exceeded the client's bound
  kTransport,         // any other failure on the wire
  kCancelled,         // the request's cancellation token was raised
};

std::string_view to_string(ErrorKind kind);

struct Error {
  ErrorKind kind;
  std::string message;

  std::string to_string() const { return message; }
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  // Set when status and headers arrived but the body did not arrive whole
  // (time limit, size bound, broken connection); `body` is then partial.
  std::optional<Error> body_error;
};

// An answer whose body is read as it arrives. The transfer only moves
// ahead as the reader asks for bytes, so memory stays bounded whatever the
// size of the body. Dropping the stream ends the exchange.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // Up to `out.size()` bytes of the body, 0 at its end; a failure after the
  // headers (time limit, broken connection, cancellation) is an Error.
  virtual Result<std::size_t, Error> read(std::span<std::uint8_t> out) = 0;

 protected:
  int status_ = 0;
  Headers headers_;
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends one request, exactly once (no retries, no redirects followed).
  // Safe to call from any number of threads at once.
  virtual Result<Response, Error> send(const Request& request) = 0;
  // Sends one request and returns once the status and headers arrived.
  // The default reads the whole answer with send() and serves it from
  // memory; the libcurl client streams it.
  virtual Result<std::unique_ptr<ResponseStream>, Error> open(const Request& request);
};

}  // namespace quayside::http
