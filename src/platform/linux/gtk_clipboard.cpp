#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "platform/linux/x11_display.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {

namespace {

Status usable_here() {
  if (!g_main_context_is_owner(g_main_context_default())) {
    return fail("the clipboard is used off the main thread");
  }
  if (gdk_display_get_default() == nullptr) return fail("no display for the clipboard");
  return ok();
}

// What a text request answers. The callback may come after the reader gave up,
// so both hold a reference.
struct ReadState {
  bool done = false;
  bool has_text = false;
  std::string text;
};

void on_text(::GtkClipboard* /*clipboard*/, const gchar* text, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<ReadState>*>(data);
  auto& state = **holder;
  state.done = true;
  if (text != nullptr) {
    state.has_text = true;
    state.text = text;
  }
  delete holder;
}

gboolean on_timeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Hands the text to whoever asks for the selection, for as long as we own it.
void serve_text(::GtkClipboard* /*clipboard*/, GtkSelectionData* selection, guint /*info*/, gpointer data) {
  gtk_selection_data_set_text(selection, static_cast<const gchar*>(data), -1);
}

void free_text(::GtkClipboard* /*clipboard*/, gpointer data) { g_free(data); }

}  // namespace

Status GtkClipboard::open() { return usable_here(); }

Result<std::string> GtkClipboard::read_text() {
  OQ_TRY(usable_here());
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  auto state = std::make_shared<ReadState>();
  gtk_clipboard_request_text(clipboard, on_text, new std::shared_ptr<ReadState>(state));
  // Another owner answers through the event loop: run it (nested) until the
  // answer comes or the time is up.
  bool timed_out = false;
  const guint timer = g_timeout_add(static_cast<guint>(timings_.read_timeout.count()), on_timeout, &timed_out);
  while (!state->done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  if (!state->done) return failf("the clipboard owner did not answer within {} ms", timings_.read_timeout.count());
  if (!state->has_text) return fail("the clipboard holds no text");
  return std::move(state->text);
}

Status GtkClipboard::write_text(std::string_view text) {
  OQ_TRY(usable_here());
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gchar* copy = g_strndup(text.data(), text.size());
  const gboolean owned =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), serve_text, free_text, copy);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!owned) {
    g_free(copy);  // GTK drops the callbacks of a failed claim
    return fail("the clipboard could not be claimed");
  }
  return ok();
}

}  // namespace orvalquin::linux_desktop
