// A small GTK application for desktop tests to type, paste and read into: one
// window with a text entry, a multi-line text view and a password entry.
//
//   gtk_target --control <socket> [--class <WM_CLASS class>] [--title <title>] [--dock <height>]
//
// The test drives it over a Unix socket, one JSON object per line each way:
//   {"cmd":"state"}                                  → active, focus, entry, textview, password_length, selection
//   {"cmd":"focus","widget":"entry"}                 → presents the window and focuses the widget
//   {"cmd":"set","widget":"textview","text":"…"}
//   {"cmd":"select","widget":"entry","start":0,"end":5}
//   {"cmd":"copy","text":"…"}                        → the application owns the clipboard with that text
//   {"cmd":"clipboard"}                              → {"text": …} (null when it holds no text)
//   {"cmd":"copy_forms","forms":{"image/png":"89504e…"}} → owns the clipboard offering each target
//                                                       with those bytes (hexadecimal)
//   {"cmd":"clipboard_form","target":"image/png"}   → {"hex": …} (null when the owner has no such form)
//   {"cmd":"keys"} / {"cmd":"clear_keys"}            → the key presses the window saw ("ctrl+shift+v")
//   {"cmd":"xtest","keycode":108,"down":true}        → a key event through XTest, as a keyboard would send it
//   {"cmd":"keycode_of","keysym":"Alt_R"}            → the key code the current layout gives the symbol
//   {"cmd":"pointer","x":100,"y":200}                → moves the pointer there (desktop pixels)
//   {"cmd":"quit"}
// Every answer carries "ok"; a failed command answers {"ok":false,"error":…}.
// With --dock, a second window is a dock of that height along the bottom edge,
// reserving its strip (_NET_WM_STRUT_PARTIAL).

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/extensions/XTest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Serves one test client over a Unix socket from inside the GTK main loop, so socket callbacks,
// widget changes and clipboard replies take turns on one thread and need no locks. Bytes from the
// client gather in pending until a line is complete, handle acts on that line, and send_line
// writes the JSON answer to client_fd. Key presses are appended to keys by the window's own signal
// handler and stay there until the client clears them. The widgets are created in main before the
// loop starts, so a command never finds them null. A descriptor of -1 means that there is none.
struct App {
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* textview = nullptr;
  GtkWidget* password = nullptr;
  int listen_fd = -1;
  int client_fd = -1;
  std::string pending;
  std::vector<std::string> keys;
};

App app;

// The dump has no indentation and escapes line breaks inside strings, so a reply is one line
// however many lines its text has. With no client connected the reply is dropped, which can happen
// when a clipboard answer comes in after the client has left.
void send_line(const Json& reply) {
  if (app.client_fd < 0) return;
  const std::string line = reply.dump() + "\n";
  std::size_t sent = 0;
  // A stream socket may accept only part of the buffer, so the rest is sent from where the last
  // write stopped.
  while (sent < line.size()) {
    const ssize_t n = write(app.client_fd, line.data() + sent, line.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Null stands for a missing or unknown name; handle relies on that to send such requests to its
// final error answer.
GtkWidget* widget_named(const std::string& name) {
  if (name == "entry") return app.entry;
  if (name == "textview") return app.textview;
  if (name == "password") return app.password;
  return nullptr;
}

// GTK returns a newly allocated copy, which is freed here once the string has taken its contents.
std::string textview_text() {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.textview));
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out(text);
  g_free(text);
  return out;
}

// This is the focus inside the window, which GTK remembers even while another application is in
// front. That is why state reports "active" separately.
std::string focus_name() {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(app.window));
  if (focus == app.entry) return "entry";
  if (focus == app.textview) return "textview";
  if (focus == app.password) return "password";
  return "";
}

// The selection is that of the entry, whichever widget has the focus, counted in characters; two
// equal numbers mean that nothing is selected. Of the password field only the length is given.
Json state() {
  int start = 0;
  int end = 0;
  gtk_editable_get_selection_bounds(GTK_EDITABLE(app.entry), &start, &end);
  return {{"ok", true},
          {"active", static_cast<bool>(gtk_window_is_active(GTK_WINDOW(app.window)))},
          {"focus", focus_name()},
          {"entry", gtk_entry_get_text(GTK_ENTRY(app.entry))},
          {"textview", textview_text()},
          {"password_length", gtk_entry_get_text_length(GTK_ENTRY(app.password))},
          {"selection", {start, end}}};
}

// GTK passes null when the clipboard offers no text, and the client gets a JSON null, which it can
// tell apart from an empty string.
void on_clipboard_text(GtkClipboard* /*clipboard*/, const gchar* text, gpointer /*data*/) {
  send_line({{"ok", true}, {"text", text != nullptr ? Json(text) : Json(nullptr)}});
}

// Each byte gives its high four bits first, then the low four: 0x89 becomes "8" and then "9".
std::string to_hex(const guchar* bytes, gint length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (gint i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

// Reads two digits at a time, so "8950" gives the bytes 0x89 and 0x50. The condition i + 1 < size
// means a single digit left at the end is ignored.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The forms the clipboard is owned with by "copy_forms": target name and bytes.
std::vector<std::pair<std::string, std::string>> owned_forms;

// GTK calls this when some application asks for a form, not when the clipboard is taken, so
// owned_forms has to stay unchanged for as long as the clipboard is owned. The info number is the
// form's index in that list, as set by "copy_forms". Returning without setting data refuses the
// request. The 8 says that the data is a row of bytes.
void serve_form(GtkClipboard* /*clipboard*/, GtkSelectionData* selection, guint info, gpointer /*data*/) {
  if (info >= owned_forms.size()) return;
  const auto& [target, bytes] = owned_forms[info];
  gtk_selection_data_set(selection, gdk_atom_intern(target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

// There is nothing to free: no user data is handed over with the clipboard, and "copy_forms"
// empties the list itself.
void forget_forms(GtkClipboard* /*clipboard*/, gpointer /*data*/) {}

// A negative length means that the owner did not supply the form and is answered with null; a form
// of zero bytes is answered with "".
void on_clipboard_form(GtkClipboard* /*clipboard*/, GtkSelectionData* selection, gpointer /*data*/) {
  const gint length = selection != nullptr ? gtk_selection_data_get_length(selection) : -1;
  if (length < 0) {
    send_line({{"ok", true}, {"hex", nullptr}});
    return;
  }
  send_line({{"ok", true}, {"hex", to_hex(gtk_selection_data_get_data(selection), length)}});
}

// Answers at once, except for "clipboard" and "clipboard_form", which answer when the owner did.
void handle(const std::string& line) {
  // With exceptions switched off, a malformed line gives a discarded value, which is answered as
  // an error, and the program keeps running.
  Json request = Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    send_line({{"ok", false}, {"error", "not a JSON object"}});
    return;
  }
  const std::string cmd = request.value("cmd", "");
  GtkWidget* widget = widget_named(request.value("widget", ""));
  if (cmd == "state") {
    send_line(state());
  } else if (cmd == "focus" && widget != nullptr) {
    // Presenting is a request to the window manager, so the window may become active only after
    // this command has been answered.
    gtk_window_present(GTK_WINDOW(app.window));
    gtk_widget_grab_focus(widget);
    send_line({{"ok", true}});
  } else if (cmd == "set" && widget != nullptr) {
    const std::string text = request.value("text", "");
    if (widget == app.textview) {
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.textview)), text.c_str(), -1);
    } else {
      gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
    }
    send_line({{"ok", true}});
  } else if (cmd == "select" && widget != nullptr) {
    const int start = request.value("start", 0);
    const int end = request.value("end", 0);
    if (widget == app.textview) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.textview));
      GtkTextIter a;
      GtkTextIter b;
      // Offsets count characters, not bytes, so "é" counts as one.
      gtk_text_buffer_get_iter_at_offset(buffer, &a, start);
      gtk_text_buffer_get_iter_at_offset(buffer, &b, end);
      gtk_text_buffer_select_range(buffer, &a, &b);
    } else {
      gtk_editable_select_region(GTK_EDITABLE(widget), start, end);
    }
    send_line({{"ok", true}});
  } else if (cmd == "copy") {
    const std::string text = request.value("text", "");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    send_line({{"ok", true}});
  } else if (cmd == "copy_forms") {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Ownership is given up before the list is emptied, so serve_form is not asked for a form of
    // the old offer while the new list is being built.
    gtk_clipboard_clear(clipboard);
    owned_forms.clear();
    const Json forms = request.value("forms", Json::object());
    for (const auto& [target, hex] : forms.items()) {
      owned_forms.emplace_back(target, from_hex(hex.get<std::string>()));
    }
    std::vector<GtkTargetEntry> targets;
    // A loop of its own, because the entries point into the strings of owned_forms: adding another
    // form could move those strings and leave earlier pointers dangling.
    for (std::size_t i = 0; i < owned_forms.size(); ++i) {
      targets.push_back({const_cast<gchar*>(owned_forms[i].first.c_str()), 0, static_cast<guint>(i)});
    }
    gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), serve_form, forget_forms,
                                nullptr);
    send_line({{"ok", true}});
  } else if (cmd == "clipboard_form") {
    const std::string target = request.value("target", "");
    // No answer is sent here; on_clipboard_form sends it from the main loop once the owner has
    // replied.
    gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(target.c_str(), FALSE),
                                   on_clipboard_form, nullptr);
  } else if (cmd == "clipboard") {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, nullptr);
  } else if (cmd == "keys") {
    send_line({{"ok", true}, {"keys", app.keys}});
  } else if (cmd == "clear_keys") {
    app.keys.clear();
    send_line({{"ok", true}});
  } else if (cmd == "xtest") {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeKeyEvent(dpy, request.value("keycode", 0U), request.value("down", false) ? True : False, CurrentTime);
    // Waits until the X server has processed the event. The resulting key press still has to come
    // back through the main loop, so a widget may change only after this answer.
    XSync(dpy, False);
    send_line({{"ok", true}});
  } else if (cmd == "pointer") {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // With the root window as destination the coordinates are absolute, not relative to the
    // current position.
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, request.value("x", 0), request.value("y", 0));
    XSync(dpy, False);
    send_line({{"ok", true}});
  } else if (cmd == "keycode_of") {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const std::string name = request.value("keysym", "");
    const KeySym sym = XStringToKeysym(name.c_str());
    // Both an unknown symbol name and a symbol that no key carries give 0, which is not a valid X
    // key code.
    send_line({{"ok", true}, {"keycode", sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym)}});
  } else if (cmd == "quit") {
    // The answer goes out first, since main ends the program once the loop has stopped.
    send_line({{"ok", true}});
    gtk_main_quit();
  } else {
    send_line({{"ok", false}, {"error", "unknown command or widget: " + line}});
  }
}

// A read need not match a line. If "a\nb\nc" arrives, a and b are handled in turn and c waits in
// pending for its line break. End of stream or a read error closes the descriptor, drops any
// unfinished line and removes this source from the loop.
gboolean on_client_readable(gint fd, GIOCondition /*condition*/, gpointer /*data*/) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n <= 0) {
    close(fd);
    app.client_fd = -1;
    app.pending.clear();
    return G_SOURCE_REMOVE;
  }
  app.pending.append(buffer, static_cast<std::size_t>(n));
  std::size_t newline = 0;
  while ((newline = app.pending.find('\n')) != std::string::npos) {
    const std::string line = app.pending.substr(0, newline);
    // The line is taken out before it is handled, so the next search starts at the following
    // command.
    app.pending.erase(0, newline + 1);
    handle(line);
  }
  return G_SOURCE_CONTINUE;
}

// The newest connection becomes the one that receives replies.
gboolean on_connection(gint fd, GIOCondition /*condition*/, gpointer /*data*/) {
  const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  if (app.client_fd >= 0) close(app.client_fd);
  app.client_fd = client;
  // Half a line from the previous client must not be joined to the first command of the new one.
  app.pending.clear();
  g_unix_fd_add(client, G_IO_IN, on_client_readable, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean on_key_press(GtkWidget* /*widget*/, GdkEventKey* event, gpointer /*data*/) {
  std::string key;
  if ((event->state & GDK_CONTROL_MASK) != 0) key += "ctrl+";
  if ((event->state & GDK_SHIFT_MASK) != 0) key += "shift+";
  if ((event->state & GDK_MOD1_MASK) != 0) key += "alt+";
  // Shift is already named in the prefix, so the symbol is lowered: Ctrl+Shift+V arrives as "V"
  // and is recorded as "ctrl+shift+v". The state holds the modifiers from before this press, so
  // pressing Shift alone gives "shift_l" without a prefix.
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
  key += name != nullptr ? name : "?";
  app.keys.push_back(key);
  return FALSE;  // the focused widget still gets the key
}

void make_dock(int height) {
  Screen* screen = DefaultScreenOfDisplay(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
  const int width = WidthOfScreen(screen);
  const int screen_height = HeightOfScreen(screen);
  GtkWidget* dock = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(dock), GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_set_default_size(GTK_WINDOW(dock), width, height);
  gtk_window_move(GTK_WINDOW(dock), 0, screen_height - height);
  // Realizing creates the X window without showing it, so the strut is already in place when the
  // window manager first sees the dock.
  gtk_widget_realize(dock);
  // The fourth number is the depth reserved at the bottom, the last two the first and last column
  // it covers. On a screen 1280 wide, a dock of 40 gives 40, 0 and 1279. The array is of long
  // because X properties of format 32 are passed as longs, even where a long has 64 bits.
  const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
  gdk_property_change(gtk_widget_get_window(dock), gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                      gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(strut), 12);
  gtk_widget_show_all(dock);
}

// Returns the listening descriptor, or -1 on failure. The path must be shorter than sun_path,
// because its closing zero byte is copied too.
int listen_on(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an earlier run would make bind fail with "address in use".
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string control;
  std::string klass = "OrvalquinTarget";
  std::string title = "Orvalquin Target";
  int dock = 0;
  // Arguments are read as pairs of flag and value. An unknown flag is skipped together with its
  // value, a last flag without a value is ignored, and a repeated flag takes its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--control") control = argv[i + 1];
    if (flag == "--class") klass = argv[i + 1];
    if (flag == "--title") title = argv[i + 1];
    if (flag == "--dock") dock = std::atoi(argv[i + 1]);
  }
  if (control.empty()) {
    g_printerr("usage: gtk_target --control <socket> [--class C] [--title T] [--dock H]\n");
    return 2;
  }
  g_set_prgname("gtk_target");
  // GTK windows take their WM_CLASS from this and the program name, so both are set before any
  // window is created.
  gdk_set_program_class(klass.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("gtk_target: cannot open the display\n");
    return 1;
  }
  // Clients can connect from here on, but they wait in the socket's queue until the main loop
  // accepts them, by which time the window is built.
  app.listen_fd = listen_on(control);
  if (app.listen_fd < 0) {
    g_printerr("gtk_target: cannot listen on %s\n", control.c_str());
    return 1;
  }

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(app.window), 480, 320);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(app.window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  app.entry = gtk_entry_new();
  app.textview = gtk_text_view_new();
  app.password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(app.password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(app.password), GTK_INPUT_PURPOSE_PASSWORD);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), app.textview);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_box_pack_start(GTK_BOX(box), app.entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), app.password, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(app.window), box);
  gtk_widget_show_all(app.window);
  gtk_widget_grab_focus(app.entry);
  // Without --dock, or with a value that atoi reads as zero or less, no dock is made.
  if (dock > 0) make_dock(dock);

  g_unix_fd_add(app.listen_fd, G_IO_IN, on_connection, nullptr);
  gtk_main();
  close(app.listen_fd);
  unlink(control.c_str());
  return 0;
}
