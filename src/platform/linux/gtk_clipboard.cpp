#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

// A time limit for answers that come through the event loop: `wait` runs the loop
// (nested) until `done` or the limit, whichever is first.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : timer_(g_timeout_add(static_cast<guint>(limit.count()), on_timeout, &passed_)) {}
  ~Deadline() {
    if (!passed_) g_source_remove(timer_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // False when the limit passed first.
  template <typename State>
  bool wait(const State& state) {
    while (!state.done && !passed_) g_main_context_iteration(nullptr, TRUE);
    return state.done;
  }

 private:
  bool passed_ = false;
  guint timer_;
};

struct TargetsState {
  bool done = false;
  std::vector<std::string> names;
};

void on_targets(::GtkClipboard* /*clipboard*/, GdkAtom* atoms, gint count, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<TargetsState>*>(data);
  auto& state = **holder;
  state.done = true;
  for (gint i = 0; atoms != nullptr && i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    state.names.emplace_back(name);
    g_free(name);
  }
  delete holder;
}

struct ContentsState {
  bool done = false;
  bool has_data = false;
  platform::ClipboardFormat format;
};

void on_contents(::GtkClipboard* /*clipboard*/, GtkSelectionData* selection, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<ContentsState>*>(data);
  auto& state = **holder;
  state.done = true;
  const gint length = selection != nullptr ? gtk_selection_data_get_length(selection) : -1;
  if (length >= 0) {
    state.has_data = true;
    gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(selection));
    state.format.type = type;
    g_free(type);
    state.format.unit_bits = gtk_selection_data_get_format(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    if (bytes != nullptr) state.format.data.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  delete holder;
}

// Targets that describe or act on the selection rather than hold its content.
bool is_meta_target(std::string_view name) {
  constexpr std::string_view kMeta[] = {"TARGETS", "MULTIPLE",        "TIMESTAMP",        "SAVE_TARGETS",
                                        "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION", "_GTK_TEXT_BUFFER_CONTENTS"};
  return std::ranges::find(kMeta, name) != std::end(kMeta);
}

// Hands each kept form to whoever asks for it, for as long as we own the selection.
void serve_content(::GtkClipboard* /*clipboard*/, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& content = *static_cast<const platform::ClipboardContent*>(data);
  if (info >= content.formats.size()) return;
  const platform::ClipboardFormat& format = content.formats[info];
  gtk_selection_data_set(selection, gdk_atom_intern(format.type.c_str(), FALSE), format.unit_bits,
                         reinterpret_cast<const guchar*>(format.data.data()), static_cast<gint>(format.data.size()));
}

void free_content(::GtkClipboard* /*clipboard*/, gpointer data) {
  delete static_cast<platform::ClipboardContent*>(data);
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
  // Another owner answers through the event loop: run it (nested) until the
  // answer comes or the time is up.
  Deadline deadline(timings_.read_timeout);
  gtk_clipboard_request_text(clipboard, on_text, new std::shared_ptr<ReadState>(state));
  if (!deadline.wait(*state))
    return failf("the clipboard owner did not answer within {} ms", timings_.read_timeout.count());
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

Result<platform::ClipboardContent> GtkClipboard::read_all(std::size_t max_bytes) {
  OQ_TRY(usable_here());
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  Deadline deadline(timings_.read_timeout);
  auto targets = std::make_shared<TargetsState>();
  gtk_clipboard_request_targets(clipboard, on_targets, new std::shared_ptr<TargetsState>(targets));
  if (!deadline.wait(*targets))
    return failf("the clipboard owner did not list its targets within {} ms", timings_.read_timeout.count());

  platform::ClipboardContent content;
  bool out_of_time = false;
  for (const std::string& name : targets->names) {
    if (is_meta_target(name)) continue;
    if (out_of_time) {
      content.dropped.push_back(name + ": the owner did not answer in time");
      continue;
    }
    auto answer = std::make_shared<ContentsState>();
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(name.c_str(), FALSE), on_contents,
                                   new std::shared_ptr<ContentsState>(answer));
    if (!deadline.wait(*answer)) {
      out_of_time = true;
      content.dropped.push_back(name + ": the owner did not answer in time");
    } else if (!answer->has_data) {
      content.dropped.push_back(name + ": the owner did not hand it over");
    } else if (content.byte_count() + answer->format.data.size() > max_bytes) {
      content.dropped.push_back(
          fmt::format("{}: {} bytes, more than the {} bytes kept", name, answer->format.data.size(), max_bytes));
    } else {
      answer->format.target = name;
      content.formats.push_back(std::move(answer->format));
    }
  }
  return content;
}

Status GtkClipboard::write_all(const platform::ClipboardContent& content) {
  OQ_TRY(usable_here());
  ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (content.empty()) {
    gtk_clipboard_clear(clipboard);
    return ok();
  }
  // The served bytes live until the selection is lost (GTK copies the target names).
  auto* copy = new platform::ClipboardContent{content.formats, {}};
  std::vector<GtkTargetEntry> targets;
  targets.reserve(copy->formats.size());
  for (std::size_t i = 0; i < copy->formats.size(); ++i) {
    targets.push_back({const_cast<gchar*>(copy->formats[i].target.c_str()), 0, static_cast<guint>(i)});
  }
  if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), serve_content,
                                   free_content, copy)) {
    delete copy;  // GTK drops the callbacks of a failed claim
    return fail("the clipboard could not be claimed");
  }
  return ok();
}

}  // namespace orvalquin::linux_desktop
