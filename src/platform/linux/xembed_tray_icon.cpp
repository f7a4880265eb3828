#include "platform/linux/xembed_tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>

// GtkStatusIcon is deprecated, and it is still GTK 3's only XEmbed tray icon.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace orvalquin::linux_desktop {

namespace {

struct TrayIndicator {
  AppIndicator parent_instance;
};

struct TrayIndicatorClass {
  AppIndicatorClass parent_class;
};

// The window GTK looks icons up in must know the indicator's icon folder.
void add_icon_folder(const char* folder) {
  if (folder == nullptr) return;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool known = false;
  for (gint i = 0; i < count && !known; ++i) known = std::strcmp(paths[i], folder) == 0;
  g_strfreev(paths);
  if (!known) gtk_icon_theme_append_search_path(theme, folder);
}

void show_state(AppIndicator* indicator, GtkStatusIcon* icon) {
  const bool attention = app_indicator_get_status(indicator) == APP_INDICATOR_STATUS_ATTENTION;
  const char* name = attention ? app_indicator_get_attention_icon(indicator) : app_indicator_get_icon(indicator);
  if (name != nullptr) gtk_status_icon_set_from_icon_name(icon, name);
  gtk_status_icon_set_visible(icon, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void on_indicator_changed(AppIndicator* indicator, gpointer icon) { show_state(indicator, GTK_STATUS_ICON(icon)); }

void on_indicator_status(AppIndicator* indicator, const gchar* /*status*/, gpointer icon) {
  show_state(indicator, GTK_STATUS_ICON(icon));
}

void popup_menu(AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (menu != nullptr) gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_activate(GtkStatusIcon* /*icon*/, gpointer indicator) { popup_menu(APP_INDICATOR(indicator)); }

void on_popup_menu(GtkStatusIcon* /*icon*/, guint /*button*/, guint /*time*/, gpointer indicator) {
  popup_menu(APP_INDICATOR(indicator));
}

gboolean on_button_release(GtkStatusIcon* /*icon*/, GdkEventButton* event, gpointer indicator) {
  if (event->button != 2) return FALSE;
  GtkWidget* target = app_indicator_get_secondary_activate_target(APP_INDICATOR(indicator));
  if (target == nullptr || gtk_widget_get_visible(target) == FALSE || gtk_widget_get_sensitive(target) == FALSE)
    return FALSE;
  gtk_widget_activate(target);
  return TRUE;
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  // Never named (gtk_status_icon_set_name): see the header.
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (const char* title = app_indicator_get_title(indicator); title != nullptr) {
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_tooltip_text(icon, title);
  }
  add_icon_folder(app_indicator_get_icon_theme_path(indicator));
  show_state(indicator, icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_indicator_changed), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON, G_CALLBACK(on_indicator_changed), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_indicator_status), icon);
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), indicator);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_release), indicator);
  return icon;
}

void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

void init_tray_indicator_class(gpointer klass, gpointer /*data*/) {
  AppIndicatorClass* indicator = APP_INDICATOR_CLASS(klass);
  indicator->fallback = make_status_icon;
  indicator->unfallback = drop_status_icon;
}

// An AppIndicator that differs only in how it falls back.
GType tray_indicator_type() {
  static const GType type = g_type_register_static_simple(APP_INDICATOR_TYPE, "OrvalquinTrayIndicator",
                                                          sizeof(TrayIndicatorClass), init_tray_indicator_class,
                                                          sizeof(TrayIndicator), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

AppIndicator* new_tray_indicator(const char* id, const char* icon_name, const char* icon_theme_path) {
  // The category property takes the enum's nick, as app_indicator_new_with_path passes it.
  auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  AppIndicator* indicator =
      APP_INDICATOR(g_object_new(tray_indicator_type(), "id", id, "category", category->value_nick, "icon-name",
                                 icon_name, "icon-theme-path", icon_theme_path, nullptr));
  g_type_class_unref(categories);
  return indicator;
}

}  // namespace orvalquin::linux_desktop

G_GNUC_END_IGNORE_DEPRECATIONS
