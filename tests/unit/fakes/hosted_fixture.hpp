#pragma once
// A fake hosted backend and a client that speaks to it the way the client library
// does: JSON bodies, the public API key on every request, bearer tokens.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_backend.hpp"
#include "support/http.hpp"

namespace orvalquin::testing {

inline constexpr std::string_view kJwtSecret = "a-test-secret-that-is-long-enough-for-hs256";

class HostedBackendTest : public ::testing::Test {
 public:
  using json = nlohmann::json;

  // NOLINTNEXTLINE(bugprone-exception-escape): the throw seen is inside nlohmann::json's noexcept move
  struct Reply {
    int status = 0;
    json body;  // null when the body is empty or not JSON
    http::Response raw;
    [[nodiscard]] std::string header(std::string_view name) const { return std::string(raw.header(name).value_or("")); }
  };

 protected:
  static FakeBackendOptions options() {
    FakeBackendOptions o;
    o.jwt_secret = kJwtSecret;
    return o;
  }

  // `path` may carry a query. Without `headers` naming one, the public API key goes along.
  Reply send(std::string method, const std::string& path, std::optional<json> body = std::nullopt,
             std::vector<http::Header> headers = {}) {
    http::Request request;
    request.method = std::move(method);
    request.url = backend.url() + path;
    request.headers = std::move(headers);
    const bool has_key = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const http::Header& h) { return h.name == "apikey"; });
    if (!has_key) request.header("apikey", backend.accounts().anon_key());
    if (body) request.json(body->dump());
    auto response = client.send(std::move(request));
    EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().to_string());
    Reply reply;
    if (!response) return reply;
    reply.status = response->status;
    reply.body = json::parse(response->body, nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    reply.raw = std::move(*response);
    return reply;
  }

  static http::Header bearer(const std::string& token) { return {"Authorization", "Bearer " + token}; }

  // A confirmed user with a fresh session.
  hosted::IssuedSession user_session(const std::string& email) {
    if (!backend.accounts().user_by_email(email)) {
      EXPECT_TRUE(backend.accounts().create_user({email, "Secret123", "", true}));
    }
    auto session = backend.accounts().sign_in(email);
    EXPECT_TRUE(session.has_value());
    return *session;
  }

  Reply refresh(const std::string& refresh_token) {
    return send("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", refresh_token}});
  }

  FakeBackend backend{options()};
  http::Client client = http::Client::create().value();
};

}  // namespace orvalquin::testing
