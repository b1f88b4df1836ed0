#pragma once

// The listen address: an IPv4 address and port ("0.0.0.0:50051") or an IPv6
// address in square brackets and port ("[::]:50051"). Host names are not
// resolved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quayside::bin {

struct SocketAddress {
  bool ipv6 = false;
  std::string host;  // canonical text, without brackets
  std::uint16_t port = 0;

  // "[::]:50051" or "0.0.0.0:50051".
  std::string to_string() const;
};

std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace quayside::bin
