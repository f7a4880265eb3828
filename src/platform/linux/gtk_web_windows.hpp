#pragma once
// The application's windows on a GTK desktop: one GtkWindow with a WebKitGTK web
// view per configured window, all views sharing one web context (one persistent
// data store, so both pages see the same local storage) and one page server on the
// application's own URI scheme.
//
// Pages reach the native side through one script message handler with reply per
// view (docs/ipc.md): the calling window is the view that sent the message, never
// a field of it, and the calling page is the document the view shows. Where a call
// goes is the page router's business (platform/page_router.hpp); this backend turns
// messages into JSON and back. Events are delivered by evaluating a call in the
// listening pages; an emit from any thread only queues work for the main loop and
// never waits for it. A view whose web process ends (a crash) has its page loaded
// again, a few times a minute at most (platform/page_reloads.hpp).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_server.hpp"
#include "platform/event_loop.hpp"
#include "platform/page_reloads.hpp"
#include "platform/page_router.hpp"
#include "platform/url_opener.hpp"
#include "platform/web_views.hpp"
#include "platform/windows.hpp"

using GtkWindow = struct _GtkWindow;
using WebKitWebView = struct _WebKitWebView;
using WebKitWebContext = struct _WebKitWebContext;

namespace orvalquin::linux_desktop {

using platform::kPageScheme;

class GtkWebWindows final : public platform::Windows, public platform::WebViews {
 public:
  GtkWebWindows(platform::EventLoop& loop, platform::UrlOpener& urls);
  ~GtkWebWindows() override;
  GtkWebWindows(const GtkWebWindows&) = delete;
  GtkWebWindows& operator=(const GtkWebWindows&) = delete;

  // Creates the windows of `launch` on the main thread, each loading its page. Once only.
  Status create(const platform::ShellLaunch& launch);
  // Destroys them (at the loop's end, on the main thread).
  void destroy();

  // The GTK window of `label`, or null. Main thread.
  [[nodiscard]] GtkWindow* gtk_window(std::string_view label) const;
  [[nodiscard]] WebKitWebView* web_view(std::string_view label) const;

  // --- Windows ---
  void set_event_handler(platform::WindowEventHandler handler) override;
  [[nodiscard]] bool has_window(std::string_view label) const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status close(std::string_view label) override;
  Status start_dragging(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_focused(std::string_view label) const override;
  Result<platform::PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Status set_size(std::string_view label, platform::LogicalSize size) override;
  Status set_position(std::string_view label, platform::LogicalPosition position) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;

  // --- WebViews ---
  void set_command_handler(platform::CommandHandler handler) override;
  void set_shell_operations(platform::ShellOperations* operations) override;
  Status emit(std::string_view event, const json::Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const json::Json& payload) override;

  struct View;  // one window and its page (the signal handlers' data)

 private:
  template <class F>
  auto on_main(F fn) const -> decltype(fn());
  View* find(std::string_view label) const;
  Result<View*> require(std::string_view label) const;
  // Runs the deliveries' scripts in their windows, from the main loop.
  void deliver(std::vector<platform::EventDelivery> deliveries);

  // Signal handlers.
  friend struct Handlers;

  platform::EventLoop& loop_;
  platform::UrlOpener& urls_;
  platform::WebContent config_;
  std::string app_name_;
  WebKitWebContext* context_ = nullptr;

  platform::WindowEventHandler event_handler_;
  std::vector<std::unique_ptr<View>> views_;  // written on the main thread before any other use
  platform::PageRouter router_;
  platform::PageReloads reloads_;  // main thread

  bool automation_view_handed_out_ = false;
};

}  // namespace orvalquin::linux_desktop
