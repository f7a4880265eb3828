#include "platform/linux/desktop_permissions.hpp"

#include <gio/gio.h>

#include <optional>

#include "platform/linux/settings_launcher.hpp"
#include "platform/linux/sound_server_probe.hpp"
#include "platform/linux/x11_display.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {
namespace {

// The desktop-wide accessibility switch (org.a11y.Status.IsEnabled, which the
// accessibility bus launcher keeps in step with GNOME's toolkit-accessibility
// setting); none when the session bus or the launcher does not answer.
std::optional<bool> accessibility_switch() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_object_unref(session);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> enabled;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return enabled;
}

}  // namespace

bool DesktopPermissions::accessibility_trusted() const { return xtest_present_ && accessibility_.bus_reachable(); }

bool DesktopPermissions::request_accessibility_trust() {
  const bool bus = accessibility_.bus_reachable();
  if (!xtest_present_) log::warn(kLogTarget, "permissions: the X server has no XTest extension — no typing or pasting");
  if (!bus) {
    log::warn(kLogTarget,
              "permissions: the accessibility bus does not answer — is at-spi2-core installed and running?");
  } else if (accessibility_switch() == false) {
    log::warn(kLogTarget,
              "permissions: the desktop's accessibility switch is off, so some applications (Qt, Chromium, "
              "Electron) do not show their text fields — turn it on with "
              "`gsettings set org.gnome.desktop.interface toolkit-accessibility true` and restart those applications");
  }
  return xtest_present_ && bus;
}

std::optional<std::int64_t> DesktopPermissions::microphone_status() const {
  const CaptureAccess access = probe_capture_access();
  log::debug(kLogTarget, "permissions: microphone: {}", to_string(access));
  switch (access) {
    case CaptureAccess::Available:
      return platform::mic_status::Authorized;
    case CaptureAccess::Refused:
      return platform::mic_status::Denied;
    case CaptureAccess::NoSource:
    case CaptureAccess::NoServer:
      return platform::mic_status::NotDetermined;
  }
  return std::nullopt;
}

Status DesktopPermissions::open_settings(platform::PermissionPane pane) { return open_settings_program(pane); }

}  // namespace orvalquin::linux_desktop
