/*
 * Turns the configuration and data compiled into the program into one AppContext, then derives
 * from it what the shell needs to start. build_app_context parses the configuration, adds the
 * permissions, assets, script hashes and icon, and validates the result last, so a caller gets a
 * checked context or an error. shell_launch then combines that context with the options of this
 * run, and page_policy adapts the content-security policy to the backend in use. JSON exceptions
 * raised while the configuration is read are caught here and become Result failures.
 */
#include "app/context.hpp"

#include <algorithm>
#include <set>

#include "app/context_data.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace orvalquin::app_context {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The window settings of the configuration, by key, with the defaults of a window
// the configuration says nothing more about.
Result<platform::WindowDef> parse_window(const OrderedJson& w) {
  platform::WindowDef def;
  try {
    // The label is the one required key and is read first, because the title falls back to it.
    def.label = w.at("label").get<std::string>();
    def.title = w.value("title", def.label);
    def.url = w.value("url", "index.html");
    // Passing the field's current value as the fallback keeps WindowDef's own default when the key
    // is absent. A key that is present with the wrong type still throws and fails the window.
    def.width = w.value("width", def.width);
    def.height = w.value("height", def.height);
    if (w.contains("minWidth")) def.min_width = w["minWidth"].get<double>();
    if (w.contains("minHeight")) def.min_height = w["minHeight"].get<double>();
    if (w.contains("x")) def.x = w["x"].get<double>();
    if (w.contains("y")) def.y = w["y"].get<double>();
    def.center = w.value("center", def.center);
    def.visible = w.value("visible", def.visible);
    def.focus = w.value("focus", def.focus);
    def.focusable = w.value("focusable", def.focusable);
    def.resizable = w.value("resizable", def.resizable);
    def.maximizable = w.value("maximizable", def.maximizable);
    def.minimizable = w.value("minimizable", def.minimizable);
    def.closable = w.value("closable", def.closable);
    def.decorations = w.value("decorations", def.decorations);
    def.transparent = w.value("transparent", def.transparent);
    def.shadow = w.value("shadow", def.shadow);
    def.always_on_top = w.value("alwaysOnTop", def.always_on_top);
    def.always_on_bottom = w.value("alwaysOnBottom", def.always_on_bottom);
    def.skip_taskbar = w.value("skipTaskbar", def.skip_taskbar);
    def.hidden_title = w.value("hiddenTitle", def.hidden_title);
    def.visible_on_all_workspaces = w.value("visibleOnAllWorkspaces", def.visible_on_all_workspaces);
    def.fullscreen = w.value("fullscreen", def.fullscreen);
    def.maximized = w.value("maximized", def.maximized);
  } catch (const OrderedJson::exception& e) {
    return failf("window {}: {}", w.is_object() ? w.value("label", std::string("?")) : "?", e.what());
  }
  return def;
}

// Flattens the policy object into header form, keeping the configured order because the JSON type
// is ordered: {"default-src": ["'self'"], "img-src": ["'self'", "data:"]} becomes "default-src
// 'self'; img-src 'self' data:".
std::string join_policy(const OrderedJson& csp) {
  std::string out;
  for (const auto& [directive, sources] : csp.items()) {
    if (!out.empty()) out += "; ";
    out += directive;
    for (const auto& source : sources) out += " " + source.get<std::string>();
  }
  return out;
}

}  // namespace

Result<AppContext> parse_configuration(std::string_view json_text) {
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, so
  // both kinds of bad input end in the same error.
  const auto config = OrderedJson::parse(json_text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return fail("the configuration is not a JSON object");
  AppContext context;
  try {
    context.identity.product_name = config.at("productName").get<std::string>();
    context.identity.version = config.at("version").get<std::string>();
    context.identity.identifier = config.at("identifier").get<std::string>();
    // The package and build sections may be missing; keys read with at() are required, and their
    // absence throws into the handler below.
    if (config.contains("package")) context.identity.description = config["package"].value("description", "");
    if (config.contains("build")) context.dev_url = config["build"].value("devUrl", "");
    const auto& app = config.at("app");
    for (const auto& w : app.at("windows")) {
      // A window marked "create": false never enters the context, so marking a required window
      // this way makes validate fail.
      if (!w.value("create", true)) continue;
      OQ_TRY_ASSIGN(auto def, parse_window(w));
      context.windows.push_back(std::move(def));
    }
    context.csp = join_policy(app.at("security").at("csp"));
    const auto& plugins = config.at("plugins");
    const auto& schemes = plugins.at("deep-link").at("desktop").at("schemes");
    // Only the first scheme is used. An empty list passes here and is rejected later by validate,
    // whereas an empty endpoint list is accepted and leaves the endpoint empty.
    if (!schemes.empty()) context.deep_link_scheme = schemes.at(0).get<std::string>();
    const auto& updater = plugins.at("updater");
    if (!updater.at("endpoints").empty()) context.updater.endpoint = updater["endpoints"].at(0).get<std::string>();
    context.updater.pubkey = updater.value("pubkey", "");
  } catch (const OrderedJson::exception& e) {
    return failf("the configuration is incomplete: {}", e.what());
  }
  return context;
}

Status validate(const AppContext& context) {
  std::set<std::string> labels;
  for (const auto& w : context.windows) {
    if (!labels.insert(w.label).second) return failf("window label '{}' is defined twice", w.label);
  }
  for (auto label : {kMainWindow, kOverlayWindow}) {
    if (!labels.contains(std::string(label))) return failf("window '{}' is not defined", label);
  }
  if (context.deep_link_scheme.empty()) return fail("no deep-link scheme");
  if (context.identity.identifier.empty()) return fail("no application identifier");
  return ok();
}

Result<AppContext> build_app_context() {
  OQ_TRY_ASSIGN_CTX(AppContext context, parse_configuration(generated::config_json()), "application context");

  const auto capabilities = json::Json::parse(generated::capabilities_json(), nullptr, false);
  // Text that does not parse gives a discarded value, which is not an array either, so this one
  // test covers both failures.
  if (!capabilities.is_array()) return fail("application context: the permission data is not a list");
  for (const auto& c : capabilities) {
    platform::ShellCapability capability;
    capability.identifier = c.value("identifier", "");
    capability.windows = c.value("windows", std::vector<std::string>{});
    capability.local = c.value("local", true);
    // The order must stay as generated: each grant refers to its capability by position in this
    // list.
    context.capabilities.push_back(std::move(capability));
  }
  for (const auto& grant : generated::shell_grants()) {
    context.grants.emplace_back(std::string(grant.key), grant.capability);
  }
  // The assets and the icon are held as spans over the generated data, not copied; the script
  // hashes are copied into strings.
  context.assets = generated::assets();
  for (const auto hash : generated::script_hashes()) context.script_hashes.emplace_back(hash);
  context.window_icon_rgba = generated::window_icon_rgba();
  OQ_TRY_CTX(validate(context), "application context");
  return context;
}

std::string page_policy(const AppContext& context, std::string_view backend_url) {
  auto parts = http::parse_url(backend_url);
  // A backend address that does not parse, or is not http or https, leaves the configured policy
  // as it is.
  if (!parts || (parts->scheme != "https" && parts->scheme != "http")) return context.csp;
  // The origin as the policy writes it: scheme, host and any port.
  const auto after_scheme = backend_url.find("://") + 3;
  // Without a path, query or fragment this is npos, and substr then takes the whole address.
  const auto end = backend_url.find_first_of("/?#", after_scheme);
  const std::string origin(backend_url.substr(0, end));
  const auto connect = context.csp.find("connect-src");
  if (connect == std::string::npos) return context.csp;
  // When connect-src is the last directive there is no ';': find returns npos, the largest value,
  // and min brings it down to the policy's length.
  const auto directive_end = std::min(context.csp.find(';', connect), context.csp.size());
  const std::string directive = context.csp.substr(connect, directive_end - connect);
  // Covered already: the same origin, a wildcard over its domain, or any loopback port.
  const auto dot = parts->host.find('.');
  const std::string wildcard = dot == std::string::npos ? "" : parts->scheme + "://*" + parts->host.substr(dot);
  const bool loopback = parts->scheme == "http" && parts->host == "127.0.0.1";
  const auto has = [&](const std::string& source) {
    // The padding spaces make this a whole-word match, so an origin without a port is not mistaken
    // for the same origin listed with one.
    return !source.empty() && (" " + directive + " ").find(" " + source + " ") != std::string::npos;
  };
  if (has(origin) || has(wildcard) || (loopback && has("http://127.0.0.1:*"))) return context.csp;
  std::string policy = context.csp;
  // Inserts before the ';' or at the end of the text: in "connect-src 'self'; img-src data:" the
  // position is 18, right after 'self'.
  policy.insert(directive_end, " " + origin);
  return policy;
}

platform::ShellLaunch shell_launch(const AppContext& context, const LaunchOptions& options) {
  platform::ShellLaunch launch;
  launch.identifier = context.identity.identifier;
  launch.product_name = context.identity.product_name;
  launch.version = context.identity.version;
  launch.windows = context.windows;
  launch.deep_link_scheme = context.deep_link_scheme;
  launch.updater_endpoint = context.updater.endpoint;
  launch.updater_pubkey = context.updater.pubkey;

  auto& web = launch.web;
  // The policy is built from the same backend address that the pages receive as backendUrl below;
  // the two must agree, or the pages' requests could be blocked.
  web.pages = std::make_shared<platform::AssetServer>(context.assets, page_policy(context, options.backend_url),
                                                      context.script_hashes);
  // Both are needed: a development build whose configuration names no devUrl does not set the
  // address.
  if (options.dev_server && !context.dev_url.empty()) web.dev_url = context.dev_url;
  web.acl = platform::ShellAcl(context.capabilities, context.grants);
  web.page_globals = json::Json{{"platform", options.platform_name},
                                {"backendUrl", options.backend_url},
                                {"backendAnonKey", options.backend_anon_key},
                                {"confirmUrl", options.confirm_url}};
  web.data_dir = options.web_data_dir;
  web.icon_rgba.assign(context.window_icon_rgba.begin(), context.window_icon_rgba.end());
  web.automation = options.automation;
  return launch;
}

}  // namespace orvalquin::app_context
