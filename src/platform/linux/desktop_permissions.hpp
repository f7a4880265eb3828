#pragma once
// Privacy permissions on an X desktop. There is no trust list to be put on: what
// dictation needs is an accessibility bus that answers (to read other
// applications) and XTest (to type into them). Microphones are not gated by the
// desktop: the sound server either offers a capture source, refuses this process
// (a sandbox), or is not there. The settings open in the desktop's own program.

#include "platform/linux/atspi_accessibility.hpp"
#include "platform/permissions.hpp"

namespace orvalquin::linux_desktop {

class DesktopPermissions final : public platform::Permissions {
 public:
  DesktopPermissions(AtspiAccessibility& accessibility, bool xtest_present)
      : accessibility_(accessibility), xtest_present_(xtest_present) {}

  [[nodiscard]] bool accessibility_trusted() const override;
  // Nothing to prompt for: reports the trust and, when it is missing or the
  // desktop's accessibility switch is off, logs what is wrong and how to mend it.
  bool request_accessibility_trust() override;
  // Authorized while the sound server offers a capture source, Denied when it
  // refuses this process, NotDetermined otherwise.
  [[nodiscard]] std::optional<std::int64_t> microphone_status() const override;
  void request_microphone_access() override {}
  Status open_settings(platform::PermissionPane pane) override;

 private:
  AtspiAccessibility& accessibility_;
  bool xtest_present_;
};

}  // namespace orvalquin::linux_desktop
