/*
 * Reads and writes the autostart entry as a GLib key file. enable quotes the program and its
 * arguments into one Exec line and replaces the whole file; program takes that line apart again in
 * the reverse order, so quote_exec_arg and program have to change together. XdgLoginItem passes
 * its calls on to these functions with the default entry path. Nothing is cached: each query looks
 * at the file again.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <glib.h>

#include <memory>
#include <system_error>

#include "support/file_io.hpp"
#include "support/paths.hpp"

namespace orvalquin::linux_desktop::xdg_autostart {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Takes over the error and frees it after copying the text, so the caller must not use the pointer
// again. A null error gives a general message.
std::string take_message(GError* error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

Result<KeyFile> load(const fs::path& entry) {
  KeyFile file(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, &error)) {
    return failf("cannot read the autostart entry {}: {}", entry.string(), take_message(error));
  }
  return file;
}

// GLib reports an absent key and a value that is not a boolean both as errors, and both give
// `missing`. An entry that has neither key therefore counts as enabled.
bool flag(GKeyFile* file, const char* key, bool missing) {
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return missing;
  }
  return value != FALSE;
}

bool is_plain(std::string_view arg) {
  // An empty argument has to be quoted: written plain, it would disappear between the spaces of
  // the Exec line.
  if (arg.empty()) return false;
  for (const char c : arg) {
    const bool safe = g_ascii_isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '+' || c == ',' ||
                      c == ':' || c == '=' || c == '@';
    if (!safe) return false;
  }
  return true;
}

}  // namespace

fs::path entry_path() { return paths::config_home() / "autostart" / std::string(kEntryName); }

// Two passes: quoting first, then percent signs over the result. The argument a $b 5% has
// characters that are not plain, so it becomes "a \$b 5%%" with the double quotes included.
std::string quote_exec_arg(std::string_view arg) {
  std::string out;
  if (is_plain(arg)) {
    out = arg;
  } else {
    out = "\"";
    for (const char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // Field codes: a literal percent sign is written twice.
  std::string escaped;
  for (const char c : out) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

Result<bool> enabled(const fs::path& entry) {
  std::error_code ec;
  if (!fs::exists(entry, ec)) {
    // A missing file leaves ec clear and means not enabled; a path that cannot be examined sets it
    // and is reported as an error instead.
    if (ec) return failf("cannot look for the autostart entry {}: {}", entry.string(), ec.message());
    return false;
  }
  OQ_TRY_ASSIGN(auto file, load(entry));
  return !flag(file.get(), "Hidden", false) && flag(file.get(), "X-GNOME-Autostart-enabled", true);
}

Status enable(const fs::path& program, const std::vector<std::string>& args, const fs::path& entry) {
  std::string exec = quote_exec_arg(program.string());
  for (const auto& arg : args) exec += " " + quote_exec_arg(arg);

  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", "Orvalquin");
  g_key_file_set_string(file.get(), kGroup, "Comment", "Push-to-talk voice dictation");
  // Set as a string value, so the key-file layer adds its own escaping of backslashes.
  g_key_file_set_string(file.get(), kGroup, "Exec", exec.c_str());
  g_key_file_set_boolean(file.get(), kGroup, "Terminal", FALSE);
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_to_data(file.get(), &length, nullptr), g_free);

  // The autostart folder may not exist yet, so it is made before the file is written into it.
  OQ_TRY(paths::ensure_dir(entry.parent_path()));
  OQ_TRY_CTX(file_io::write_file_atomic(entry, std::string_view(text.get(), length)), "write the autostart entry");
  return ok();
}

Status disable(const fs::path& entry) {
  std::error_code ec;
  fs::remove(entry, ec);
  // Removing a file that is not there sets no error, so disabling twice succeeds.
  if (ec) return failf("cannot remove the autostart entry {}: {}", entry.string(), ec.message());
  return ok();
}

Result<fs::path> program(const fs::path& entry) {
  OQ_TRY_ASSIGN(auto file, load(entry));
  GError* error = nullptr;
  // Undoes the key file's own escaping and leaves the Exec quoting for the parser below. A dollar
  // sign is stored as \\$, comes back here as \$ and ends up as $ in argv.
  std::unique_ptr<gchar, decltype(&g_free)> exec(g_key_file_get_string(file.get(), kGroup, "Exec", &error), g_free);
  if (!exec) return failf("the autostart entry has no Exec line: {}", take_message(error));
  gint argc = 0;
  gchar** argv = nullptr;
  // The desktop-entry quoting is the shell's double-quote subset.
  if (!g_shell_parse_argv(exec.get(), &argc, &argv, &error)) {
    return failf("the autostart entry's Exec line cannot be read: {}", take_message(error));
  }
  // A successful parse yields at least one word, so argv[0] exists. It is copied before the array
  // is freed.
  std::string first = argv[0];
  g_strfreev(argv);
  std::string unescaped;
  for (std::size_t i = 0; i < first.size(); ++i) {
    unescaped += first[i];
    // Skips the second sign of a doubled pair: 50%% gives 50%, and %%%% gives %%. A single percent
    // sign is kept as it is.
    if (first[i] == '%' && i + 1 < first.size() && first[i + 1] == '%') ++i;
  }
  return fs::path(unescaped);
}

}  // namespace orvalquin::linux_desktop::xdg_autostart

namespace orvalquin::linux_desktop {

Result<bool> XdgLoginItem::enabled() const { return xdg_autostart::enabled(); }

// The entry stores the path of the executable running now. If the program is moved, the entry
// keeps the old path until this is called again; program() shows which one it names.
Status XdgLoginItem::enable(const std::vector<std::string>& args) {
  OQ_TRY_ASSIGN(auto exe, paths_.current_exe());
  return xdg_autostart::enable(exe, args);
}

Status XdgLoginItem::disable() { return xdg_autostart::disable(); }

Result<std::filesystem::path> XdgLoginItem::program() const { return xdg_autostart::program(); }

}  // namespace orvalquin::linux_desktop
