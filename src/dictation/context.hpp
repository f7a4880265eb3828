#pragma once
// What the core knows about the application that receives the text and about
// the screen under the mouse: the frontmost application, bringing one forward,
// the focused window's title with the focused field's text and selection, whether
// that field takes typed text, replacing the selection in place, and the screen
// the mouse is on.
//
// Every function is a plain query or action on the ports, without state and
// without locks, callable from the thread that needs the answer (the push-to-talk
// poller, the pipeline, the blocking pool, the trackers' main-thread probes).
// Nothing fails loudly: a missing application, element, attribute or screen gives
// the empty answer of the operation.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/accessibility.hpp"
#include "platform/screens.hpp"
#include "platform/workspace.hpp"
#include "support/runtime.hpp"

namespace orvalquin::context {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::context";
// Logged (a warning) when the desktop names no application in front.
inline constexpr std::string_view kNoFrontmostLine = "no frontmost application: no focused window names a process";
// The editable check's verdicts (debug), as format strings.
inline constexpr std::string_view kNoAppRefLine =
    "focused_element_is_editable: pid={} has no application on the accessibility bus";
inline constexpr std::string_view kEditableVerdictLine = "focused_element_is_editable: pid={} role={:?} → editable={}";

// Field text beyond this many bytes is cut (at a character boundary) and marked.
inline constexpr std::size_t kFieldTextMaxBytes = 500;
// The mark after a cut field text. Readers of the field text rely on it to know
// that equality with an earlier read proves nothing.
inline constexpr std::string_view kCutMark = "\u2026";

struct Timings {
  // How often wait_for_frontmost looks again.
  std::chrono::milliseconds frontmost_poll{50};
  // Pause before the second and third look for a focused element: an application
  // that was just activated may not have settled its focus yet.
  std::chrono::milliseconds focus_retry{80};
};

struct FrontmostApp {
  // Absent when the application reports none; an empty id stays empty.
  std::optional<std::string> bundle_id{};
  std::int32_t pid = 0;
  friend bool operator==(const FrontmostApp&, const FrontmostApp&) = default;
};

// What the focused window and element show; a field is absent when it cannot be
// read or is empty.
struct ScreenContext {
  std::optional<std::string> window_title{};
  // At most kFieldTextMaxBytes of the value, then kCutMark.
  std::optional<std::string> field_text{};
  std::optional<std::string> selected_text{};
  friend bool operator==(const ScreenContext&, const ScreenContext&) = default;
};

// The screen under the mouse, in points.
struct CursorScreen {
  double x = 0;  // left edge, global
  double y = 0;  // top edge, global
  double width = 0;
  double height = 0;
  double scale = 1;
  double bottom_inset = 0;  // the strip below the visible frame (dock, bottom panels)
  friend bool operator==(const CursorScreen&, const CursorScreen&) = default;
};

// The frontmost application; none (with a warn line) when there is none.
std::optional<FrontmostApp> frontmost_app(const platform::Workspace& workspace);

// Asks the application with this process id to come forward; no answer.
void activate_app(platform::Workspace& workspace, std::int32_t pid);

// True once `pid` is frontmost, false when `timeout` has passed first (or `stop`
// was requested). The frontmost application is consulted at least once, so a
// zero time-out answers at once without sleeping.
bool wait_for_frontmost(const platform::Workspace& workspace, std::int32_t pid, std::chrono::milliseconds timeout,
                        const Timings& timings = {}, std::stop_token stop = {});

// The window title, and unless the application or the focused element is one
// that holds secrets, the focused field's text and selection.
ScreenContext screen_context_with_bundle(platform::Accessibility& ax, std::int32_t pid,
                                         std::optional<std::string_view> bundle_id);

// The field text of `pid` read again on the blocking pool (the check after a
// paste); the receiver closes if the job cannot run.
runtime::Receiver<std::optional<std::string>> read_field_text_blocking(platform::Accessibility& ax, std::int32_t pid,
                                                                       std::optional<std::string> bundle_id);

// Whether the focused element of `pid` takes typed text. May sleep up to twice
// `timings.focus_retry` while the application's focus settles.
bool focused_element_is_editable(platform::Accessibility& ax, std::int32_t pid,
                                 std::optional<std::string_view> bundle_id, const Timings& timings = {});

// Replaces the selection of the focused element of `pid` with `text` (after the
// safety filter); whether the write was accepted. An accepted write may still
// change nothing: the caller re-reads to know.
bool replace_selection_via_ax(platform::Accessibility& ax, std::int32_t pid, std::string_view text);

// The screen whose frame holds the mouse (left and top edges inclusive), else
// the primary screen; none when no screen or no mouse location can be read.
std::optional<CursorScreen> cursor_screen(const platform::Screens& screens);

// Whether the frontmost application other than this process has text selected
// (white space counts). Main thread.
bool frontmost_other_app_has_selection(const platform::Workspace& workspace, platform::Accessibility& ax);

// Asks the application to expose its full accessibility tree (some toolkits only
// do so on request); the answers are ignored.
void ax_prime_app(platform::Accessibility& ax, const platform::AxRef& app);

// A string attribute; none unless the read yields a non-empty string. Invalid
// UTF-8 is replaced with U+FFFD.
std::optional<std::string> ax_get_string(platform::Accessibility& ax, const platform::AxRef& element,
                                         std::string_view attribute);

// --- the rules the queries apply -------------------------------------------

// Whether no field text or selection may ever be read from this application: a
// password manager, a keyring or password prompt, or an id that names a secret.
bool is_sensitive_app(std::string_view bundle_id);

// Whether the application is a system shell (dock, file manager, panels,
// settings) where only real text-entry roles count as editable.
bool is_strict_app(std::string_view bundle_id);

// Whether a role (or subrole) marks an element that holds a secret.
bool is_secure_role(std::string_view role);

// Whether a focused element with this role (and subrole) takes typed text.
bool role_is_editable(std::optional<std::string_view> role, std::optional<std::string_view> subrole, bool strict);

// `value` cut to at most kFieldTextMaxBytes at the last character boundary, then
// kCutMark; unchanged when it fits.
std::string cut_field_text(std::string_view value);

}  // namespace orvalquin::context
