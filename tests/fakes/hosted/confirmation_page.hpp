#pragma once
// The page that the sign-up, password-reset and Google sign-in links lead to (in
// the product a page of the maker's web site). Here it hands the parameters it
// gets on to the application's deep link: query parameters (a PKCE `code`, or an
// error) by a redirect, fragment parameters (the implicit flow's tokens, which
// never reach a server) by a script that rewrites them into the link's query.

#include <string_view>

#include "fakes/hosted/exchange.hpp"

namespace orvalquin::testing::hosted {

inline constexpr std::string_view kConfirmationPath = "/auth/confirmed";

FakeReply confirmation_page(const RecordedRequest& request, std::string_view deep_link);

}  // namespace orvalquin::testing::hosted
