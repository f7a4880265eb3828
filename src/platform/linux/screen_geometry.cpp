/*
 * Turns monitor rectangles and the strips that panels reserve at the desktop's edges into screens
 * measured in points, the primary one first. Raw property values become Strut records,
 * visible_area cuts these from a monitor in pixels, and screens_in_points divides the results by
 * the scale. That scale can be read from resource text by scale_from_resources. The functions keep
 * no state between calls.
 */
#include "platform/linux/screen_geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvalquin::linux_desktop {

// Twelve or more values give four widths and a start and end along each edge; extra values are
// ignored. Any other count except four yields nothing.
std::optional<Strut> strut_from_property(std::span<const long> values, long desktop_width, long desktop_height) {
  Strut s;
  if (values.size() >= 12) {
    s.left = values[0], s.right = values[1], s.top = values[2], s.bottom = values[3];
    s.left_start_y = values[4], s.left_end_y = values[5];
    s.right_start_y = values[6], s.right_end_y = values[7];
    s.top_start_x = values[8], s.top_end_x = values[9];
    s.bottom_start_x = values[10], s.bottom_end_x = values[11];
    return s;
  }
  if (values.size() == 4) {
    s.left = values[0], s.right = values[1], s.top = values[2], s.bottom = values[3];
    // The short form has no ranges, so each strut runs along its whole edge. Ends are inclusive: a
    // desktop 1080 high ends at 1079.
    s.left_end_y = s.right_end_y = desktop_height - 1;
    s.top_end_x = s.bottom_end_x = desktop_width - 1;
    return s;
  }
  return std::nullopt;
}

namespace {

// Whether [a0, a1) meets the inclusive range [b0, b1].
bool overlaps(long a0, long a1, long b0, long b1) { return a0 <= b1 && b0 < a1; }

}  // namespace

// Strut widths count from the desktop's edges, not the monitor's. On a desktop 3840 wide, a right
// strut of 50 begins at 3790: it trims a monitor spanning 1920 to 3840 but not one ending at 1920.
// Struts on the same edge do not add up; the deepest wins.
PixelRect visible_area(const PixelRect& monitor, std::span<const Strut> struts, long desktop_width,
                       long desktop_height) {
  long left = monitor.x;
  long top = monitor.y;
  long right = monitor.x + monitor.width;
  long bottom = monitor.y + monitor.height;
  for (const Strut& s : struts) {
    if (s.left > 0 && overlaps(monitor.y, monitor.y + monitor.height, s.left_start_y, s.left_end_y) &&
        s.left > monitor.x) {
      left = std::max(left, s.left);
    }
    if (s.right > 0 && overlaps(monitor.y, monitor.y + monitor.height, s.right_start_y, s.right_end_y) &&
        desktop_width - s.right < monitor.x + monitor.width) {
      right = std::min(right, desktop_width - s.right);
    }
    // The range test spares neighbours: a top panel over 0 to 1919 does not touch a monitor
    // starting at 1920.
    if (s.top > 0 && overlaps(monitor.x, monitor.x + monitor.width, s.top_start_x, s.top_end_x) && s.top > monitor.y) {
      top = std::max(top, s.top);
    }
    if (s.bottom > 0 && overlaps(monitor.x, monitor.x + monitor.width, s.bottom_start_x, s.bottom_end_x) &&
        desktop_height - s.bottom < monitor.y + monitor.height) {
      bottom = std::min(bottom, desktop_height - s.bottom);
    }
  }
  // A strut that swallows the whole monitor leaves an empty area, not a negative one.
  left = std::min(left, monitor.x + monitor.width);
  top = std::min(top, monitor.y + monitor.height);
  // Must follow the clamping of left. If struts from both sides cross, say left 1200 and right
  // 1000, right becomes 1200 and the width 0.
  right = std::max(right, left);
  bottom = std::max(bottom, top);
  return {left, top, right - left, bottom - top};
}

namespace {

platform::Rect rect_in_points(const PixelRect& r, double scale) {
  return {static_cast<double>(r.x) / scale, static_cast<double>(r.y) / scale, static_cast<double>(r.width) / scale,
          static_cast<double>(r.height) / scale};
}

}  // namespace

std::vector<platform::ScreenInfo> screens_in_points(std::span<const Monitor> monitors, std::span<const Strut> struts,
                                                    long desktop_width, long desktop_height, double scale) {
  std::vector<platform::ScreenInfo> out;
  // Also protects the dereference of primary below, which needs at least one monitor.
  if (monitors.empty()) return out;
  auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  if (primary == monitors.end()) primary = monitors.begin();
  auto add = [&](const Monitor& m) {
    const PixelRect visible = visible_area(m.rect, struts, desktop_width, desktop_height);
    out.push_back({rect_in_points(m.rect, scale), rect_in_points(visible, scale), scale});
  };
  add(*primary);
  for (auto it = monitors.begin(); it != monitors.end(); ++it) {
    // Compares positions, not flags, so a second monitor marked primary is still listed.
    if (it != primary) add(*it);
  }
  return out;
}

platform::Point point_in_points(long x, long y, double scale) {
  return {static_cast<double>(x) / scale, static_cast<double>(y) / scale};
}

// The first line starting with the key decides, even when its value is unusable, which gives 1. A
// value of 144 gives 144 / 96 = 1.5; accepted values yield 0.25 to 10.
double scale_from_resources(std::string_view resources) {
  constexpr std::string_view kKey = "Xft.dpi:";
  std::size_t pos = 0;
  while (pos < resources.size()) {
    std::size_t end = resources.find('\n', pos);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(pos, end - pos);
    // Steps over the newline; after an unterminated last line it passes the size and ends the
    // loop.
    pos = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double dpi = 0;
    // from_chars skips no leading blanks, hence the trimming above, and text after the number is
    // ignored.
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    (void)ptr;
    if (ec == std::errc() && std::isfinite(dpi) && dpi >= 24 && dpi <= 960) return dpi / 96.0;
    return 1;
  }
  return 1;
}

}  // namespace orvalquin::linux_desktop
