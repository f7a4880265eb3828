/*
 * Checks the table that turns AT-SPI roles into the AX role names used by the rest of the program.
 * `ax_role_for` takes a role and its states and returns a role with an optional subrole. The first
 * test covers text, where being editable or single-line can change the answer; the second covers
 * controls with default states.
 */
#include "platform/linux/ax_roles.hpp"

#include <gtest/gtest.h>

namespace orvalquin::linux_desktop {
namespace {

// The same role can land in different places: a web document is AXWebArea when read-only and
// AXTextArea when editable. A password field has the same states as the plain entry below it, so
// there the role alone decides.
TEST(AxRoles, TextRolesByKindAndEditability) {
  struct Case {
    AtspiRole role;
    RoleStates states;
    std::string_view ax;
    std::optional<std::string_view> subrole;
  };
  const Case cases[] = {
      // Secrets are secure fields whatever else they say.
      {ATSPI_ROLE_PASSWORD_TEXT, {.editable = true, .single_line = true}, "AXSecureTextField", "AXSecureTextField"},
      {ATSPI_ROLE_ENTRY, {.editable = true, .single_line = true}, "AXTextField", std::nullopt},
      // GTK's one-line entries carry the plain text role.
      {ATSPI_ROLE_TEXT, {.editable = true, .single_line = true}, "AXTextField", std::nullopt},
      {ATSPI_ROLE_TEXT, {.editable = true, .single_line = false}, "AXTextArea", std::nullopt},
      {ATSPI_ROLE_TERMINAL, {}, "AXTextArea", std::nullopt},
      {ATSPI_ROLE_COMBO_BOX, {}, "AXComboBox", std::nullopt},
      // Editable parts of web pages are text, read-only ones are not.
      {ATSPI_ROLE_SECTION, {.editable = true, .single_line = false}, "AXTextArea", std::nullopt},
      {ATSPI_ROLE_PARAGRAPH, {}, "AXStaticText", std::nullopt},
      {ATSPI_ROLE_DOCUMENT_WEB, {}, "AXWebArea", std::nullopt},
      {ATSPI_ROLE_DOCUMENT_WEB, {.editable = true, .single_line = false}, "AXTextArea", std::nullopt},
      {ATSPI_ROLE_LABEL, {}, "AXStaticText", std::nullopt},
  };
  for (const Case& c : cases) {
    // Compares role and subrole together, so an unexpected subrole fails as well. The number
    // printed is the AT-SPI role of the failing row.
    EXPECT_EQ(ax_role_for(c.role, c.states), (AxRole{c.ax, c.subrole})) << static_cast<int>(c.role);
  }
}

// Toggle buttons share AXCheckBox with check boxes, and a ruler is expected to give AXUnknown
// rather than a text role.
TEST(AxRoles, ControlsLandOnTheRolesNeverTypedInto) {
  struct Case {
    AtspiRole role;
    std::string_view ax;
  };
  const Case cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},
      {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
      {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
      {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
      {ATSPI_ROLE_LINK, "AXLink"},
      {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_MENU, "AXMenu"},
      {ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
      {ATSPI_ROLE_SLIDER, "AXSlider"},
      {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar"},
      {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
      {ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
      {ATSPI_ROLE_IMAGE, "AXImage"},
      {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator"},
      {ATSPI_ROLE_SEPARATOR, "AXSplitter"},
      {ATSPI_ROLE_RULER, "AXUnknown"},
  };
  // Default states mean not editable, and the subrole is left unchecked here.
  for (const Case& c : cases) EXPECT_EQ(ax_role_for(c.role, {}).role, c.ax) << static_cast<int>(c.role);
}

}  // namespace
}  // namespace orvalquin::linux_desktop
