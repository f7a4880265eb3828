/*
 * Checks the application context assembled from the embedded configuration: its windows, content
 * policy, embedded pages and command permissions. The fixture builds a fresh context for each of
 * its tests and derives the access list from it, so the tests share no state. Most expectations
 * are exact values, so a deliberate change to the configuration has to be made here as well. The
 * last test works without the fixture and feeds the parser and validator bad input.
 */
#include "app/context.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/context_data.hpp"

namespace orvalquin::app_context {
namespace {

class AppContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_app_context();
    // A fatal failure in SetUp keeps the test body from running, so no test sees a half-built
    // context.
    ASSERT_TRUE(built) << built.error().to_string();
    context = std::move(*built);
    // The access list is made from the capabilities and grants now held in context, so this has to
    // follow the move above.
    acl = platform::ShellAcl(context.capabilities, context.grants);
  }
  // The result refers into context.windows and is valid only while that vector is left alone. An
  // unknown label throws, which the test framework reports as a failure.
  const platform::WindowDef& window(std::string_view label) {
    for (const auto& w : context.windows) {
      if (w.label == label) return w;
    }
    throw std::runtime_error("no window");
  }
  AppContext context;
  platform::ShellAcl acl;
};

TEST_F(AppContextTest, TheTwoWindowsAsConfigured) {
  ASSERT_EQ(context.windows.size(), 2u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_EQ(context.windows[1].label, "overlay");

  const auto& main = window("main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Orvalquin");
  EXPECT_EQ(main.width, 900);
  EXPECT_EQ(main.height, 640);
  EXPECT_EQ(main.min_width, 720);
  EXPECT_EQ(main.min_height, 480);
  EXPECT_FALSE(main.x.has_value());
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.focus);
  EXPECT_TRUE(main.resizable && main.decorations && main.shadow && main.hidden_title);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar);

  const auto& overlay = window("overlay");
  EXPECT_EQ(overlay.url, "index.html?window=overlay");
  EXPECT_EQ(overlay.title, "Orvalquin Overlay");
  EXPECT_EQ(overlay.width, 80);
  EXPECT_EQ(overlay.height, 24);
  // The position is optional, and an unset one does not compare equal to 0, so this also proves
  // that a position is configured.
  EXPECT_EQ(overlay.x, 0);
  EXPECT_EQ(overlay.y, 0);
  EXPECT_FALSE(overlay.min_width.has_value());
  EXPECT_TRUE(overlay.visible);
  EXPECT_FALSE(overlay.focus);
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.skip_taskbar);
  EXPECT_FALSE(overlay.resizable || overlay.decorations || overlay.shadow);

  EXPECT_EQ(context.identity.product_name, "Orvalquin");
  EXPECT_EQ(context.identity.version, "0.1.16");
  EXPECT_EQ(context.deep_link_scheme, "orvalquin");
  EXPECT_EQ(context.dev_url, "http://127.0.0.1:1420");
  EXPECT_EQ(context.window_icon_rgba.size(), 4096u);
}

TEST_F(AppContextTest, ThePolicyKeepsItsDirectivesInOrderAndNamesNoFontService) {
  const std::string& csp = context.csp;
  std::vector<std::size_t> at;
  // The offset of each directive is collected in the expected order, so a sorted list proves the
  // policy has the same order. The last entry stops inside the wildcard host, which leaves its
  // domain open.
  for (const char* directive :
       {"default-src 'self'", "img-src 'self' data: asset:", "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data:", "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* https://*."}) {
    at.push_back(csp.find(directive));
    ASSERT_NE(at.back(), std::string::npos) << directive << " in " << csp;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << csp;
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
  // Five directives need four separators, so an added directive or a trailing semicolon fails
  // here.
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 4);
}

TEST_F(AppContextTest, ThePageServerFindsEveryEmbeddedFileWhole) {
  const platform::AssetServer pages(context.assets, context.csp, context.script_hashes);
  ASSERT_NE(pages.find("/index.html"), nullptr);
  for (const auto& asset : context.assets) {
    const auto served = pages.serve(asset.key);
    ASSERT_TRUE(served) << asset.key << ": " << served.error().to_string();
    EXPECT_EQ(served->key, asset.key);
    // HTML pages are exempt from the size comparison, so only their key and successful serving are
    // checked.
    if (asset.mime != "text/html") {
      EXPECT_EQ(served->bytes.size(), asset.size) << asset.key;
    }
  }
  std::size_t scripts = 0;
  for (const auto& asset : context.assets) scripts += asset.mime == "text/javascript" ? 1 : 0;
  // One hash is expected for each JavaScript asset; a script embedded without one, or a stale
  // extra hash, breaks the equality.
  EXPECT_EQ(context.script_hashes.size(), scripts);
}

TEST_F(AppContextTest, ThePermissionSetGrantsItsOperationsToBothWindowsOnly) {
  // The exact total catches a permission added or dropped outside the sample below.
  EXPECT_EQ(acl.key_count(), 155u);
  struct Case {
    const char* key;
    bool granted;
  };
  const Case cases[] = {
      {"plugin:event|listen", true},
      {"plugin:event|emit_to", true},
      {"plugin:window|show", true},
      {"plugin:window|set_focus", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|is_visible", true},
      {"plugin:app|version", true},
      {"plugin:shell|open", true},
      {"plugin:deep-link|get_current", true},
      {"plugin:process|restart", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:os|platform", true},
      {"plugin:dialog|open", true},
      {"plugin:global-shortcut|register", true},
      {"plugin:webview|create_webview_window", true},
      // Only the listed commands of these services.
      {"plugin:dialog|message", false},
      {"plugin:dialog|save", false},
      {"plugin:os|arch", false},
      {"plugin:global-shortcut|register_all", false},
      {"plugin:window|set_title", false},
      {"plugin:shell|execute", false},
      {"plugin:nothing|at_all", false},
  };
  for (const auto& c : cases) {
    for (const char* window : {"main", "overlay"}) {
      const auto checked = acl.check(c.key, window, true);
      EXPECT_EQ(checked.has_value(), c.granted) << c.key << " from " << window;
      // The text is compared only for a refusal that was expected and happened. A key granted by
      // mistake has already failed above and has no error to read.
      if (!c.granted && !checked) {
        EXPECT_EQ(checked.error().message(), fmt::format("Command {} not allowed by ACL", c.key));
      }
    }
    // A third window, or a remote page inside main, gets nothing.
    EXPECT_FALSE(acl.check(c.key, "settings", true)) << c.key;
    EXPECT_FALSE(acl.check(c.key, "main", false)) << c.key;
  }
}

TEST_F(AppContextTest, ABackendOverrideJoinsThePolicyOnlyWhenNotCoveredAlready) {
  const std::string& built_in = context.csp;
  EXPECT_EQ(page_policy(context, "http://127.0.0.1:54321"), built_in);
  EXPECT_EQ(page_policy(context, "not a url"), built_in);
  const std::string self_hosted = page_policy(context, "https://auth.example.org/base");
  EXPECT_NE(self_hosted.find("connect-src 'self'"), std::string::npos);
  const auto connect = self_hosted.find("connect-src");
  // The search starts at connect-src, so the origin does not count if it was put into an earlier
  // directive. Only the origin may appear; the path /base is dropped.
  EXPECT_NE(self_hosted.find(" https://auth.example.org", connect), std::string::npos) << self_hosted;
  EXPECT_EQ(self_hosted.find("/base"), std::string::npos);
  EXPECT_EQ(page_policy(context, "https://backend" + built_in.substr(built_in.find("https://*.") + 9,
                                                                     built_in.find(' ', built_in.find("https://*.")) -
                                                                         built_in.find("https://*.") - 9)),
            built_in);
}

TEST(AppContextParse, BrokenConfigurationsAreErrorsNotGuesses) {
  // Valid JSON of the wrong type and an object with almost everything left out must both be
  // refused, not filled in with defaults.
  EXPECT_FALSE(parse_configuration("[]"));
  EXPECT_FALSE(parse_configuration(R"({"productName":"x"})"));
  auto context = parse_configuration(generated::config_json());
  ASSERT_TRUE(context);
  // The embedded configuration parses, so this shows that validate refuses a context with a window
  // missing.
  context->windows.pop_back();
  EXPECT_FALSE(validate(*context));
}

}  // namespace
}  // namespace orvalquin::app_context
