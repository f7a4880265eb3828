#include "speech/hosted_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orvalquin {
namespace {

struct BaseUrlCase {
  const char* url;
  bool token_allowed;
};

// The access token may only travel encrypted or stay on this machine. The host is
// read the way the HTTP client reads it, so user information or a longer name
// that merely begins with a loopback address cannot pass.
TEST(HostedBackendBaseUrl, TokenOnlyOverHttpsOrToThisMachine) {
  const BaseUrlCase cases[] = {
      {"https://backend.example.com", true},
      {"HTTPS://backend.example.com/", true},
      {"http://127.0.0.1:54321", true},
      {"http://localhost:8080", true},
      {"http://LocalHost", true},
      {"http://[::1]:9000", true},
      {"http://backend.example.com", false},
      {"http://127.0.0.1.attacker.example", false},
      {"http://127.0.0.1@attacker.example", false},
      {"http://10.0.0.5", false},
      {"ftp://127.0.0.1", false},
      {"backend.example.com", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hosted_backend::check_base_url(c.url).has_value(), c.token_allowed) << c.url;
  }
}

TEST(HostedBackendBaseUrl, RequestWithTokenRefusedForPlainHttpElsewhere) {
  auto refused = hosted_backend::function_request("http://backend.example.com", "transcribe", "secret-token",
                                                  std::chrono::seconds(5));
  ASSERT_FALSE(refused);
  const std::string message = refused.error().to_string();
  EXPECT_NE(message.find("not HTTPS"), std::string::npos) << message;
  EXPECT_EQ(message.find("secret-token"), std::string::npos) << message;

  auto sent =
      hosted_backend::function_request("http://127.0.0.1:1", "transcribe", "secret-token", std::chrono::seconds(5));
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(sent->url, "http://127.0.0.1:1/functions/v1/transcribe");
}

}  // namespace
}  // namespace orvalquin
