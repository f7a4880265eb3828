#include "dictation/context.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/unistr.h>

#include "dictation/injection_text.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::context {
namespace {

namespace ax = platform::ax;
using namespace std::string_view_literals;

// Password managers, keyrings and password prompts, compared ASCII-case-insensitively:
// the desktop the design names reports bundle ids, Linux the class of WM_CLASS
// (and some toolkits an application id).
constexpr std::array kPasswordManagers = {
    // bundle ids
    "com.apple.keychainaccess"sv,
    "com.apple.passwords"sv,
    "com.agilebits.onepassword"sv,
    "com.agilebits.onepassword7"sv,
    "com.1password.1password"sv,
    "com.bitwarden.desktop"sv,
    "com.lastpass.lastpassmacdesktop"sv,
    "com.dashlane.dashlanephonefinal"sv,
    "me.proton.pass"sv,
    "org.keepassxc.keepassxc"sv,
    "com.enpass.enpass-desktop"sv,
    "com.nordpass.macos"sv,
    "com.kaspersky.password-manager"sv,
    "io.roboform.macos"sv,
    // Linux window classes and application ids
    "keepassxc"sv,
    "keepass2"sv,
    "keepass"sv,
    "bitwarden"sv,
    "seahorse"sv,
    "org.gnome.seahorse.application"sv,
    "gcr-prompter"sv,
    "gcr-prompter-4"sv,
    "kwalletmanager5"sv,
    "org.kde.kwalletmanager5"sv,
    "kwalletd5"sv,
    "kwalletd6"sv,
    "ksecretd"sv,
    "enpass"sv,
    "nordpass"sv,
    "proton pass"sv,
    "proton-pass"sv,
    "dashlane"sv,
    "roboform"sv,
    "lastpass"sv,
};

// A bundle id or window class naming one of these is treated as a password
// manager too. The last four are the Linux prompts that ask for a password:
// keyring unlock dialogs, GnuPG's pinentry, ssh-askpass and polkit agents.
constexpr std::array kSecretWords = {
    "password"sv, "passwd"sv, "vault"sv, "keychain"sv, "secret"sv, "keyring"sv, "pinentry"sv, "askpass"sv, "polkit"sv,
};

// System shells where a focused element counts as editable only with a real
// text-entry role. Bundle ids compare exactly.
constexpr std::array kStrictBundleIds = {
    "com.apple.dock"sv,
    "com.apple.finder"sv,
    "com.apple.controlcenter"sv,
    "com.apple.systempreferences"sv,
    "com.apple.notificationcenterui"sv,
};
// Their Linux counterparts (file managers, desktops, panels, settings), compared
// ASCII-case-insensitively: toolkits differ in how they capitalise WM_CLASS.
constexpr std::array kStrictWindowClasses = {
    "org.gnome.nautilus"sv,
    "nautilus"sv,
    "nemo"sv,
    "caja"sv,
    "thunar"sv,
    "pcmanfm"sv,
    "pcmanfm-qt"sv,
    "dolphin"sv,
    "org.kde.dolphin"sv,
    "plasmashell"sv,
    "xfdesktop"sv,
    "xfce4-panel"sv,
    "gnome-panel"sv,
    "lxpanel"sv,
    "mate-panel"sv,
    "gnome-control-center"sv,
    "org.gnome.settings"sv,
    "systemsettings"sv,
    "xfce4-settings-manager"sv,
};

constexpr std::array kNeverEditableRoles = {
    "AXLink"sv,
    "AXMenu"sv,
    "AXImage"sv,
    "AXSheet"sv,
    "AXButton"sv,
    "AXSlider"sv,
    "AXWebArea"sv,
    "AXMenuBar"sv,
    "AXToolbar"sv,
    "AXMenuItem"sv,
    "AXTabGroup"sv,
    "AXCheckBox"sv,
    "AXSplitter"sv,
    "AXScrollBar"sv,
    "AXStaticText"sv,
    "AXMenuBarItem"sv,
    "AXRadioButton"sv,
    "AXSecureTextField"sv,
    "AXProgressIndicator"sv,
};

constexpr std::array kStrictTextRoles = {"AXTextField"sv, "AXTextArea"sv, "AXComboBox"sv, "AXSearchField"sv};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return out;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

// ---------------------------------------------------------------------------
// Rules

bool is_sensitive_app(std::string_view bundle_id) {
  const std::string lower = ascii_lower(bundle_id);
  if (listed(kPasswordManagers, lower)) return true;
  return std::ranges::any_of(kSecretWords,
                             [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool is_strict_app(std::string_view bundle_id) {
  return listed(kStrictBundleIds, bundle_id) || listed(kStrictWindowClasses, ascii_lower(bundle_id));
}

bool is_secure_role(std::string_view role) { return role.find("Secure") != std::string_view::npos; }

bool role_is_editable(std::optional<std::string_view> role, std::optional<std::string_view> subrole, bool strict) {
  bool editable = false;
  if (!role) {
    editable = !strict;
  } else if (listed(kNeverEditableRoles, *role) || is_secure_role(*role)) {
    editable = false;
  } else {
    editable = !strict || listed(kStrictTextRoles, *role);
  }
  if (editable && subrole && is_secure_role(*subrole)) editable = false;
  return editable;
}

std::string cut_field_text(std::string_view value) {
  if (value.size() <= kFieldTextMaxBytes) return std::string(value);
  std::size_t end = kFieldTextMaxBytes;
  // A character that straddles the limit goes whole.
  while (end > 0 && is_utf8_continuation(value[end])) --end;
  std::string out(value.substr(0, end));
  out += kCutMark;
  return out;
}

// ---------------------------------------------------------------------------
// Accessibility helpers

void ax_prime_app(platform::Accessibility& ax_port, const platform::AxRef& app) {
  // Electron and some web toolkits build their tree only when asked; the answers
  // are of no interest.
  (void)ax_port.set_bool(app, ax::kManualAccessibility, true);
  (void)ax_port.set_bool(app, ax::kEnhancedUserInterface, true);
}

std::optional<std::string> ax_get_string(platform::Accessibility& ax_port, const platform::AxRef& element,
                                         std::string_view attribute) {
  if (!element) return std::nullopt;
  std::optional<std::string> value = ax_port.string_value(element, attribute);
  if (!value || value->empty()) return std::nullopt;
  return unicode::to_valid_utf8(*value);
}

// ---------------------------------------------------------------------------
// Workspace

std::optional<FrontmostApp> frontmost_app(const platform::Workspace& workspace) {
  const std::optional<platform::RunningApp> app = workspace.frontmost_app();
  if (!app) {
    log::warn(kLogTarget, "{}", kNoFrontmostLine);
    return std::nullopt;
  }
  std::optional<std::string> bundle_id;
  if (app->bundle_id) bundle_id = unicode::to_valid_utf8(*app->bundle_id);
  return FrontmostApp{std::move(bundle_id), app->pid};
}

void activate_app(platform::Workspace& workspace, std::int32_t pid) { (void)workspace.activate(pid); }

bool wait_for_frontmost(const platform::Workspace& workspace, std::int32_t pid, std::chrono::milliseconds timeout,
                        const Timings& timings, std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    if (const auto app = workspace.frontmost_app(); app && app->pid == pid) return true;
    if (std::chrono::steady_clock::now() - started >= timeout) return false;
    if (!runtime::sleep_for(timings.frontmost_poll, stop)) return false;
  }
}

// ---------------------------------------------------------------------------
// Focused window and element

namespace {

// The application's focused element when its text may be read: none for a
// password field or other secure role.
platform::AxRef readable_focused_element(platform::Accessibility& ax_port, const platform::AxRef& app) {
  platform::AxRef focused = ax_port.element(app, ax::kFocusedUIElement);
  if (!focused) return {};
  const auto role = ax_get_string(ax_port, focused, ax::kRole);
  const auto subrole = ax_get_string(ax_port, focused, ax::kSubrole);
  if ((role && is_secure_role(*role)) || (subrole && is_secure_role(*subrole))) return {};
  return focused;
}

}  // namespace

ScreenContext screen_context_with_bundle(platform::Accessibility& ax_port, std::int32_t pid,
                                         std::optional<std::string_view> bundle_id) {
  const bool sensitive = bundle_id && is_sensitive_app(*bundle_id);
  ScreenContext context;
  const platform::AxRef app = ax_port.application(pid);
  if (!app) return context;
  ax_prime_app(ax_port, app);

  // The title is harmless even for a password manager, and tells the language
  // model where the text goes.
  if (const platform::AxRef window = ax_port.element(app, ax::kFocusedWindow)) {
    context.window_title = ax_get_string(ax_port, window, ax::kTitle);
  }
  if (sensitive) return context;

  const platform::AxRef focused = readable_focused_element(ax_port, app);
  if (!focused) return context;
  if (auto value = ax_get_string(ax_port, focused, ax::kValue)) context.field_text = cut_field_text(*value);
  context.selected_text = ax_get_string(ax_port, focused, ax::kSelectedText);
  return context;
}

runtime::Receiver<std::optional<std::string>> read_field_text_blocking(platform::Accessibility& ax_port,
                                                                       std::int32_t pid,
                                                                       std::optional<std::string> bundle_id) {
  return runtime::spawn_blocking([&ax_port, pid, bundle_id = std::move(bundle_id)] {
    return screen_context_with_bundle(ax_port, pid, bundle_id).field_text;
  });
}

bool focused_element_is_editable(platform::Accessibility& ax_port, std::int32_t pid,
                                 std::optional<std::string_view> bundle_id, const Timings& timings) {
  const bool strict = bundle_id && is_strict_app(*bundle_id);
  const platform::AxRef app = ax_port.application(pid);
  if (!app) {
    log::debug(kLogTarget, kNoAppRefLine, pid);
    return false;
  }

  platform::AxRef focused;
  for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
    if (attempt > 0) runtime::sleep_for(timings.focus_retry);
    ax_prime_app(ax_port, app);
    focused = ax_port.element(app, ax::kFocusedUIElement);
  }
  if (!focused) {
    // Many applications report no focused element yet take a paste; the system
    // shells rarely do.
    const bool editable = !strict;
    log::debug(kLogTarget,
               "focused_element_is_editable: pid={} no focused element after retries — strict={} → editable={}", pid,
               strict, editable);
    return editable;
  }

  const auto role = ax_get_string(ax_port, focused, ax::kRole);
  const auto subrole = ax_get_string(ax_port, focused, ax::kSubrole);
  const bool editable = role_is_editable(role, subrole, strict);
  log::debug(kLogTarget, kEditableVerdictLine, pid, role.value_or("<none>"), editable);
  return editable;
}

bool replace_selection_via_ax(platform::Accessibility& ax_port, std::int32_t pid, std::string_view text) {
  const injection::SanitizedText cleaned = injection::sanitize_inject_text(text);
  if (cleaned.refused()) return false;
  const platform::AxRef app = ax_port.application(pid);
  if (!app) return false;
  const platform::AxRef focused = ax_port.element(app, ax::kFocusedUIElement);
  if (!focused) return false;
  return ax_port.set_string(focused, ax::kSelectedText, *cleaned.text);
}

// ---------------------------------------------------------------------------
// Screens

std::optional<CursorScreen> cursor_screen(const platform::Screens& screens) {
  const std::optional<platform::Point> mouse = screens.mouse_location();
  if (!mouse) return std::nullopt;
  const std::vector<platform::ScreenInfo> all = screens.screens();
  if (all.empty()) return std::nullopt;

  const auto holds_mouse = [&](const platform::ScreenInfo& s) {
    const platform::Rect& f = s.frame;
    return f.x <= mouse->x && mouse->x < f.x + f.width && f.y <= mouse->y && mouse->y < f.y + f.height;
  };
  const auto found = std::ranges::find_if(all, holds_mouse);
  const platform::ScreenInfo& screen = found != all.end() ? *found : all.front();

  return CursorScreen{
      .x = screen.frame.x,
      .y = screen.frame.y,
      .width = screen.frame.width,
      .height = screen.frame.height,
      .scale = screen.backing_scale,
      .bottom_inset = (screen.frame.y + screen.frame.height) - (screen.visible_frame.y + screen.visible_frame.height),
  };
}

bool frontmost_other_app_has_selection(const platform::Workspace& workspace, platform::Accessibility& ax) {
  const auto front = frontmost_app(workspace);
  if (!front || front->pid == workspace.own_pid()) return false;
  std::optional<std::string_view> bundle_id;
  if (front->bundle_id) bundle_id = *front->bundle_id;
  // What screen_context_with_bundle would report as the selection, without
  // reading the window title and the whole field: this runs twice a second.
  if (bundle_id && is_sensitive_app(*bundle_id)) return false;
  const platform::AxRef app = ax.application(front->pid);
  if (!app) return false;
  ax_prime_app(ax, app);
  const platform::AxRef focused = readable_focused_element(ax, app);
  if (!focused) return false;
  const auto selected = ax_get_string(ax, focused, ax::kSelectedText);
  return selected && !selected->empty();
}

}  // namespace orvalquin::context
