#include "http/http.h"

#include <algorithm>

#include "util/ascii.h"

namespace quayside::http {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return util::equals_ignoring_ascii_case(a, b);
}

void Headers::set(std::string name, std::string value) {
  std::erase_if(fields_, [&](const auto& field) { return equals_ignoring_ascii_case(field.first, name); });
  add(std::move(name), std::move(value));
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [field_name, value] : fields_) {
    if (equals_ignoring_ascii_case(field_name, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::find_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [field_name, value] : fields_) {
    if (equals_ignoring_ascii_case(field_name, name)) out.emplace_back(value);
  }
  return out;
}

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInvalidRequest: return "invalid request";
    case ErrorKind::kConnect: return "connect";
    case ErrorKind::kTls: return "tls";
    case ErrorKind::kTimeout: return "timeout";
    case ErrorKind::kResponseTooLarge: return "response too large";
    case ErrorKind::kTransport: return "transport";
    case ErrorKind::kCancelled: return "cancelled";
  }
  return "unknown";
}

namespace {

class BufferedResponseStream final : public ResponseStream {
 public:
  explicit BufferedResponseStream(Response response) : body_(std::move(response.body)), error_(response.body_error) {
    status_ = response.status;
    headers_ = std::move(response.headers);
  }

  Result<std::size_t, Error> read(std::span<std::uint8_t> out) override {
    std::size_t n = std::min(out.size(), body_.size() - position_);
    std::copy_n(body_.data() + position_, n, out.data());
    position_ += n;
    if (n == 0 && !out.empty() && error_) return Err(*error_);
    return n;
  }

 private:
  std::string body_;
  std::size_t position_ = 0;
  std::optional<Error> error_;
};

}  // namespace

Result<std::unique_ptr<ResponseStream>, Error> Client::open(const Request& request) {
  QUAYSIDE_ASSIGN_OR_RETURN(Response response, send(request));
  return std::unique_ptr<ResponseStream>(std::make_unique<BufferedResponseStream>(std::move(response)));
}

}  // namespace quayside::http
