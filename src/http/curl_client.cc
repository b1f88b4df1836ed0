#include "http/curl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <mutex>

#include <fmt/format.h>

namespace quayside::http {

namespace {

// Once per process, before any handle exists; curl_global_init is not
// thread-safe, so it runs inside a function-local static's initialiser.
bool initialise_curl() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool is_token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Refuses header text that would end the field early or start a new one.
bool is_safe_field_value(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return ErrorKind::kTls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::kInvalidRequest;
    default:
      return ErrorKind::kTransport;
  }
}

// What one transfer collects through the callbacks.
struct Exchange {
  std::size_t max_body = 0;
  bool body_too_large = false;
  Response response;
  std::vector<std::pair<std::string, std::string>> fields;
  // True once the header block of a final (non-1xx) answer has ended.
  bool headers_complete = false;
  int status_seen = 0;
  // Streaming: the body goes to `pending` (bytes before `pending_pos` were
  // handed out); the transfer pauses while `read_ahead` bytes wait there.
  bool streaming = false;
  std::size_t read_ahead = 0;
  bool paused = false;
  std::string pending;
  std::size_t pending_pos = 0;
  // While a read waits with nothing pending, the body goes straight into
  // the reader's buffer (`direct`, `direct_room` bytes), saving a copy;
  // what does not fit goes to `pending`.
  std::uint8_t* direct = nullptr;
  std::size_t direct_room = 0;
  std::size_t direct_filled = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (exchange->streaming) {
    if (exchange->pending_pos == exchange->pending.size()) {
      exchange->pending.clear();
      exchange->pending_pos = 0;
      std::size_t take = std::min(n, exchange->direct_room - exchange->direct_filled);
      if (take > 0) {
        std::memcpy(exchange->direct + exchange->direct_filled, data, take);
        exchange->direct_filled += take;
        exchange->pending.append(data + take, n - take);
        return n;
      }
    }
    if (exchange->pending.size() - exchange->pending_pos >= exchange->read_ahead) {
      exchange->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps the chunk and offers it again on resume
    }
    exchange->pending.append(data, n);
    return n;
  }
  if (exchange->response.body.size() + n > exchange->max_body) {
    exchange->body_too_large = true;
    return 0;  // makes curl stop the transfer
  }
  exchange->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer or a proxy's CONNECT answer
    // came before; only the last header block counts.
    exchange->fields.clear();
    exchange->headers_complete = false;
    auto space = line.find(' ');
    exchange->status_seen = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  if (trim(line).empty()) {
    if (exchange->status_seen >= 200) exchange->headers_complete = true;
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !exchange->fields.empty()) {
    // Obsolete line folding: the line continues the previous value.
    exchange->fields.back().second += ' ';
    exchange->fields.back().second += trim(line);
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // not a field; ignore it
  exchange->fields.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return n;
}

// Lets a raised cancellation token end a transfer at curl's next progress
// call (several times a second, and on every chunk).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* token = static_cast<const util::CancellationToken*>(user);
  return token != nullptr && token->cancelled() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class CurlResponseStream;

class CurlClient final : public Client, public std::enable_shared_from_this<CurlClient> {
 public:
  explicit CurlClient(CurlClientOptions options) : options_(std::move(options)) {}

  ~CurlClient() override {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }

  Result<Unit, Error> init() {
    if (!initialise_curl()) return Err(Error{ErrorKind::kTransport, "libcurl initialisation failed"});
    share_ = curl_share_init();
    if (share_ == nullptr) return Err(Error{ErrorKind::kTransport, "libcurl share initialisation failed"});
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (curl_share_setopt(share_, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
        return Err(Error{ErrorKind::kTransport, "libcurl cannot share connections between requests"});
      }
    }
    return Unit{};
  }

  // A configured handle for the request; the header list, the exchange
  // record and the error buffer must outlive the transfer.
  struct Prepared {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
  };

  Result<Prepared, Error> prepare(const Request& request, Exchange& exchange, char* error_buffer) {
    if (!is_token(request.method)) {
      return Err(Error{ErrorKind::kInvalidRequest, fmt::format("invalid HTTP method '{}'", request.method)});
    }
    // libcurl takes the URL as a C string; a NUL would end it early.
    if (request.url.find('\0') != std::string::npos) {
      return Err(Error{ErrorKind::kInvalidRequest, "the URL contains a NUL byte"});
    }
    if (util::is_cancelled(request.cancellation)) return Err(cancelled_error());
    Prepared prepared;
    auto& header_list = prepared.header_list;
    auto append_header = [&](const std::string& line) -> bool {
      curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
      if (next == nullptr) return false;
      header_list.release();
      header_list.reset(next);
      return true;
    };
    for (const auto& [name, value] : request.headers.fields()) {
      if (!is_token(name) || !is_safe_field_value(value)) {
        return Err(Error{ErrorKind::kInvalidRequest, fmt::format("header '{}' is not sendable", name)});
      }
      // "Name;" is curl's way to send a field with an empty value.
      if (!append_header(value.empty() ? name + ";" : name + ": " + value)) {
        return Err(Error{ErrorKind::kTransport, "out of memory"});
      }
    }
    bool has_body = !request.body.empty() || request.method == "POST" || request.method == "PUT";
    // No "Expect: 100-continue" round trip, and no form content type that
    // the caller did not ask for.
    if (!append_header("Expect:") ||
        (has_body && !request.headers.contains("Content-Type") && !append_header("Content-Type:"))) {
      return Err(Error{ErrorKind::kTransport, "out of memory"});
    }

    prepared.easy.reset(curl_easy_init());
    if (!prepared.easy) return Err(Error{ErrorKind::kTransport, "libcurl handle creation failed"});
    CURL* h = prepared.easy.get();
    auto timeout = request.timeout.value_or(options_.default_timeout);

    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM, for threads
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(timeout.count(), 1)));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    if (request.cancellation) {
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<util::CancellationToken*>(request.cancellation.get()));
    }
    if (!options_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    if (request.method == "GET" && !has_body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (has_body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      }
      if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return prepared;
  }

  Result<Response, Error> send(const Request& request) override {
    Exchange exchange;
    exchange.max_body = options_.max_response_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    QUAYSIDE_ASSIGN_OR_RETURN(Prepared prepared, prepare(request, exchange, error_buffer));
    CURL* h = prepared.easy.get();

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    for (auto& [name, value] : exchange.fields) exchange.response.headers.add(std::move(name), std::move(value));
    if (code == CURLE_OK) return std::move(exchange.response);

    Error error = describe(code, error_buffer, exchange.body_too_large);
    if (status != 0 && exchange.headers_complete) {
      exchange.response.body_error = std::move(error);
      return std::move(exchange.response);
    }
    return Err(std::move(error));
  }

  Result<std::unique_ptr<ResponseStream>, Error> open(const Request& request) override;
  std::size_t read_ahead() const { return options_.stream_read_ahead_bytes; }

  static Error cancelled_error() { return Error{ErrorKind::kCancelled, "the request was cancelled"}; }

  Error describe(CURLcode code, const char* error_buffer, bool body_too_large) const {
    if (code == CURLE_ABORTED_BY_CALLBACK) return cancelled_error();
    return describe_failure(code, error_buffer, body_too_large);
  }

 private:
  Error describe_failure(CURLcode code, const char* error_buffer, bool body_too_large) const {
    if (body_too_large) {
      return Error{ErrorKind::kResponseTooLarge,
                   fmt::format("response body exceeds {} bytes", options_.max_response_bytes)};
    }
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return Error{kind_of(code), std::move(detail)};
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data) % kLockSlots].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data) % kLockSlots].unlock();
  }

  static constexpr std::size_t kLockSlots = CURL_LOCK_DATA_LAST;
  CurlClientOptions options_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLockSlots> locks_;
};

// A transfer on its own multi handle, driven by the reader: each read runs
// the transfer until bytes are waiting, so the body never piles up ahead of
// the reader by more than the read-ahead bound.
class CurlResponseStream final : public ResponseStream {
 public:
  // Keeps the client (and its shared connection cache) alive as long as
  // the transfer runs, whoever drops the client first.
  CurlResponseStream(std::shared_ptr<CurlClient> client, Request request)
      : client_(std::move(client)), request_(std::move(request)) {}

  ~CurlResponseStream() override {
    if (multi_ != nullptr) {
      if (prepared_.easy) curl_multi_remove_handle(multi_, prepared_.easy.get());
      curl_multi_cleanup(multi_);
    }
  }

  Result<Unit, Error> start() {
    exchange_.streaming = true;
    exchange_.read_ahead = std::max<std::size_t>(client_->read_ahead(), 1);
    QUAYSIDE_ASSIGN_OR_RETURN(prepared_, client_->prepare(request_, exchange_, error_buffer_));
    // Large receive chunks: a bulk answer costs fewer socket reads and
    // callbacks (curl's default is 16 KiB).
    curl_easy_setopt(prepared_.easy.get(), CURLOPT_BUFFERSIZE, kStreamBufferBytes);
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return Err(Error{ErrorKind::kTransport, "libcurl multi handle creation failed"});
    if (curl_multi_add_handle(multi_, prepared_.easy.get()) != CURLM_OK) {
      return Err(Error{ErrorKind::kTransport, "libcurl could not start the transfer"});
    }
    while (!exchange_.headers_complete && !done_) QUAYSIDE_TRY(drive());
    if (!exchange_.headers_complete) return Err(final_error());
    long status = 0;
    curl_easy_getinfo(prepared_.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    status_ = static_cast<int>(status);
    for (auto& [name, value] : exchange_.fields) headers_.add(std::move(name), std::move(value));
    return Unit{};
  }

  Result<std::size_t, Error> read(std::span<std::uint8_t> out) override {
    if (out.empty()) return std::size_t{0};
    if (exchange_.pending_pos == exchange_.pending.size()) {
      exchange_.direct = out.data();
      exchange_.direct_room = out.size();
      exchange_.direct_filled = 0;
      auto received = receive();
      std::size_t direct = exchange_.direct_filled;
      exchange_.direct = nullptr;
      exchange_.direct_room = 0;
      exchange_.direct_filled = 0;
      QUAYSIDE_TRY(std::move(received));
      if (direct > 0) return direct;
      if (exchange_.pending_pos == exchange_.pending.size()) return std::size_t{0};
    }
    std::size_t n = std::min(out.size(), exchange_.pending.size() - exchange_.pending_pos);
    std::memcpy(out.data(), exchange_.pending.data() + exchange_.pending_pos, n);
    exchange_.pending_pos += n;
    return n;
  }

 private:
  // Runs the transfer until body bytes arrived (in the reader's buffer or
  // pending) or the body ended; a failed transfer is the Error.
  Result<Unit, Error> receive() {
    while (exchange_.direct_filled == 0 && exchange_.pending_pos == exchange_.pending.size()) {
      if (done_) {
        if (result_ != CURLE_OK) return Err(final_error());
        return Unit{};
      }
      exchange_.pending.clear();
      exchange_.pending_pos = 0;
      if (exchange_.paused) {
        exchange_.paused = false;
        curl_easy_pause(prepared_.easy.get(), CURLPAUSE_CONT);
        if (exchange_.direct_filled > 0 || exchange_.pending_pos < exchange_.pending.size()) break;
      }
      QUAYSIDE_TRY(drive());
    }
    return Unit{};
  }

  // One round: let curl move, then wait briefly for the socket. The wait is
  // short so that a raised cancellation token is seen quickly.
  Result<Unit, Error> drive() {
    if (util::is_cancelled(request_.cancellation)) {
      done_ = true;
      result_ = CURLE_ABORTED_BY_CALLBACK;
      return Err(client_->cancelled_error());
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      done_ = true;
      result_ = CURLE_RECV_ERROR;
      return Err(Error{ErrorKind::kTransport, curl_multi_strerror(mc)});
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    if (done_ || exchange_.direct_filled > 0 || exchange_.pending_pos < exchange_.pending.size() || exchange_.paused) {
      return Unit{};
    }
    if (!exchange_.headers_complete || exchange_.pending_pos == exchange_.pending.size()) {
      curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
    }
    return Unit{};
  }

  Error final_error() const {
    if (result_ == CURLE_OK) return Error{ErrorKind::kTransport, "the answer ended before its headers"};
    return client_->describe(result_, error_buffer_, false);
  }

  static constexpr long kStreamBufferBytes = 256 * 1024;

  std::shared_ptr<CurlClient> client_;
  Request request_;  // owns the URL and body curl points into
  Exchange exchange_;
  CurlClient::Prepared prepared_;
  char error_buffer_[CURL_ERROR_SIZE] = {0};
  CURLM* multi_ = nullptr;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

Result<std::unique_ptr<ResponseStream>, Error> CurlClient::open(const Request& request) {
  auto stream = std::make_unique<CurlResponseStream>(shared_from_this(), request);
  QUAYSIDE_TRY(stream->start());
  return std::unique_ptr<ResponseStream>(std::move(stream));
}

}  // namespace

Result<std::shared_ptr<Client>, Error> make_curl_client(CurlClientOptions options) {
  auto client = std::make_shared<CurlClient>(std::move(options));
  QUAYSIDE_TRY(client->init());
  return std::shared_ptr<Client>(std::move(client));
}

}  // namespace quayside::http
