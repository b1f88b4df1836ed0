#include <gtest/gtest.h>

#include "bin/socket_address.h"
#include "bin/redact.h"

namespace quayside::bin {
namespace {

TEST(SocketAddressTest, AcceptsIpAddressesOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"[::]:50051", "[::]:50051"},
      {"0.0.0.0:50051", "0.0.0.0:50051"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"[::1]:8815", "[::1]:8815"},
      {"[0:0:0:0:0:0:0:1]:1", "[::1]:1"},
      {"[::ffff:127.0.0.1]:5", "[::ffff:127.0.0.1]:5"},
      {"localhost:50051", std::nullopt},
      {"::1:50051", std::nullopt},
      {":::50051", std::nullopt},
      {"[::1]", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"127.1:80", std::nullopt},
      {"[127.0.0.1]:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_socket_address(c.text);
    ASSERT_EQ(parsed.has_value(), c.shown.has_value()) << c.text;
    if (parsed) EXPECT_EQ(parsed->to_string(), *c.shown);
  }
}

TEST(RedactUrlTest, CredentialsAreHiddenEverythingElseStays) {
  EXPECT_EQ(redact_url_credentials("http://keel:8080"), "http://keel:8080");
  EXPECT_EQ(redact_url_credentials("https://user:secret@keel:8080/base"), "https://***@keel:8080/base");
  EXPECT_EQ(redact_url_credentials("http://token@keel"), "http://***@keel");
  EXPECT_EQ(redact_url_credentials("http://a:b@c@keel/x@y"), "http://***@keel/x@y");
  EXPECT_EQ(redact_url_credentials("http://keel/path?user=a@b"), "http://keel/path?user=a@b");
  EXPECT_EQ(redact_url_credentials("ftp://u:p@host"), "ftp://***@host");
  EXPECT_EQ(redact_url_credentials("u:p@host"), "***@host");
}

}  // namespace
}  // namespace quayside::bin
