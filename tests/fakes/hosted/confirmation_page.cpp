/*
 * Answers by whether the request has a query: with one, a 302 to the deep link with those
 * parameters added; without one, an HTML page, since only a script in the browser can read a
 * fragment.
 */
#include "fakes/hosted/confirmation_page.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvalquin::testing::hosted {

FakeReply confirmation_page(const RecordedRequest& request, std::string_view deep_link) {
  if (!request.query.empty()) {
    FakeReply reply = FakeReply::text(302, "");
    reply.content_type.clear();
    reply.header("Location", http_text::with_query(deep_link, request.query_params()));
    return reply;
  }
  // The link is written into the script as a JSON string, which is also valid JavaScript.
  const std::string link = nlohmann::json(std::string(deep_link)).dump();
  // fmt fills the single {} here, so a literal brace added to the page must be doubled.
  FakeReply reply = FakeReply::text(200, fmt::format(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Signed in</title></head>
<body><p>You can close this page.</p>
<script>
  if (location.hash.length > 1) location.replace({} + "?" + location.hash.slice(1));
</script></body></html>
)",
                                                     link));
  reply.content_type = "text/html; charset=utf-8";
  return reply;
}

}  // namespace orvalquin::testing::hosted
