#pragma once
// The application context: the configuration compiled into the program (config/
// and the embedded user interface, generated at build time). Start-up builds it on
// a thread of its own; the shell creates the windows it defines (`main` hidden,
// `overlay` shown) and serves their pages from its asset table under its policy,
// and the shell's operations are checked against its permission set.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_server.hpp"
#include "platform/event_loop.hpp"
#include "platform/shell_acl.hpp"
#include "support/error.hpp"

namespace orvalquin::app_context {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "overlay";
inline constexpr std::string_view kDeepLinkScheme = "orvalquin";
// The argument the login item starts the program with: start in the tray, without `main`.
inline constexpr std::string_view kAutostartArg = "--autostart";

struct Identity {
  std::string product_name;
  std::string identifier;  // reverse-DNS
  std::string version;
  std::string description;
};

struct UpdaterSettings {
  std::string endpoint;  // the release manifest ("latest.json")
  std::string pubkey;    // verifies the signed packages; empty: no key configured
};

struct AppContext {
  Identity identity;
  std::vector<platform::WindowDef> windows;
  // The content-security policy's directives, in order: "default-src 'self'; …".
  std::string csp;
  // Where development builds load the pages from ("http://127.0.0.1:1420").
  std::string dev_url;
  std::string deep_link_scheme;
  UpdaterSettings updater;
  std::vector<platform::ShellCapability> capabilities;
  std::vector<std::pair<std::string, std::size_t>> grants;  // operation key, capability index
  std::span<const platform::EmbeddedAsset> assets;
  std::vector<std::string> script_hashes;
  std::span<const std::uint8_t> window_icon_rgba;  // 32 x 32
};

// The compiled-in context. Fails when the compiled-in record is inconsistent
// (a window missing, labels repeated, a setting of the wrong type), which start-up
// treats as fatal.
Result<AppContext> build_app_context();

// Reads a configuration (the JSON of config/orvalquin.conf.json with its settings
// filled in) into a context without assets or grants.
Result<AppContext> parse_configuration(std::string_view json_text);

// Checks a context: `main` and `overlay` present, labels unique, a scheme set.
Status validate(const AppContext& context);

// The policy the pages are served with: the configured one, with the hosted
// backend's origin added to connect-src when the backend in use (an override for
// tests or self-hosting) is not the built-in one.
std::string page_policy(const AppContext& context, std::string_view backend_url);

// How this run shows its pages.
struct LaunchOptions {
  std::string platform_name = "linux";  // what the pages read as the OS platform
  std::string backend_url;
  std::string backend_anon_key;
  std::string confirm_url;
  std::filesystem::path web_data_dir;  // the web views' local storage and caches
  bool dev_server = false;             // pages from the context's development server
  bool automation = false;
};

// What the shell's event loop takes from the context.
platform::ShellLaunch shell_launch(const AppContext& context, const LaunchOptions& options = {});

}  // namespace orvalquin::app_context
