#include "platform/linux/ax_roles.hpp"

namespace orvalquin::linux_desktop {

AxRole ax_role_for(AtspiRole role, RoleStates states) {
  switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
      return {"AXSecureTextField", "AXSecureTextField"};
    case ATSPI_ROLE_ENTRY:
      return {"AXTextField", std::nullopt};
    case ATSPI_ROLE_SPIN_BUTTON:
      return {"AXIncrementor", std::nullopt};
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_AUTOCOMPLETE:
      return {"AXComboBox", std::nullopt};
    case ATSPI_ROLE_TEXT:
      if (states.single_line) return {"AXTextField", std::nullopt};
      return {"AXTextArea", std::nullopt};
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return {"AXTextArea", std::nullopt};
    default:
      break;
  }
  // Anything else the user can type into is text, whatever the toolkit calls it.
  if (states.editable) return {states.single_line ? "AXTextField" : "AXTextArea", std::nullopt};
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return {"AXButton", std::nullopt};
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
      return {"AXCheckBox", std::nullopt};
    case ATSPI_ROLE_RADIO_BUTTON:
      return {"AXRadioButton", std::nullopt};
    case ATSPI_ROLE_PAGE_TAB:
      return {"AXRadioButton", "AXTabButton"};
    case ATSPI_ROLE_LINK:
      return {"AXLink", std::nullopt};
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return {"AXMenu", std::nullopt};
    case ATSPI_ROLE_MENU_BAR:
      return {"AXMenuBar", std::nullopt};
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return {"AXMenuItem", std::nullopt};
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_IMAGE_MAP:
    case ATSPI_ROLE_DESKTOP_ICON:
    case ATSPI_ROLE_ANIMATION:
      return {"AXImage", std::nullopt};
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL:
      return {"AXSlider", std::nullopt};
    case ATSPI_ROLE_SCROLL_BAR:
      return {"AXScrollBar", std::nullopt};
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return {"AXTabGroup", std::nullopt};
    case ATSPI_ROLE_TOOL_BAR:
      return {"AXToolbar", std::nullopt};
    case ATSPI_ROLE_SEPARATOR:
      return {"AXSplitter", std::nullopt};
    case ATSPI_ROLE_SPLIT_PANE:
      return {"AXSplitGroup", std::nullopt};
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
      return {"AXProgressIndicator", std::nullopt};
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_FOOTNOTE:
    case ATSPI_ROLE_DESCRIPTION_TERM:
    case ATSPI_ROLE_DESCRIPTION_VALUE:
      return {"AXStaticText", std::nullopt};
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
      return {"AXWebArea", std::nullopt};
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
      return {"AXWindow", "AXStandardWindow"};
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
      return {"AXWindow", "AXDialog"};
    case ATSPI_ROLE_APPLICATION:
      return {"AXApplication", std::nullopt};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return {"AXList", std::nullopt};
    case ATSPI_ROLE_TABLE:
      return {"AXTable", std::nullopt};
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return {"AXOutline", std::nullopt};
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM:
      return {"AXRow", std::nullopt};
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return {"AXCell", std::nullopt};
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return {"AXScrollArea", std::nullopt};
    case ATSPI_ROLE_TOOL_TIP:
      return {"AXHelpTag", std::nullopt};
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_INFO_BAR:
    case ATSPI_ROLE_NOTIFICATION:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_OPTION_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_CANVAS:
    case ATSPI_ROLE_DRAWING_AREA:
    case ATSPI_ROLE_CALENDAR:
    case ATSPI_ROLE_EMBEDDED:
      return {"AXGroup", std::nullopt};
    default:
      return {"AXUnknown", std::nullopt};
  }
}

}  // namespace orvalquin::linux_desktop
