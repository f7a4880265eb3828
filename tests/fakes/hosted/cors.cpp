/*
 * Decides which web origins may read the fake's replies and writes the matching CORS headers. A
 * preflight is recognised by is_preflight and answered in full by preflight, while decorate adds
 * the permission to a reply that is already built. Both ask allows, so one test governs what an
 * origin gets.
 */
#include "fakes/hosted/cors.hpp"

#include <algorithm>
#include <cctype>

namespace orvalquin::testing::hosted {
namespace {

// "http://<loopback host>" with an optional port, nothing after it.
bool is_loopback_http(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  origin.remove_prefix(kScheme.size());
  for (const std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!origin.starts_with(host)) continue;
    const auto rest = origin.substr(host.size());
    if (rest.empty()) return true;
    // What follows the host must be a colon and one to five digits: ":8080" has size 5 and passes,
    // while a lone ":" or a longer host such as "localhost.example" is refused.
    if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return false;
    return std::all_of(rest.begin() + 1, rest.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  }
  return false;
}

bool has_header(const FakeReply& reply, std::string_view name) {
  return http_text::find_header(reply.headers, name).has_value();
}

}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> more_origins) : more_origins_(std::move(more_origins)) {}

bool CorsPolicy::allows(std::string_view origin) const {
  if (origin == kAppOrigin || is_loopback_http(origin)) return true;
  return std::find(more_origins_.begin(), more_origins_.end(), origin) != more_origins_.end();
}

bool CorsPolicy::is_preflight(const RecordedRequest& request) {
  // Both headers are required, so a plain OPTIONS request is not taken for a preflight.
  return request.method == "OPTIONS" && request.header("Origin") && request.header("Access-Control-Request-Method");
}

FakeReply CorsPolicy::preflight(const RecordedRequest& request) const {
  FakeReply reply = FakeReply::text(204, "");
  reply.content_type.clear();
  // Set before the origin is checked, so a refusal is also marked as depending on the origin.
  reply.header("Vary", "Origin");
  const auto origin = request.header("Origin").value_or("");
  if (!allows(origin)) return reply;  // no permission: the browser refuses the request
  reply.header("Access-Control-Allow-Origin", origin);
  reply.header("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
  if (const auto asked = request.header("Access-Control-Request-Headers"); asked && !asked->empty())
    reply.header("Access-Control-Allow-Headers", *asked);
  reply.header("Access-Control-Max-Age", "600");
  return reply;
}

void CorsPolicy::decorate(const RecordedRequest& request, FakeReply& reply) const {
  const auto origin = request.header("Origin");
  // A permission already in the reply stays as it is, since browsers reject a response that
  // carries two of them.
  if (!origin || !allows(*origin) || has_header(reply, "Access-Control-Allow-Origin")) return;
  reply.header("Access-Control-Allow-Origin", *origin);
  reply.header("Vary", "Origin");
  // Page scripts cannot read these headers across origins unless they are named here.
  reply.header("Access-Control-Expose-Headers",
               "Content-Range, Content-Location, Location, Preference-Applied, X-Supabase-Api-Version");
}

}  // namespace orvalquin::testing::hosted
