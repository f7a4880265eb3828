#pragma once
// The shell's own operations that pages call ("plugin:window|show",
// "plugin:app|version", …), served once the permission check let the call
// through. The event operations (listen, emit, …) belong to the web views and
// never come here. An operation the permission set grants but this application
// does not offer is refused with "… is not available in this application",
// never answered with a made-up success. The updater's "download" and "install"
// are such operations: pages update with "download_and_install".

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.hpp"
#include "platform/updater.hpp"
#include "platform/url_opener.hpp"
#include "platform/web_views.hpp"
#include "platform/windows.hpp"
#include "support/runtime.hpp"

namespace orvalquin::platform {

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// A link reduced to what may be shown or logged: its scheme (in lower case) and
// host, "orvalquin://auth". User information, port, path, query and fragment,
// which can carry sign-in codes and tokens, are left out.
std::string link_scheme_and_host(std::string_view url);

// The URLs of the application's deep-link scheme handed to this process: those it
// was started with, then each later launch's. A link can carry a sign-in code or
// tokens, which the pages get once: with the event that announces a later launch's
// links, or from the first `get_current` after a start with links. From then on
// the current links are given as their scheme and host only, so that no page can
// fetch a link's secrets again after it was handled or refused.
class DeepLinks {
 public:
  explicit DeepLinks(std::string scheme) : scheme_(std::move(scheme)) {}
  // The arguments that are URLs of our scheme (compared without regard to case);
  // when there are any, they become the current ones, whole.
  std::vector<std::string> take(const std::vector<std::string>& args);
  // The last URLs received (none before the first): whole the first time, then
  // as their scheme and host.
  [[nodiscard]] std::optional<std::vector<std::string>> hand_over();
  // The pages were sent the current links: they are given whole no more.
  void mark_handed_over();
  [[nodiscard]] const std::string& scheme() const { return scheme_; }

 private:
  std::string scheme_;
  std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
  bool handed_over_ = false;
};

// Whether a page may have the desktop open `url`: only https: pages and mailto:
// addresses; anything else (file:, javascript:, other applications' schemes)
// could run or reveal something on this machine.
Status check_openable_url(std::string_view url);

class ShellOperations {
 public:
  struct Services {
    Windows& windows;
    EventLoop& loop;
    UrlOpener& urls;
    DeepLinks& deep_links;
    AppInfo app;
    // Arguments a restart leaves out (the login item's, so the window shows again).
    std::vector<std::string> restart_drops{};
    // Self-update and where its progress goes; without an updater the pages get none.
    Updater* updater = nullptr;
    WebViews* web_views = nullptr;
  };
  explicit ShellOperations(Services services) : s_(std::move(services)) {}
  // Stops the update checks and installs still running and waits for them.
  ~ShellOperations();
  ShellOperations(const ShellOperations&) = delete;
  ShellOperations& operator=(const ShellOperations&) = delete;

  // `key` is the whole operation key ("plugin:window|show"), `window` the calling
  // window's label. Answers `reply` once; process exit and restart end the process
  // instead.
  void call(std::string_view key, const Json& args, std::string_view window, CommandReply reply);

 private:
  Result<Json> window_operation(std::string_view operation, const Json& args, std::string_view window);
  // The updater's operations take network time: they run on a task of their own
  // and answer from there.
  void updater_operation(std::string_view key, std::string_view operation, std::string_view window, CommandReply reply);

  Services s_;
  std::mutex tasks_mutex_;
  std::vector<runtime::Task> tasks_;
};

}  // namespace orvalquin::platform
