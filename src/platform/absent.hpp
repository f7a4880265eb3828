#pragma once
// Ports a backend does not have. A backend's `Platform` bundle names each missing
// port with the reason; every call on it fails with that reason (and
// `has_window` finds nothing), so the core runs on and logs what it could not do.

#include <string>

#include "platform/shell.hpp"

namespace orvalquin::platform {

class AbsentWindows final : public Windows {
 public:
  explicit AbsentWindows(std::string reason) : reason_(std::move(reason)) {}
  void set_event_handler(WindowEventHandler /*handler*/) override {}
  [[nodiscard]] bool has_window(std::string_view /*label*/) const override { return false; }
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status close(std::string_view label) override;
  Status start_dragging(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_focused(std::string_view label) const override;
  Result<PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Status set_size(std::string_view label, LogicalSize size) override;
  Status set_position(std::string_view label, LogicalPosition position) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;

 private:
  [[nodiscard]] std::unexpected<Error> missing(std::string_view what, std::string_view label) const;
  std::string reason_;
};

// Commands never arrive; events go nowhere and say so.
class AbsentWebViews final : public WebViews {
 public:
  explicit AbsentWebViews(std::string reason) : reason_(std::move(reason)) {}
  void set_command_handler(CommandHandler /*handler*/) override {}
  void set_shell_operations(ShellOperations* /*operations*/) override {}
  Status emit(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;

 private:
  std::string reason_;
};

class AbsentUrlOpener final : public UrlOpener {
 public:
  explicit AbsentUrlOpener(std::string reason) : reason_(std::move(reason)) {}
  Status open(std::string_view url) override;

 private:
  std::string reason_;
};

}  // namespace orvalquin::platform
