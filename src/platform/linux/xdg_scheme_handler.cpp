/*
 * Makes this program the user's default for links of one scheme. It first writes an application
 * entry that declares the scheme's MIME type, then points that type at the entry in the user's
 * mimeapps.list. The first file is built afresh each time, while the second belongs to the user
 * and is loaded, changed in one key and written back. Both go through write_if_changed, so a file
 * that already matches is not rewritten.
 */
#include "platform/linux/xdg_scheme_handler.hpp"

#include <glib.h>

#include <memory>
#include <string>

#include "platform/linux/xdg_autostart.hpp"
#include "support/file_io.hpp"
#include "support/paths.hpp"

namespace orvalquin::linux_desktop {

namespace fs = std::filesystem;

namespace {

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string key_file_text(GKeyFile* file) {
  gsize length = 0;
  std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_to_data(file, &length, nullptr), g_free);
  return std::string(text.get(), length);
}

// Writes `text` to `path` unless it already holds exactly that.
Status write_if_changed(const fs::path& path, const std::string& text, mode_t mode) {
  // A file that is missing or cannot be read counts as different and goes on to the write. The
  // mode is passed on only when writing, so a matching file keeps the permissions it has.
  if (auto current = file_io::read_file(path); current && *current == text) return ok();
  OQ_TRY(paths::ensure_dir(path.parent_path()));
  return file_io::write_file_atomic(path, text, mode);
}

}  // namespace

Status xdg_scheme::register_handler(const fs::path& program, std::string_view scheme, const fs::path& applications_dir,
                                    const fs::path& mimeapps_list) {
  const std::string mime_type = "x-scheme-handler/" + std::string(scheme);
  KeyFile entry(g_key_file_new());
  constexpr const char* kEntry = "Desktop Entry";
  g_key_file_set_string(entry.get(), kEntry, "Type", "Application");
  g_key_file_set_string(entry.get(), kEntry, "Name", "Orvalquin");
  g_key_file_set_string(entry.get(), kEntry, "Comment", "Push-to-talk voice dictation");
  // The field code is added after quoting: quote_exec_arg would double its percent sign, and the
  // program would be given a literal %u instead of the link.
  const std::string exec = xdg_autostart::quote_exec_arg(program.string()) + " %u";
  g_key_file_set_string(entry.get(), kEntry, "Exec", exec.c_str());
  g_key_file_set_boolean(entry.get(), kEntry, "Terminal", FALSE);
  g_key_file_set_string(entry.get(), kEntry, "Categories", "Utility;Accessibility;");
  g_key_file_set_string(entry.get(), kEntry, "MimeType", (mime_type + ";").c_str());
  // Written before the defaults, which refer to this entry by its file name.
  OQ_TRY_CTX(write_if_changed(applications_dir / std::string(kApplicationEntryName), key_file_text(entry.get()), 0644),
             "write the application entry");

  // The user's defaults: only our type's line changes.
  KeyFile defaults(g_key_file_new());
  GError* error = nullptr;
  // Without the two flags, GLib would drop the user's comments and translated keys on loading, and
  // the write below would then lose them.
  if (!g_key_file_load_from_file(defaults.get(), mimeapps_list.c_str(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                 &error)) {
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string message = error->message;
    g_error_free(error);
    // A missing list is fine and starts empty. Any other failure has to stop here, because going
    // on would replace the user's existing defaults with a file that holds only our line.
    if (!missing) return failf("cannot read {}: {}", mimeapps_list.string(), message);
  }
  g_key_file_set_string(defaults.get(), "Default Applications", mime_type.c_str(),
                        std::string(kApplicationEntryName).c_str());
  // A list kept elsewhere and linked here (a dotfiles folder) is written where it lives.
  std::error_code ec;
  fs::path target = mimeapps_list;
  // symlink_status looks at the link itself, not at what it points to. A missing list is no
  // symlink and keeps its own path, while a link whose target does not exist makes canonical fail
  // and is reported.
  if (fs::symlink_status(mimeapps_list, ec).type() == fs::file_type::symlink) {
    target = fs::canonical(mimeapps_list, ec);
    if (ec) return failf("cannot follow {}: {}", mimeapps_list.string(), ec.message());
  }
  OQ_TRY_CTX(write_if_changed(target, key_file_text(defaults.get()), 0644), "set the default link handler");
  return ok();
}

Status XdgSchemeHandler::register_handler(std::string_view scheme) {
  OQ_TRY_ASSIGN(const auto program, paths_.current_exe());
  return xdg_scheme::register_handler(program, scheme, paths::data_home() / "applications",
                                      paths::config_home() / "mimeapps.list");
}

}  // namespace orvalquin::linux_desktop
