#include "platform/linux/indicator_tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <set>
#include <string_view>

#include "platform/linux/tray_panel.hpp"
#include "platform/linux/xembed_tray_icon.hpp"
#include "support/exception_guard.hpp"
#include "support/file_io.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"

namespace orvalquin::linux_desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrayTarget = "orvalquin_lib::tray";

// Decoding up front turns a broken image into a creation error instead of an
// icon the host silently fails to draw.
Status check_png(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return fail("the tray image is empty");
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) {
    std::string why = error != nullptr ? error->message : "no PNG loader";
    if (error != nullptr) g_error_free(error);
    return fail(Error(std::move(why)).context("the tray image cannot be decoded"));
  }
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != FALSE;
  // Closing also reports a truncated image; it must run even after a failed write.
  GError* close_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr) != FALSE;
  const bool decoded = written && closed && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  g_object_unref(loader);
  if (decoded) return ok();
  GError* cause = error != nullptr ? error : close_error;
  std::string why = cause != nullptr ? cause->message : "no image in the data";
  if (error != nullptr) g_error_free(error);
  if (close_error != nullptr) g_error_free(close_error);
  return fail(Error(std::move(why)).context("the tray image is not a readable PNG"));
}

struct ItemAction {
  std::shared_ptr<const platform::TrayMenuHandler> handler;
  std::string id;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* action = static_cast<const ItemAction*>(data);
  // A host may send a click to an entry it was told is disabled; GTK would still
  // activate the item.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item)) || !*action->handler) return;
  // Nothing may unwind into GTK's frame: a throwing handler is logged and the loop goes on.
  (void)exception_guard::run_guarded("tray menu handler", [action] { (*action->handler)(action->id); });
}

void free_item_action(gpointer data, GClosure* /*closure*/) { delete static_cast<ItemAction*>(data); }

// The menu with one reference of our own; the first item a middle click stands for.
struct BuiltMenu {
  GtkWidget* menu = nullptr;
  GtkWidget* primary = nullptr;
};

BuiltMenu build_menu(const std::vector<platform::TrayMenuItem>& items, platform::TrayMenuHandler on_menu) {
  auto handler = std::make_shared<const platform::TrayMenuHandler>(std::move(on_menu));
  BuiltMenu built;
  built.menu = gtk_menu_new();
  g_object_ref_sink(built.menu);
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      // Plain labels: a text is shown as written, never read for mnemonics.
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      g_signal_connect_data(widget, "activate", reinterpret_cast<GCallback>(on_item_activate),
                            new ItemAction{handler, item.id}, free_item_action, static_cast<GConnectFlags>(0));
      if (built.primary == nullptr) built.primary = widget;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(built.menu), widget);
  }
  // Hosts leave hidden items out of the menu they draw.
  gtk_widget_show_all(built.menu);
  return built;
}

}  // namespace

Status check_tray_spec(const platform::TraySpec& spec) {
  if (spec.id.empty()) return fail("the tray has no id");
  if (spec.menu.empty()) return fail("the tray menu has no items");
  std::set<std::string_view> seen;
  for (const auto& item : spec.menu) {
    if (item.separator) continue;
    if (item.id.empty()) return failf("the tray menu item \"{}\" has no id", item.text);
    if (!seen.insert(item.id).second) return failf("the tray menu has two items with the id \"{}\"", item.id);
  }
  if (seen.empty()) return fail("the tray menu has only separators");
  return ok();
}

std::string tray_icon_name(std::string_view tray_id, bool template_image) {
  std::string name = "orvalquin-";
  for (const char c : tray_id) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name.push_back(plain ? c : '-');
  }
  if (template_image) name += "-symbolic";
  return name;
}

fs::path tray_icon_dir() { return paths::runtime_dir().value_or(paths::cache_home()) / "orvalquin" / "tray"; }

Result<std::unique_ptr<IndicatorTray>> IndicatorTray::create(platform::TraySpec spec, platform::TrayIconHandler on_icon,
                                                             platform::TrayMenuHandler on_menu) {
  if (!g_main_context_is_owner(g_main_context_default())) return fail("the tray is created off the main thread");
  if (gdk_display_get_default() == nullptr) return fail("no display for the tray");
  OQ_TRY(check_tray_spec(spec));
  OQ_TRY(check_png(spec.png));
  if (!spec.png_for_dark_panel.empty()) OQ_TRY_CTX(check_png(spec.png_for_dark_panel), "the image for dark panels");
  const bool dark_panel = !spec.png_for_dark_panel.empty() && panel_is_dark(read_panel_look());
  const std::vector<std::uint8_t>& png = dark_panel ? spec.png_for_dark_panel : spec.png;

  std::unique_ptr<IndicatorTray> tray(new IndicatorTray());
  tray->icon_dir_ = tray_icon_dir();
  tray->icon_name_ = tray_icon_name(spec.id, spec.template_image);
  tray->on_icon_ = std::move(on_icon);
  // The folder above ours is made private too: it may be the first of ours there.
  OQ_TRY_CTX(paths::ensure_private_dir(tray->icon_dir_.parent_path()), "tray icon folder");
  OQ_TRY_CTX(paths::ensure_private_dir(tray->icon_dir_), "tray icon folder");
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  OQ_TRY_CTX(file_io::write_file_atomic(tray->icon_dir_ / (tray->icon_name_ + ".png"), bytes), "tray image");

  BuiltMenu menu = build_menu(spec.menu, std::move(on_menu));
  tray->menu_ = menu.menu;  // released by the destructor from here on

  tray->indicator_ = new_tray_indicator(spec.id.c_str(), tray->icon_name_.c_str(), tray->icon_dir_.c_str());
  if (tray->indicator_ == nullptr) return failf("the tray indicator \"{}\" cannot be created", spec.id);
  // The item has no tooltip of its own: the title is what hosts show on hover,
  // and the description is what they read out.
  app_indicator_set_icon_full(tray->indicator_, tray->icon_name_.c_str(), spec.tooltip.c_str());
  app_indicator_set_title(tray->indicator_, spec.tooltip.c_str());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_secondary_activate_target(tray->indicator_, menu.primary);
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);

  log::info(kTrayTarget, "tray: \"{}\" shown with {} menu entries, icon {} ({}) in {}", spec.id, spec.menu.size(),
            tray->icon_name_, dark_panel ? "light, for a dark panel" : "dark, for a light panel",
            tray->icon_dir_.string());
  return tray;
}

IndicatorTray::~IndicatorTray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

}  // namespace orvalquin::linux_desktop
