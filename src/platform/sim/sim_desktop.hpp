#pragma once
// SimDesktop: a scriptable in-process desktop behind every port, for tests.
//
//   sim::SimDesktop desk;
//   desk.add_app({.pid = 501, .bundle_id = "com.apple.TextEdit", .window_title = "Notes",
//                 .focused = sim::SimElement{.role = "AXTextArea", .value = "hello "}});
//   desk.set_frontmost(501);
//   desk.screens().set_screens({{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}}});
//   auto& p = desk.platform();   // hand this to the code under test
//
// Applications have focused elements with role, value and selection; a paste or
// typed text lands in the frontmost application's focused element. Switches make
// the failures the behaviours must survive: no focused element, a write accepted
// that changes nothing, clipboard read-backs that fail or differ, activation
// refused, a missing device. Every part is safe to use from several threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.hpp"
#include "platform/sim/sim_audio.hpp"
#include "platform/sim/sim_shell.hpp"
#include "platform/sim/sim_stall.hpp"
#include "platform/sim/sim_windows.hpp"

namespace orvalquin::sim {

using platform::AxRef;
using platform::CursorShape;
using platform::KeyCode;
using platform::MonoTime;
using platform::Point;
using platform::Rect;
using platform::RunningApp;
using platform::ScreenInfo;

// ---------------------------------------------------------------------------
// Time: held still until the test moves it.

class SimClock final : public platform::Clock {
 public:
  [[nodiscard]] MonoTime now() const override;
  [[nodiscard]] time::UtcTime utc_now() const override;
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds offset_{0};
};

// ---------------------------------------------------------------------------
// Applications and their focused elements.

struct SimElement {
  std::string role = "AXTextArea";
  std::optional<std::string> subrole{};
  std::optional<std::string> value{};
  std::optional<std::string> selected_text{};
  bool ignores_writes = false;  // accepts pastes, typing and AX writes, but its text never changes
  bool refuses_writes = false;  // AX writes are rejected outright
};

struct SimApp {
  std::int32_t pid = 0;
  std::optional<std::string> bundle_id{};
  std::optional<std::string> window_title{};  // none: no focused window
  std::optional<SimElement> focused{};        // none: no focused element
  bool refuses_activation = false;            // activation requests are taken but never honoured
  bool ax_unavailable = false;                // its accessibility element cannot be created
  int focus_read_failures = 0;                // the next N reads of the focused element find none
  int prime_count = 0;                        // accessibility priming writes seen
};

struct ClipboardFaults {
  bool open_fails = false;
  bool write_fails = false;
  int read_failures = 0;             // the next N reads fail
  int readback_mismatches = 0;       // the next N reads after a write return other text of another length
  bool readback_normalised = false;  // reads after a write return other bytes of the same length
};

struct InputFaults {
  bool paste_fails = false;
  bool typing_unavailable = false;  // the keyboard simulator cannot be created
  bool typing_fails = false;
  // A paste or typed text posted while a modifier key is down reaches the target
  // as another chord (Ctrl+Alt+V, Alt+letters), so nothing lands.
  bool held_modifiers_spoil_keystrokes = false;
  bool release_fails = false;  // key-up events for held keys cannot be posted
};

namespace detail {
struct DesktopModel {
  mutable std::mutex mutex;
  std::map<std::int32_t, SimApp> apps;
  std::optional<std::int32_t> frontmost;
  std::int32_t own_pid = 4242;
  std::optional<std::string> clipboard;
  std::vector<platform::ClipboardFormat> clipboard_other;  // the forms besides the text
  ClipboardFaults clipboard_faults;
  bool readback_pending = false;
  std::vector<std::string> clipboard_writes;
  InputFaults input_faults;
  std::vector<std::string> keystrokes;  // "paste", "type:<text>" or "release:<code>", in order
  std::vector<std::int32_t> activation_requests;
};
}  // namespace detail

// ---------------------------------------------------------------------------

class SimKeys final : public platform::KeyState {
 public:
  explicit SimKeys(const SimClock& clock) : clock_(clock) {}
  [[nodiscard]] bool key_down(KeyCode code) const override;
  [[nodiscard]] std::uint64_t modifier_flags() const override;
  [[nodiscard]] platform::KeySnapshot snapshot() const override;

  // Holds or lets go of a key now. Modifier keys also set their flags bit;
  // CapsLock toggles the Caps Lock state on each press. A code from
  // KeySnapshot::kKeys up is a key without an id (a keypad or media key): it
  // shows in a snapshot's `unnamed`, as number code - kKeys.
  void press(KeyCode code);
  void release(KeyCode code);
  // A key held from `from` (inclusive) to `to` (exclusive) on the simulated clock.
  // Such holds come and go with the clock, unannounced: once one is scripted,
  // changes() has no count and readers poll.
  void hold_between(KeyCode code, MonoTime from, MonoTime to);
  void set_caps_lock(bool on);

  // Presses, releases and Caps Lock changes are announced as changes.
  [[nodiscard]] std::optional<std::uint64_t> changes() const override;
  bool wait_for_change(std::uint64_t seen, std::chrono::nanoseconds timeout) const override;
  // How many threads wait in wait_for_change now.
  [[nodiscard]] int waiters() const;

 private:
  void count_change();
  struct Hold {
    KeyCode code;
    MonoTime from;
    MonoTime to;
  };
  [[nodiscard]] bool down_locked(KeyCode code) const;
  [[nodiscard]] std::uint64_t flags_locked() const;
  const SimClock& clock_;
  mutable std::mutex mutex_;
  std::vector<KeyCode> down_;
  std::vector<Hold> timeline_;
  bool caps_lock_ = false;
  std::uint64_t changes_ = 0;
  mutable int waiters_ = 0;
  mutable std::condition_variable changed_;
};

class SimClipboard final : public platform::Clipboard {
 public:
  explicit SimClipboard(detail::DesktopModel& model) : m_(model) {}
  Status open() override;
  Result<std::string> read_text() override;
  Status write_text(std::string_view text) override;
  Result<platform::ClipboardContent> read_all(std::size_t max_bytes = platform::kClipboardKeptBytes) override;
  Status write_all(const platform::ClipboardContent& content) override;

  [[nodiscard]] std::optional<std::string> text() const;
  void set_text(std::optional<std::string> text);
  // Everything it holds: the text (as UTF8_STRING) and the other forms.
  [[nodiscard]] platform::ClipboardContent content() const;
  // Another program copies `content` (an image, rich text with its plain form).
  void set_content(const platform::ClipboardContent& content);
  void set_faults(ClipboardFaults faults);
  [[nodiscard]] std::vector<std::string> writes() const;

 private:
  detail::DesktopModel& m_;
};

class SimInput final : public platform::InputSynth {
 public:
  // `keys`, when given, is the keyboard that released keys let go of and that
  // held modifiers are read from.
  explicit SimInput(detail::DesktopModel& model, SimKeys* keys = nullptr) : m_(model), keys_(keys) {}
  Status post_paste() override;
  Status prepare_typing() override;
  Status type_text(std::string_view text) override;
  // Lets go of keys held with SimKeys::press (not of timeline holds).
  Status release_keys(std::span<const KeyCode> keys) override;

  void set_faults(InputFaults faults);
  [[nodiscard]] std::vector<std::string> keystrokes() const;

 private:
  [[nodiscard]] bool modifier_held() const;
  detail::DesktopModel& m_;
  SimKeys* keys_;
};

class SimWorkspace final : public platform::Workspace {
 public:
  explicit SimWorkspace(detail::DesktopModel& model) : m_(model) {}
  [[nodiscard]] std::optional<RunningApp> frontmost_app() const override;
  bool activate(std::int32_t pid) override;
  [[nodiscard]] std::int32_t own_pid() const override;

  [[nodiscard]] std::vector<std::int32_t> activation_requests() const;

 private:
  detail::DesktopModel& m_;
};

class SimAccessibility final : public platform::Accessibility {
 public:
  explicit SimAccessibility(detail::DesktopModel& model) : m_(model) {}
  AxRef application(std::int32_t pid) override;
  AxRef element(const AxRef& of, std::string_view attribute) override;
  std::optional<std::string> string_value(const AxRef& of, std::string_view attribute) override;
  bool set_bool(const AxRef& of, std::string_view attribute, bool value) override;
  bool set_string(const AxRef& of, std::string_view attribute, std::string_view value) override;

 private:
  detail::DesktopModel& m_;
};

// Announces a change whenever what the selection tracker reads differs from what
// it was at the last look: which application is in front, and its focused
// element's role, text and selection. Turned off, it announces nothing, as a
// desktop without accessibility events.
class SimFocusWatch final : public platform::FocusWatch {
 public:
  explicit SimFocusWatch(detail::DesktopModel& model) : m_(model) {}
  [[nodiscard]] std::optional<std::uint64_t> changes() const override;

  void set_announcing(bool on);
  // The desktop as it is now counts as seen: a change made before goes
  // unannounced, as in an application that tells nobody.
  void swallow();

 private:
  [[nodiscard]] std::string look() const;
  detail::DesktopModel& m_;
  mutable std::mutex mutex_;  // taken before the model's
  bool announcing_ = true;
  mutable std::string last_look_;
  mutable std::uint64_t count_ = 0;
};

class SimScreens final : public platform::Screens {
 public:
  [[nodiscard]] std::optional<Point> mouse_location() const override;
  [[nodiscard]] std::vector<ScreenInfo> screens() const override;
  // The first screen, in device pixels.
  [[nodiscard]] Result<std::optional<platform::Monitor>> primary_monitor() const override;
  bool push_cursor(CursorShape shape) override;
  void pop_cursor() override;
  void set_cursor(CursorShape shape) override;

  void set_mouse(std::optional<Point> location);
  void set_screens(std::vector<ScreenInfo> screens);
  void set_cursors_available(bool available);
  [[nodiscard]] CursorShape cursor() const;
  [[nodiscard]] std::size_t cursor_stack_depth() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Point> mouse_;
  std::vector<ScreenInfo> screens_;
  bool cursors_available_ = true;
  CursorShape cursor_ = CursorShape::Arrow;
  std::vector<CursorShape> stack_;
};

class SimPermissions final : public platform::Permissions {
 public:
  [[nodiscard]] bool accessibility_trusted() const override;
  bool request_accessibility_trust() override;
  [[nodiscard]] std::optional<std::int64_t> microphone_status() const override;
  void request_microphone_access() override;
  Status open_settings(platform::PermissionPane pane) override;

  void set_trusted(bool trusted);
  void set_microphone_status(std::optional<std::int64_t> status);
  // Without a settings program, opening one fails.
  void set_settings_program(bool installed);
  [[nodiscard]] int trust_prompts() const;
  [[nodiscard]] int microphone_requests() const;
  // The panes a settings program was started for, in order.
  [[nodiscard]] std::vector<platform::PermissionPane> opened_settings() const;
  // Holds up the microphone's status, as a hanging sound server would.
  SimStall& microphone_stall() const { return microphone_stall_; }

 private:
  mutable std::mutex mutex_;
  bool trusted_ = true;
  std::optional<std::int64_t> mic_ = platform::mic_status::Authorized;
  bool settings_program_ = true;
  int trust_prompts_ = 0;
  int mic_requests_ = 0;
  std::vector<platform::PermissionPane> opened_;
  mutable SimStall microphone_stall_;
};

class SimSound final : public platform::SoundPlayer {
 public:
  Status play_cue() override;
  void set_fails(bool fails);
  [[nodiscard]] int cues_played() const;

 private:
  mutable std::mutex mutex_;
  bool fails_ = false;
  int played_ = 0;
};

// ---------------------------------------------------------------------------

// Ports a test puts in place of the simulated ones.
struct PortOverrides {
  platform::Clipboard* clipboard = nullptr;
  platform::Workspace* workspace = nullptr;
  platform::Accessibility* accessibility = nullptr;
  platform::Screens* screens = nullptr;
  platform::KeyState* keys = nullptr;
};

class SimDesktop {
 public:
  SimDesktop();
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  platform::Platform& platform() { return platform_; }
  // The bundle with some ports replaced by the test's own.
  platform::Platform platform_with(const PortOverrides& overrides);

  // Applications.
  void add_app(SimApp app);
  void remove_app(std::int32_t pid);
  // Changes an application in place (focused element, failure switches, …).
  template <class F>
  void with_app(std::int32_t pid, F&& fn) {
    std::lock_guard lock(model_.mutex);
    auto it = model_.apps.find(pid);
    if (it != model_.apps.end()) std::forward<F>(fn)(it->second);
  }
  [[nodiscard]] std::optional<SimApp> app(std::int32_t pid) const;
  // The focused element of `pid`, as it is now.
  [[nodiscard]] std::optional<SimElement> focused(std::int32_t pid) const;
  void set_frontmost(std::optional<std::int32_t> pid);
  [[nodiscard]] std::int32_t own_pid() const;
  void set_own_pid(std::int32_t pid);

  SimEventLoop& loop() { return loop_; }
  SimWindows& windows() { return windows_; }
  SimWebViews& web_views() { return web_views_; }
  SimTray& tray() { return tray_; }
  SimLoginItem& login_item() { return login_item_; }
  SimUrlOpener& urls() { return urls_; }
  SimSchemeHandler& schemes() { return schemes_; }
  SimAppPaths& paths() { return paths_; }
  platform::StateRegistry& state() { return state_; }
  // The shell calls in order (see SimJournal), and a note of the test's own.
  [[nodiscard]] std::vector<std::string> journal() const { return journal_.entries(); }
  void note(std::string entry) { journal_.note(std::move(entry)); }
  SimKeys& keys() { return keys_; }
  SimInput& input() { return input_; }
  SimClipboard& clipboard() { return clipboard_; }
  SimWorkspace& workspace() { return workspace_; }
  SimAccessibility& accessibility() { return accessibility_; }
  SimFocusWatch& focus() { return focus_; }
  SimScreens& screens() { return screens_; }
  SimAudioHost& audio() { return audio_; }
  SimPermissions& permissions() { return permissions_; }
  SimSound& sound() { return sound_; }
  SimClock& clock() { return clock_; }

 private:
  detail::DesktopModel model_;
  SimClock clock_;
  SimScreens screens_;
  SimJournal journal_;
  SimEventLoop loop_;
  SimWindows windows_;
  SimWebViews web_views_;
  SimTray tray_;
  SimAppPaths paths_;
  SimLoginItem login_item_;
  SimUrlOpener urls_;
  SimSchemeHandler schemes_;
  platform::StateRegistry state_;
  SimKeys keys_;
  SimInput input_;
  SimClipboard clipboard_;
  SimWorkspace workspace_;
  SimAccessibility accessibility_;
  SimFocusWatch focus_;
  SimAudioHost audio_;
  SimPermissions permissions_;
  SimSound sound_;
  platform::Platform platform_;
};

}  // namespace orvalquin::sim
