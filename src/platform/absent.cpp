#include "platform/absent.hpp"

namespace orvalquin::platform {

std::unexpected<Error> AbsentWindows::missing(std::string_view what, std::string_view label) const {
  return failf("{} \"{}\": {}", what, label, reason_);
}

Status AbsentWindows::show(std::string_view label) { return missing("show", label); }
Status AbsentWindows::hide(std::string_view label) { return missing("hide", label); }
Status AbsentWindows::unminimize(std::string_view label) { return missing("unminimize", label); }
Status AbsentWindows::set_focus(std::string_view label) { return missing("focus", label); }
Status AbsentWindows::close(std::string_view label) { return missing("close", label); }
Status AbsentWindows::start_dragging(std::string_view label) { return missing("start_dragging", label); }
Result<bool> AbsentWindows::is_visible(std::string_view label) const { return missing("is_visible", label); }
Result<bool> AbsentWindows::is_focused(std::string_view label) const { return missing("is_focused", label); }
Result<PhysicalSize> AbsentWindows::outer_size(std::string_view label) const { return missing("outer_size", label); }
Result<double> AbsentWindows::scale_factor(std::string_view label) const { return missing("scale_factor", label); }
Status AbsentWindows::set_size(std::string_view label, LogicalSize /*size*/) { return missing("set_size", label); }
Status AbsentWindows::set_position(std::string_view label, LogicalPosition /*position*/) {
  return missing("set_position", label);
}
Status AbsentWindows::set_always_on_top(std::string_view label, bool /*on_top*/) {
  return missing("set_always_on_top", label);
}

Status AbsentWebViews::emit(std::string_view event, const Json& /*payload*/) {
  return failf("emit {}: {}", event, reason_);
}
Status AbsentWebViews::emit_to(std::string_view label, std::string_view event, const Json& /*payload*/) {
  return failf("emit {} to \"{}\": {}", event, label, reason_);
}

Status AbsentUrlOpener::open(std::string_view /*url*/) { return failf("opening URLs: {}", reason_); }

}  // namespace orvalquin::platform
