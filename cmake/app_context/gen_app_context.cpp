// Build step: turns the application configuration (config/), the permission set of
// the windows and the built user interface into one C++ source, the generated
// application context the program is linked with.
//
//   gen_app_context --config <config dir> --dist <front-end build folder>
//                   --icon <32x32 PNG> --out <file.cpp> [--set NAME=VALUE]...
//
// "@NAME@" placeholders in the configuration are replaced by the --set values (the
// build-time settings). The output holds:
//   - the configuration, as minified JSON, read by the program at start-up;
//   - every file of the front-end build, brotli-compressed, keyed "/<path>";
//   - the SHA-256 hashes of the build's script files, and of any script inline in a
//     page, in the policy's source form;
//   - the shell operation keys the capabilities grant, with their windows;
//   - the 32 x 32 window icon as raw RGBA.
// Any inconsistency (an unknown permission or placeholder, a build without
// index.html, an icon of another size) fails the build with a message.

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

[[noreturn]] void die(const std::string& message) { throw std::runtime_error(message); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

json read_json(const fs::path& path) {
  try {
    return json::parse(read_file(path));
  } catch (const json::exception& e) {
    die(path.string() + ": " + e.what());
  }
}

// Replaces every "@NAME@" whose NAME was given; an unknown placeholder is an error.
std::string substitute(const std::string& text, const std::map<std::string, std::string>& values) {
  static const std::regex placeholder("@([A-Z0-9_]+)@");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    const auto& match = *it;
    const auto found = values.find(match[1].str());
    if (found == values.end()) die("the configuration uses @" + match[1].str() + "@, which the build does not set");
    out.append(last, match[0].first);
    out += found->second;
    last = match[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string mime_type(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".json", "application/json"},
      {".txt", "text/plain"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  };
  const auto found = types.find(path.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

// A C++ string literal holding `bytes`, every byte escaped, in lines of 32 bytes.
std::string byte_literal(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 4 + bytes.size() / 8 + 4);
  out += '"';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 32 == 0) out += "\"\n    \"";
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  out += '"';
  return out;
}

// A readable C++ string literal: printable ASCII as it is, anything else as a
// three-digit octal escape (which, unlike \x, cannot swallow the next character).
std::string string_literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    }
  }
  out += '"';
  return out;
}

// --- the permission set ------------------------------------------------------

struct Manifest {
  std::string prefix;
  std::set<std::string> commands;
  std::map<std::string, std::vector<std::string>> sets;
  std::set<std::string> scopes;
};

std::string kebab(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string service_of(const std::string& prefix) { return prefix.starts_with("core:") ? prefix.substr(5) : prefix; }

class Permissions {
 public:
  explicit Permissions(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".json") continue;
      const json doc = read_json(entry.path());
      Manifest m;
      m.prefix = doc.at("prefix").get<std::string>();
      for (const auto& c : doc.at("commands")) m.commands.insert(c.get<std::string>());
      for (const auto& [name, members] : doc.at("sets").items()) m.sets[name] = members.get<std::vector<std::string>>();
      if (doc.contains("scopes")) {
        for (const auto& s : doc.at("scopes")) m.scopes.insert(s.get<std::string>());
      }
      if (!manifests_.emplace(m.prefix, m).second) die("two permission manifests for " + m.prefix);
    }
  }

  // The command keys ("plugin:<service>|<command>") a permission opens.
  void resolve(const std::string& permission, std::set<std::string>& keys, int depth = 0) const {
    if (depth > 16) die("permission sets nest too deep at " + permission);
    const auto colon = permission.rfind(':');
    if (colon == std::string::npos) die("permission without a prefix: " + permission);
    const std::string prefix = permission.substr(0, colon);
    const std::string name = permission.substr(colon + 1);
    const auto found = manifests_.find(prefix);
    if (found == manifests_.end()) die("no service defines permissions with the prefix " + prefix);
    resolve_in(found->second, name, keys, depth);
  }

 private:
  void resolve_in(const Manifest& m, const std::string& name, std::set<std::string>& keys, int depth) const {
    if (const auto set = m.sets.find(name); set != m.sets.end()) {
      for (const auto& member : set->second) {
        if (member.find(':') != std::string::npos) {
          resolve(member, keys, depth + 1);
        } else {
          resolve_in(m, member, keys, depth + 1);
        }
      }
      return;
    }
    if (name.starts_with("allow-")) {
      const std::string command = name.substr(6);
      for (const auto& c : m.commands) {
        if (kebab(c) == command) {
          keys.insert("plugin:" + service_of(m.prefix) + "|" + c);
          return;
        }
      }
      die(m.prefix + " has no command for the permission " + name);
    }
    // A scope permission listed in a set becomes a key no operation bears: it
    // names folders, not an operation, so it opens nothing.
    if (m.scopes.contains(name)) {
      keys.insert("plugin:" + service_of(m.prefix) + "|" + name);
      return;
    }
    die(m.prefix + " defines no permission " + name);
  }

  std::map<std::string, Manifest> manifests_;
};

// --- the front-end build -------------------------------------------------------

struct Asset {
  std::string key;
  std::string mime;
  std::string bytes;
};

std::vector<Asset> read_dist(const fs::path& dist) {
  if (!fs::is_regular_file(dist / "index.html")) die("the front-end build " + dist.string() + " has no index.html");
  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), dist);
    if (relative.extension() == ".map") continue;  // source maps stay out of the program
    assets.push_back({"/" + relative.generic_string(), mime_type(relative), read_file(entry.path())});
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  return assets;
}

// Inline scripts of a page: a policy without 'unsafe-inline' would block them.
std::vector<std::string> inline_scripts(const std::string& html) {
  static const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  std::vector<std::string> found;
  for (std::sregex_iterator it(html.begin(), html.end(), script), end; it != end; ++it) {
    const std::string attributes = (*it)[1].str();
    if (attributes.find("src=") != std::string::npos) continue;
    if ((*it)[2].length() == 0) continue;
    found.push_back((*it)[2].str());
  }
  return found;
}

std::string icon_rgba(const fs::path& png) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!pixbuf) {
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    die("window icon " + png.string() + ": " + message);
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width != 32 || height != 32 || !gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(pixbuf);
    die("window icon " + png.string() + " must be a 32 x 32 RGBA image with 8 bits per sample");
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const auto* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string rgba;
  for (int y = 0; y < height; ++y) {
    rgba.append(reinterpret_cast<const char*>(pixels) + static_cast<std::ptrdiff_t>(y) * stride, 32 * 4);
  }
  g_object_unref(pixbuf);
  return rgba;
}

// --- output ----------------------------------------------------------------------

void write_output(const fs::path& out_path, const nlohmann::ordered_json& config, const std::vector<Asset>& assets,
                  const std::vector<std::string>& script_hashes,
                  const std::vector<std::pair<std::string, std::vector<std::string>>>& page_hashes,
                  const std::vector<std::pair<json, std::set<std::string>>>& grants, const std::string& icon) {
  std::ostringstream o;
  o << "// Generated by gen_app_context from config/ and the front-end build. Do not edit.\n"
    << "#include \"app/context_data.hpp\"\n\n"
    << "namespace orvalquin::app_context::generated {\n\n"
    << "namespace {\n\n"
    << "using namespace std::string_view_literals;\n\n";

  for (std::size_t i = 0; i < assets.size(); ++i) {
    o << "constexpr std::string_view kAsset" << i << " = " << byte_literal(brotli(assets[i].bytes)) << "sv;\n";
  }
  o << "\nconstexpr EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    o << "    {" << string_literal(assets[i].key) << "sv, " << string_literal(assets[i].mime) << "sv, "
      << assets[i].bytes.size() << "u, kAsset" << i << "},\n";
  }
  if (assets.empty()) o << "    {},\n";
  o << "};\n\n";

  o << "constexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) o << "    " << string_literal(h) << "sv,\n";
  if (script_hashes.empty()) o << "    \"\"sv,\n";
  o << "};\n\n";

  std::size_t page_hash_count = 0;
  o << "constexpr PageScriptHash kPageScriptHashes[] = {\n";
  for (const auto& [page, hashes] : page_hashes) {
    for (const auto& h : hashes) {
      o << "    {" << string_literal(page) << "sv, " << string_literal(h) << "sv},\n";
      ++page_hash_count;
    }
  }
  if (page_hash_count == 0) o << "    {},\n";
  o << "};\n\n";

  std::size_t grant_count = 0;
  o << "constexpr ShellGrant kGrants[] = {\n";
  for (std::size_t c = 0; c < grants.size(); ++c) {
    for (const auto& key : grants[c].second) {
      o << "    {" << string_literal(key) << "sv, " << c << "u},\n";
      ++grant_count;
    }
  }
  if (grant_count == 0) o << "    {},\n";
  o << "};\n\n";

  o << "constexpr std::string_view kCapabilities = "
    << string_literal(json([&] {
                        json list = json::array();
                        for (const auto& g : grants) list.push_back(g.first);
                        return list;
                      }())
                          .dump())
    << "sv;\n\n";
  o << "constexpr std::string_view kConfig = " << string_literal(config.dump()) << "sv;\n\n";
  o << "constexpr std::string_view kIcon = " << byte_literal(icon) << "sv;\n\n";
  o << "}  // namespace\n\n";

  o << "std::string_view config_json() { return kConfig; }\n"
    << "std::span<const EmbeddedAsset> assets() { return {kAssets, " << assets.size() << "u}; }\n"
    << "std::span<const std::string_view> script_hashes() { return {kScriptHashes, " << script_hashes.size()
    << "u}; }\n"
    << "std::span<const PageScriptHash> page_script_hashes() { return {kPageScriptHashes, " << page_hash_count
    << "u}; }\n"
    << "std::string_view capabilities_json() { return kCapabilities; }\n"
    << "std::span<const ShellGrant> shell_grants() { return {kGrants, " << grant_count << "u}; }\n"
    << "std::span<const std::uint8_t> window_icon_rgba() {\n"
    << "  return {reinterpret_cast<const std::uint8_t*>(kIcon.data()), kIcon.size()};\n"
    << "}\n\n"
    << "}  // namespace orvalquin::app_context::generated\n";

  // Written only when changed, so an unchanged configuration does not recompile.
  const std::string text = o.str();
  if (fs::exists(out_path) && read_file(out_path) == text) return;
  const fs::path temp = out_path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) die("cannot write " + temp.string());
  }
  fs::rename(temp, out_path);
}

int run(int argc, char** argv) {
  fs::path config_dir, dist, icon_path, out;
  std::map<std::string, std::string> values;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--config") {
      config_dir = next();
    } else if (arg == "--dist") {
      dist = next();
    } else if (arg == "--icon") {
      icon_path = next();
    } else if (arg == "--out") {
      out = next();
    } else if (arg == "--set") {
      const std::string kv = next();
      const auto eq = kv.find('=');
      if (eq == std::string::npos) die("--set takes NAME=VALUE, not " + kv);
      values[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else {
      die("unknown argument " + arg);
    }
  }
  if (config_dir.empty() || dist.empty() || icon_path.empty() || out.empty()) {
    die("usage: gen_app_context --config DIR --dist DIR --icon PNG --out FILE [--set NAME=VALUE]...");
  }

  // Ordered: the policy's directives keep the configuration's order.
  nlohmann::ordered_json config;
  try {
    config = nlohmann::ordered_json::parse(substitute(read_file(config_dir / "orvalquin.conf.json"), values));
  } catch (const json::exception& e) {
    die("orvalquin.conf.json: " + std::string(e.what()));
  }

  const Permissions permissions(config_dir / "permissions");
  std::vector<std::pair<json, std::set<std::string>>> grants;
  for (const auto& entry : fs::directory_iterator(config_dir / "capabilities")) {
    if (entry.path().extension() != ".json") continue;
    json capability = read_json(entry.path());
    std::set<std::string> keys;
    for (const auto& p : capability.at("permissions")) permissions.resolve(p.get<std::string>(), keys);
    json summary = {{"identifier", capability.at("identifier")},
                    {"windows", capability.at("windows")},
                    {"local", capability.value("local", true)}};
    grants.emplace_back(std::move(summary), std::move(keys));
  }
  std::sort(grants.begin(), grants.end(),
            [](const auto& a, const auto& b) { return a.first["identifier"] < b.first["identifier"]; });

  const std::vector<Asset> assets = read_dist(dist);
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  for (const auto& asset : assets) {
    if (asset.mime == "text/javascript") script_hashes.push_back(csp_hash(asset.bytes));
    if (asset.mime == "text/html") {
      std::vector<std::string> hashes;
      for (const auto& script : inline_scripts(asset.bytes)) hashes.push_back(csp_hash(script));
      page_hashes.emplace_back(asset.key, std::move(hashes));
    }
  }

  write_output(out, config, assets, script_hashes, page_hashes, grants, icon_rgba(icon_path));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "gen_app_context: " << e.what() << "\n";
    return 1;
  }
}
