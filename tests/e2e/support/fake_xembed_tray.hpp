#pragma once
// A stand-in for an XEmbed system tray (the freedesktop System Tray protocol), the
// tray a desktop without a StatusNotifierWatcher offers: it owns the
// _NET_SYSTEM_TRAY_S<screen> selection, announces itself to the root window, and
// embeds every icon that asks to dock into a panel window of one colour, as
// trayer, stalonetray or a panel's notification area do.
//
// It speaks to the X server on a connection and a thread of its own, so it keeps
// answering while the test thread or the GTK main thread waits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::e2e {

struct TrayRgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const TrayRgb&, const TrayRgb&) = default;
};

// Relative luminance, 0 (black) to 1 (white).
double luminance(TrayRgb c);

// What the panel shows of a docked icon: the pixels that differ from the panel's
// own colour.
struct DockedIconLook {
  std::size_t drawn_pixels = 0;  // pixels the icon changed
  // Of those pixels: the darkest, the brightest (relative luminance).
  double darkest = 1;
  double brightest = 0;
};

class FakeXembedTray {
 public:
  struct Options {
    TrayRgb panel{0x20, 0x20, 0x20};
    // The colour the tray asks icons to draw in (_NET_SYSTEM_TRAY_COLORS); none:
    // the tray does not say.
    std::optional<TrayRgb> foreground;
    int icon_size = 24;
  };

  // Owns the tray selection of the default screen of $DISPLAY; fails when it is
  // taken or the display cannot be opened.
  static Result<std::unique_ptr<FakeXembedTray>> start(Options options);
  ~FakeXembedTray();
  FakeXembedTray(const FakeXembedTray&) = delete;
  FakeXembedTray& operator=(const FakeXembedTray&) = delete;

  // The icon windows that docked so far, in order.
  [[nodiscard]] std::vector<unsigned long> docked() const;
  // Waits until an icon has docked and drawn into the panel; what it shows then.
  std::optional<DockedIconLook> wait_for_drawn_icon(std::chrono::milliseconds timeout = std::chrono::seconds(15));

  struct State;

 private:
  explicit FakeXembedTray(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace orvalquin::e2e
