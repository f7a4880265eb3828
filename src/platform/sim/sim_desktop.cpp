/*
 * Stands in for a whole desktop in memory: clock, keyboard, clipboard, applications,
 * accessibility, screens, permissions and sound. Clipboard, input, workspace, accessibility and
 * focus watch act on one shared model behind its mutex, so text written to the clipboard and
 * pasted lands in the frontmost application's focused element, where accessibility reads find it.
 * The clock, keys, screens, permissions and sound guard their own state. Where locks nest, the
 * keys' mutex comes before the clock's and the focus watch's before the model's; input consults
 * the keys while the model is unlocked.
 */
#include "platform/sim/sim_desktop.hpp"

#include <algorithm>
#include <cmath>

#include "support/unicode.hpp"

namespace orvalquin::sim {

namespace ax = platform::ax;

namespace {

// Where a paste, typed text or an AX write of the selection lands: over the
// selection when the value holds it, otherwise at the end.
void insert_text(SimElement& element, std::string_view text) {
  std::string value = element.value.value_or("");
  const std::string selection = element.selected_text.value_or("");
  // The selection is known by its text, not its position, so the first match is replaced: with
  // value "a b a" and selection "a", inserting "x" gives "x b a".
  std::size_t at = selection.empty() ? std::string::npos : value.find(selection);
  if (at == std::string::npos) {
    value += text;
  } else {
    value.replace(at, selection.size(), text);
  }
  element.value = std::move(value);
  // With the selection gone, the next insertion goes to the end: "abc" with "b" selected becomes
  // "aXc" after "X" and "aXcY" after "Y".
  element.selected_text.reset();
}

// The focused element of the frontmost application, if it takes text. Model mutex held.
SimElement* frontmost_target(detail::DesktopModel& m) {
  if (!m.frontmost) return nullptr;
  auto it = m.apps.find(*m.frontmost);
  if (it == m.apps.end() || !it->second.focused) return nullptr;
  // Points into the model's map, so it must not be kept once the mutex is released.
  return &*it->second.focused;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clock

MonoTime SimClock::now() const {
  // An arbitrary start well clear of the clock's epoch, so "2 s ago" is still a time.
  static const MonoTime start = MonoTime{} + std::chrono::hours(10);
  std::lock_guard lock(mutex_);
  return start + std::chrono::duration_cast<MonoTime::duration>(offset_);
}

time::UtcTime SimClock::utc_now() const {
  using namespace std::chrono;
  static const time::UtcTime start = sys_days{year{2026} / March / 9} + hours(12);
  std::lock_guard lock(mutex_);
  return start + offset_;
}

// now() and utc_now() add the same offset to their fixed starts, so a step of 2 s moves both by 2
// s. No waiting thread is woken by it.
void SimClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  offset_ += by;
}

// ---------------------------------------------------------------------------
// Keys

bool SimKeys::down_locked(KeyCode code) const {
  if (std::find(down_.begin(), down_.end(), code) != down_.end()) return true;
  // A planned hold includes its start and excludes its end: held from 1 s to 3 s, the key is down
  // at 1 s and up at 3 s. The clock locks its own mutex while ours is held, so the clock must not
  // call back into the keys.
  const MonoTime now = clock_.now();
  return std::any_of(timeline_.begin(), timeline_.end(),
                     [&](const Hold& h) { return h.code == code && h.from <= now && now < h.to; });
}

bool SimKeys::key_down(KeyCode code) const {
  std::lock_guard lock(mutex_);
  return down_locked(code);
}

std::uint64_t SimKeys::modifier_flags() const {
  std::lock_guard lock(mutex_);
  return flags_locked();
}

std::uint64_t SimKeys::flags_locked() const {
  std::uint64_t flags = 0;
  // Walks the key codes from one end of the modifier block to the other, so a modifier with a code
  // outside this range would not show in the flags.
  for (KeyCode code = platform::keycode::RightSuper; code <= platform::keycode::RightControl; ++code) {
    if (code == platform::keycode::CapsLock) continue;  // a state, not a held key
    if (down_locked(code)) flags |= std::uint64_t{1} << platform::modifier_bit_for(code);
  }
  if (caps_lock_) flags |= std::uint64_t{1} << platform::modifier_bit::CapsLock;
  return flags;
}

platform::KeySnapshot SimKeys::snapshot() const {
  platform::KeySnapshot snap;
  // Flags and keys are gathered under one hold of the mutex, so no press or release can fall
  // between them.
  std::lock_guard lock(mutex_);
  snap.flags = flags_locked();
  const auto mark = [&](KeyCode code) {
    // Codes below kKeys are marked by their own number, the next kUnnamedKeys by their distance
    // from kKeys (the code equal to kKeys becomes unnamed key 0), and higher ones are left out.
    if (code < platform::KeySnapshot::kKeys) {
      snap.keys.set(code);
    } else if (const std::size_t number = code - platform::KeySnapshot::kKeys;
               number < platform::KeySnapshot::kUnnamedKeys) {
      snap.unnamed.set(number);
    }
  };
  for (const KeyCode code : down_) mark(code);
  const MonoTime now = clock_.now();
  for (const Hold& hold : timeline_) {
    if (hold.from <= now && now < hold.to) mark(hold.code);
  }
  return snap;
}

void SimKeys::press(KeyCode code) {
  std::lock_guard lock(mutex_);
  // Each press flips the Caps Lock state, and release() leaves it as it is. Two presses without a
  // release between them therefore turn it on and off again, although the key is listed as down
  // once.
  if (code == platform::keycode::CapsLock) caps_lock_ = !caps_lock_;
  if (std::find(down_.begin(), down_.end(), code) == down_.end()) down_.push_back(code);
  count_change();
}

void SimKeys::release(KeyCode code) {
  std::lock_guard lock(mutex_);
  std::erase(down_, code);
  count_change();
}

// Called with the mutex held. It counts calls rather than differences: pressing a key that is
// already down also raises the count and wakes the waiters.
void SimKeys::count_change() {
  ++changes_;
  changed_.notify_all();
}

std::optional<std::uint64_t> SimKeys::changes() const {
  std::lock_guard lock(mutex_);
  // A planned hold starts and ends by the clock alone, with no call that could raise the count. No
  // number is given then, which tells the caller to poll.
  if (!timeline_.empty()) return std::nullopt;
  return changes_;
}

// `seen` is a count from changes(). If it was 4 and a press made it 5 before this call, the wait
// ends at once with true, so a change in between is not lost. The timeout runs in real time, not
// on the simulated clock. With planned holds it returns false without waiting.
bool SimKeys::wait_for_change(std::uint64_t seen, std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  if (!timeline_.empty()) return false;
  // Raised before the wait lets go of the mutex: whoever reads waiters() as 1 knows that the
  // thread has already compared its count and will be woken by the next press.
  ++waiters_;
  changed_.wait_for(lock, timeout, [&] { return changes_ != seen; });
  --waiters_;
  return changes_ != seen;
}

int SimKeys::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_;
}

void SimKeys::hold_between(KeyCode code, MonoTime from, MonoTime to) {
  std::lock_guard lock(mutex_);
  timeline_.push_back({code, from, to});
  count_change();  // a waiter wakes and finds it must poll now
}

void SimKeys::set_caps_lock(bool on) {
  std::lock_guard lock(mutex_);
  // Sets the state without marking the key as down, so the flags show Caps Lock while key_down()
  // for it stays false.
  caps_lock_ = on;
  count_change();
}

// ---------------------------------------------------------------------------
// Clipboard

Status SimClipboard::open() {
  std::lock_guard lock(m_.mutex);
  if (m_.clipboard_faults.open_fails) return fail("clipboard unavailable");
  return ok();
}

Result<std::string> SimClipboard::read_text() {
  std::lock_guard lock(m_.mutex);
  auto& f = m_.clipboard_faults;
  // Counts down over reads: a value of 2 fails the next two, whether through read_text() or
  // read_all(), and the third goes through. This comes before the check for text, so an empty
  // clipboard uses up failures too.
  if (f.read_failures > 0) {
    --f.read_failures;
    return fail("clipboard read failed");
  }
  if (!m_.clipboard) return fail("clipboard holds no text");
  // The readback faults apply while the content is our own last write. The mark stays up after a
  // read and falls when set_text() or set_content() puts something else there, so those contents
  // are returned unaltered.
  if (m_.readback_pending && f.readback_mismatches > 0) {
    --f.readback_mismatches;
    return *m_.clipboard + "~";  // other text, one character longer
  }
  if (m_.readback_pending && f.readback_normalised) {
    // Same number of characters, other bytes: what a clipboard that normalises text returns.
    const std::size_t n = unicode::code_point_count(*m_.clipboard);
    std::string other(n, '?');
    return other == *m_.clipboard ? std::string(n, '!') : other;
  }
  return *m_.clipboard;
}

Status SimClipboard::write_text(std::string_view text) {
  std::lock_guard lock(m_.mutex);
  // A failing write leaves the previous content in place and is not listed among the writes.
  if (m_.clipboard_faults.write_fails) return fail("clipboard write failed");
  m_.clipboard = std::string(text);
  // A text write replaces the whole clipboard, so the other forms of the earlier content must go
  // as well; otherwise read_all() would mix two contents.
  m_.clipboard_other.clear();
  m_.clipboard_writes.emplace_back(text);
  m_.readback_pending = true;
  return ok();
}

namespace {

// Puts the text first and the other forms after it. The caller holds the model's mutex.
platform::ClipboardContent content_of(const detail::DesktopModel& m) {
  platform::ClipboardContent content;
  if (m.clipboard) content = platform::ClipboardContent::of_text(*m.clipboard);
  content.formats.insert(content.formats.end(), m.clipboard_other.begin(), m.clipboard_other.end());
  return content;
}

// The forms besides the UTF-8 text, which the model keeps in its text cell.
std::vector<platform::ClipboardFormat> other_forms(const platform::ClipboardContent& content) {
  std::vector<platform::ClipboardFormat> others;
  for (const auto& format : content.formats) {
    // The text targets are left out because content_of() makes them anew from the text cell; kept
    // here too, they would be offered twice.
    if (std::ranges::find(platform::kUtf8TextTargets, std::string_view(format.target)) ==
        std::end(platform::kUtf8TextTargets)) {
      others.push_back(format);
    }
  }
  return others;
}

}  // namespace

Result<platform::ClipboardContent> SimClipboard::read_all(std::size_t max_bytes) {
  std::lock_guard lock(m_.mutex);
  auto& f = m_.clipboard_faults;
  if (f.read_failures > 0) {
    --f.read_failures;
    return fail("clipboard read failed");
  }
  // A copy of the model's content, so moving forms out of it below leaves the clipboard intact.
  // With nothing on the clipboard the result is an empty content, where read_text() reports a
  // failure.
  platform::ClipboardContent offered = content_of(m_);
  platform::ClipboardContent kept;
  for (auto& format : offered.formats) {
    // Checked form by form against what is kept so far: with a limit of 10 and 6 bytes kept, a
    // form of 5 is dropped, yet a following one of 4 still fits.
    if (kept.byte_count() + format.data.size() > max_bytes) {
      kept.dropped.push_back(format.target + ": larger than the size kept");
    } else {
      kept.formats.push_back(std::move(format));
    }
  }
  return kept;
}

Status SimClipboard::write_all(const platform::ClipboardContent& content) {
  std::lock_guard lock(m_.mutex);
  if (m_.clipboard_faults.write_fails) return fail("clipboard write failed");
  m_.clipboard = content.text();
  m_.clipboard_other = other_forms(content);
  // A content without text is listed as an empty string, so each successful write adds one entry.
  m_.clipboard_writes.push_back(content.text().value_or(""));
  m_.readback_pending = true;
  return ok();
}

platform::ClipboardContent SimClipboard::content() const {
  std::lock_guard lock(m_.mutex);
  return content_of(m_);
}

// Acts as a copy made outside the application: it ignores the write faults, adds nothing to the
// list of writes and ends the readback faults' hold on the content.
void SimClipboard::set_content(const platform::ClipboardContent& content) {
  std::lock_guard lock(m_.mutex);
  m_.clipboard = content.text();
  m_.clipboard_other = other_forms(content);
  m_.readback_pending = false;
}

std::optional<std::string> SimClipboard::text() const {
  std::lock_guard lock(m_.mutex);
  return m_.clipboard;
}

void SimClipboard::set_text(std::optional<std::string> text) {
  // The user (or another program) copies: not a write of ours to read back.
  std::lock_guard lock(m_.mutex);
  m_.clipboard = std::move(text);
  m_.clipboard_other.clear();
  m_.readback_pending = false;
}

void SimClipboard::set_faults(ClipboardFaults faults) {
  std::lock_guard lock(m_.mutex);
  m_.clipboard_faults = faults;
}

std::vector<std::string> SimClipboard::writes() const {
  std::lock_guard lock(m_.mutex);
  return m_.clipboard_writes;
}

// ---------------------------------------------------------------------------
// Input

bool SimInput::modifier_held() const {
  if (!keys_) return false;
  // Caps Lock is a state, not a held key: it does not turn a chord into another.
  return (keys_->modifier_flags() & ~(std::uint64_t{1} << platform::modifier_bit::CapsLock)) != 0;
}

Status SimInput::post_paste() {
  const bool spoiled_if_faulty = modifier_held();  // read before the model lock: SimKeys has its own
  std::lock_guard lock(m_.mutex);
  if (m_.input_faults.paste_fails) return fail("paste events could not be created");
  // Recorded as soon as the event counts as posted, before it is known whether the text lands
  // anywhere. From here on the answer is ok in each case, so a caller learns the effect from the
  // element alone.
  m_.keystrokes.emplace_back("paste");
  // A held modifier turns the chord into another one, so nothing is inserted. This takes both the
  // scripted fault and a key that is really down.
  if (spoiled_if_faulty && m_.input_faults.held_modifiers_spoil_keystrokes) return ok();
  SimElement* target = frontmost_target(m_);
  if (target && !target->ignores_writes && m_.clipboard) insert_text(*target, *m_.clipboard);
  return ok();
}

Status SimInput::prepare_typing() {
  std::lock_guard lock(m_.mutex);
  if (m_.input_faults.typing_unavailable) return fail("no keyboard simulator");
  return ok();
}

Status SimInput::type_text(std::string_view text) {
  const bool spoiled_if_faulty = modifier_held();
  std::lock_guard lock(m_.mutex);
  // Checked again here because typing does not depend on prepare_typing() having been called.
  if (m_.input_faults.typing_unavailable) return fail("no keyboard simulator");
  if (m_.input_faults.typing_fails) return fail("key events could not be posted");
  m_.keystrokes.push_back("type:" + std::string(text));
  if (spoiled_if_faulty && m_.input_faults.held_modifiers_spoil_keystrokes) return ok();
  SimElement* target = frontmost_target(m_);
  if (target && !target->ignores_writes) insert_text(*target, text);
  return ok();
}

// The model's mutex is released before the keys' own is taken, so the two are not held together.
// When the fault is set, nothing is recorded and the keys stay down.
Status SimInput::release_keys(std::span<const KeyCode> keys) {
  {
    std::lock_guard lock(m_.mutex);
    if (m_.input_faults.release_fails) return fail("key-up events could not be posted");
    for (KeyCode code : keys) m_.keystrokes.push_back("release:" + std::to_string(code));
  }
  if (keys_) {
    for (KeyCode code : keys) keys_->release(code);
  }
  return ok();
}

void SimInput::set_faults(InputFaults faults) {
  std::lock_guard lock(m_.mutex);
  m_.input_faults = faults;
}

std::vector<std::string> SimInput::keystrokes() const {
  std::lock_guard lock(m_.mutex);
  return m_.keystrokes;
}

// ---------------------------------------------------------------------------
// Workspace

std::optional<RunningApp> SimWorkspace::frontmost_app() const {
  std::lock_guard lock(m_.mutex);
  if (!m_.frontmost) return std::nullopt;
  auto it = m_.apps.find(*m_.frontmost);
  // The frontmost pid need not belong to a known application; it is then reported without a bundle
  // id.
  if (it == m_.apps.end()) return RunningApp{std::nullopt, *m_.frontmost};
  return RunningApp{it->second.bundle_id, it->second.pid};
}

bool SimWorkspace::activate(std::int32_t pid) {
  std::lock_guard lock(m_.mutex);
  // Noted before the lookup, so requests for unknown pids are listed too.
  m_.activation_requests.push_back(pid);
  auto it = m_.apps.find(pid);
  if (it == m_.apps.end()) return false;
  // An application that refuses still yields true, since true means the pid was found. Whether it
  // came to the front shows in frontmost_app().
  if (!it->second.refuses_activation) m_.frontmost = pid;
  return true;
}

std::int32_t SimWorkspace::own_pid() const {
  std::lock_guard lock(m_.mutex);
  return m_.own_pid;
}

std::vector<std::int32_t> SimWorkspace::activation_requests() const {
  std::lock_guard lock(m_.mutex);
  return m_.activation_requests;
}

// ---------------------------------------------------------------------------
// Accessibility

namespace {

// Holds a pid and a kind instead of a pointer into the model, so each use looks the application up
// again and a removed one yields nothing rather than a dangling reference. A Focused handle
// therefore means whatever has the focus at the time of the call, not the element that had it when
// the handle was made.
struct SimAxElement final : platform::AxElement {
  enum class Kind { Application, Window, Focused };
  SimAxElement(std::int32_t p, Kind k) : pid(p), kind(k) {}
  std::int32_t pid;
  Kind kind;
};

// Gives null for an empty reference and for an element of another implementation, which the
// callers treat as having no attributes.
const SimAxElement* as_sim(const AxRef& ref) { return dynamic_cast<const SimAxElement*>(ref.get()); }

}  // namespace

AxRef SimAccessibility::application(std::int32_t pid) {
  std::lock_guard lock(m_.mutex);
  auto it = m_.apps.find(pid);
  // Availability is checked when the application handle is made; handles given out earlier go on
  // working after it is switched off.
  if (it == m_.apps.end() || it->second.ax_unavailable) return nullptr;
  return std::make_shared<SimAxElement>(pid, SimAxElement::Kind::Application);
}

AxRef SimAccessibility::element(const AxRef& of, std::string_view attribute) {
  const SimAxElement* e = as_sim(of);
  // Window and Focused handles have no children here; the path is always application first, then
  // its window or focused element.
  if (!e || e->kind != SimAxElement::Kind::Application) return nullptr;
  std::lock_guard lock(m_.mutex);
  auto it = m_.apps.find(e->pid);
  if (it == m_.apps.end()) return nullptr;
  SimApp& app = it->second;
  if (attribute == ax::kFocusedWindow) {
    if (!app.window_title) return nullptr;
    return std::make_shared<SimAxElement>(e->pid, SimAxElement::Kind::Window);
  }
  if (attribute == ax::kFocusedUIElement) {
    // Counts down per read: with 2, the first two reads find no element and the third does.
    // Reading the focused window does not touch the counter.
    if (app.focus_read_failures > 0) {
      --app.focus_read_failures;
      return nullptr;
    }
    if (!app.focused) return nullptr;
    return std::make_shared<SimAxElement>(e->pid, SimAxElement::Kind::Focused);
  }
  return nullptr;
}

std::optional<std::string> SimAccessibility::string_value(const AxRef& of, std::string_view attribute) {
  const SimAxElement* e = as_sim(of);
  if (!e) return std::nullopt;
  std::lock_guard lock(m_.mutex);
  auto it = m_.apps.find(e->pid);
  if (it == m_.apps.end()) return std::nullopt;
  const SimApp& app = it->second;
  switch (e->kind) {
    case SimAxElement::Kind::Window:
      if (attribute == ax::kTitle) return app.window_title;
      return std::nullopt;
    case SimAxElement::Kind::Focused:
      // The focus may have gone since the handle was made.
      if (!app.focused) return std::nullopt;
      if (attribute == ax::kRole) return app.focused->role;
      if (attribute == ax::kSubrole) return app.focused->subrole;
      if (attribute == ax::kValue) return app.focused->value;
      if (attribute == ax::kSelectedText) return app.focused->selected_text;
      return std::nullopt;
    case SimAxElement::Kind::Application:
      return std::nullopt;
  }
  return std::nullopt;
}

// The value is ignored: setting either attribute to false counts in `prime_count` just as true
// does.
bool SimAccessibility::set_bool(const AxRef& of, std::string_view attribute, bool /*value*/) {
  const SimAxElement* e = as_sim(of);
  if (!e || e->kind != SimAxElement::Kind::Application) return false;
  if (attribute != ax::kManualAccessibility && attribute != ax::kEnhancedUserInterface) return false;
  std::lock_guard lock(m_.mutex);
  auto it = m_.apps.find(e->pid);
  if (it == m_.apps.end()) return false;
  ++it->second.prime_count;
  return true;
}

bool SimAccessibility::set_string(const AxRef& of, std::string_view attribute, std::string_view value) {
  const SimAxElement* e = as_sim(of);
  if (!e || e->kind != SimAxElement::Kind::Focused || attribute != ax::kSelectedText) return false;
  std::lock_guard lock(m_.mutex);
  auto it = m_.apps.find(e->pid);
  if (it == m_.apps.end() || !it->second.focused) return false;
  SimElement& element = *it->second.focused;
  // Two kinds of stubborn element: one that refuses says so with false, one that ignores answers
  // true and stays unchanged, so a caller has to read the value back to tell.
  if (element.refuses_writes) return false;
  if (!element.ignores_writes) insert_text(element, value);
  return true;
}

// ---------------------------------------------------------------------------
// Screens

std::optional<Point> SimScreens::mouse_location() const {
  std::lock_guard lock(mutex_);
  return mouse_;
}
std::vector<ScreenInfo> SimScreens::screens() const {
  std::lock_guard lock(mutex_);
  return screens_;
}
Result<std::optional<platform::Monitor>> SimScreens::primary_monitor() const {
  std::lock_guard lock(mutex_);
  // No screens is a success without a monitor, not an error.
  if (screens_.empty()) return std::optional<platform::Monitor>();
  const auto& s = screens_.front();
  // The first screen counts as the primary one, and its size is turned into pixels: 1440 by 900 at
  // scale 2 gives 2880 by 1800. Fractions are rounded, so 1366 at 1.25 (1707.5) becomes 1708.
  return std::optional<platform::Monitor>(
      platform::Monitor{"primary",
                        {static_cast<std::uint32_t>(std::lround(s.frame.width * s.backing_scale)),
                         static_cast<std::uint32_t>(std::lround(s.frame.height * s.backing_scale))},
                        s.backing_scale});
}
bool SimScreens::push_cursor(CursorShape shape) {
  std::lock_guard lock(mutex_);
  // Nothing is stacked on false, so the caller must not pop for it: that pop would undo an earlier
  // push.
  if (!cursors_available_) return false;
  stack_.push_back(cursor_);
  cursor_ = shape;
  return true;
}
void SimScreens::pop_cursor() {
  std::lock_guard lock(mutex_);
  // A pop without a matching push leaves the cursor as it is.
  if (stack_.empty()) return;
  cursor_ = stack_.back();
  stack_.pop_back();
}
void SimScreens::set_cursor(CursorShape shape) {
  std::lock_guard lock(mutex_);
  // Replaces the current shape without touching the stack, so a later pop still restores the shape
  // saved by the push.
  if (cursors_available_) cursor_ = shape;
}
void SimScreens::set_mouse(std::optional<Point> location) {
  std::lock_guard lock(mutex_);
  mouse_ = location;
}
void SimScreens::set_screens(std::vector<ScreenInfo> screens) {
  std::lock_guard lock(mutex_);
  screens_ = std::move(screens);
}
void SimScreens::set_cursors_available(bool available) {
  std::lock_guard lock(mutex_);
  cursors_available_ = available;
}
CursorShape SimScreens::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}
std::size_t SimScreens::cursor_stack_depth() const {
  std::lock_guard lock(mutex_);
  return stack_.size();
}

// ---------------------------------------------------------------------------
// Permissions and sound

bool SimPermissions::accessibility_trusted() const {
  std::lock_guard lock(mutex_);
  return trusted_;
}
bool SimPermissions::request_accessibility_trust() {
  std::lock_guard lock(mutex_);
  // Counts a prompt when trust is missing, but does not grant it; that takes set_trusted().
  if (!trusted_) ++trust_prompts_;
  return trusted_;
}
std::optional<std::int64_t> SimPermissions::microphone_status() const {
  // Passed before the mutex is taken, so the setters and counters stay usable while a status query
  // is held up.
  microphone_stall_.pass();
  std::lock_guard lock(mutex_);
  return mic_;
}
void SimPermissions::request_microphone_access() {
  // Only the request is counted; the status stays as it was until set_microphone_status() supplies
  // the user's answer.
  std::lock_guard lock(mutex_);
  ++mic_requests_;
}
void SimPermissions::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}
void SimPermissions::set_microphone_status(std::optional<std::int64_t> status) {
  std::lock_guard lock(mutex_);
  mic_ = status;
}
Status SimPermissions::open_settings(platform::PermissionPane pane) {
  std::lock_guard lock(mutex_);
  // A pane that could not be opened is not listed in opened_settings().
  if (!settings_program_) return failf("no settings program for {} is installed", platform::to_string(pane));
  opened_.push_back(pane);
  return ok();
}
void SimPermissions::set_settings_program(bool installed) {
  std::lock_guard lock(mutex_);
  settings_program_ = installed;
}
std::vector<platform::PermissionPane> SimPermissions::opened_settings() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
int SimPermissions::trust_prompts() const {
  std::lock_guard lock(mutex_);
  return trust_prompts_;
}
int SimPermissions::microphone_requests() const {
  std::lock_guard lock(mutex_);
  return mic_requests_;
}

Status SimSound::play_cue() {
  std::lock_guard lock(mutex_);
  if (fails_) return fail("sound player could not start");
  ++played_;
  return ok();
}
void SimSound::set_fails(bool fails) {
  std::lock_guard lock(mutex_);
  fails_ = fails;
}
int SimSound::cues_played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

// ---------------------------------------------------------------------------
// Focus watch

std::string SimFocusWatch::look() const {
  // Sums up the focus as one string to compare: pid 42 with bundle id "notes", role "field", value
  // "hi" and no selection gives "42|notes|ax|field|hi|-". No frontmost application gives "-", and
  // a pid without an entry gives the number alone. The window title and subrole are not part of
  // it, so a change in them does not count.
  std::lock_guard lock(m_.mutex);
  if (!m_.frontmost) return "-";
  std::string out = std::to_string(*m_.frontmost);
  const auto it = m_.apps.find(*m_.frontmost);
  if (it == m_.apps.end()) return out;
  const SimApp& app = it->second;
  out += '|' + app.bundle_id.value_or("-") + (app.ax_unavailable ? "|no-ax" : "|ax");
  if (const auto& f = app.focused) {
    out += '|' + f->role + '|' + f->value.value_or("-") + '|' + f->selected_text.value_or("-");
  }
  return out;
}

std::optional<std::uint64_t> SimFocusWatch::changes() const {
  std::lock_guard lock(mutex_);
  if (!announcing_) return std::nullopt;
  // Changes are found when someone asks, by comparing with the last look. Several between two
  // calls count as one, and a change that was undone in the meantime does not count. look() locks
  // the model while our mutex is held, so this must not be called with the model locked.
  if (std::string now = look(); now != last_look_) {
    last_look_ = std::move(now);
    ++count_;
  }
  return count_;
}

void SimFocusWatch::set_announcing(bool on) {
  std::lock_guard lock(mutex_);
  // The last look is not refreshed while announcing is off, so the first changes() after switching
  // it on counts everything that differs as one change.
  announcing_ = on;
}

void SimFocusWatch::swallow() {
  std::lock_guard lock(mutex_);
  // Takes the present state as already seen without raising the count, so the next changes()
  // misses what happened before this call.
  last_look_ = look();
}

// ---------------------------------------------------------------------------
// Desktop

SimDesktop::SimDesktop()
    : loop_(journal_),
      windows_(journal_, loop_),
      web_views_(journal_, loop_),
      tray_(journal_, loop_),
      login_item_(journal_, paths_),
      keys_(clock_),
      input_(model_, &keys_),
      clipboard_(model_),
      workspace_(model_),
      accessibility_(model_),
      focus_(model_),
      platform_{.loop = loop_,
                .windows = windows_,
                .web_views = web_views_,
                .tray = tray_,
                .login_item = login_item_,
                .urls = urls_,
                .schemes = schemes_,
                .paths = paths_,
                .state = state_,
                .keys = keys_,
                .input = input_,
                .clipboard = clipboard_,
                .workspace = workspace_,
                .accessibility = accessibility_,
                .focus = focus_,
                .screens = screens_,
                .overlay = windows_,
                .audio = audio_,
                .permissions = permissions_,
                .sound = sound_,
                .clock = clock_} {
  // The web views get their configuration before the first window opens, and the windows open in
  // the order the launch lists them.
  loop_.on_launch([this](const platform::ShellLaunch& launch) {
    web_views_.configure(launch.web);
    for (const auto& def : launch.windows) windows_.open(def);
  });
}

platform::Platform SimDesktop::platform_with(const PortOverrides& overrides) {
  // The overrides are not owned and must outlive the returned platform. They replace what the
  // application is handed, not the simulation's inner wiring: input still pastes from the model's
  // clipboard and asks our own keys for held modifiers.
  platform::Platform p = platform_;
  return platform::Platform{
      .loop = p.loop,
      .windows = p.windows,
      .web_views = p.web_views,
      .tray = p.tray,
      .login_item = p.login_item,
      .urls = p.urls,
      .schemes = p.schemes,
      .paths = p.paths,
      .state = p.state,
      .keys = overrides.keys != nullptr ? *overrides.keys : p.keys,
      .input = p.input,
      .clipboard = overrides.clipboard != nullptr ? *overrides.clipboard : p.clipboard,
      .workspace = overrides.workspace != nullptr ? *overrides.workspace : p.workspace,
      .accessibility = overrides.accessibility != nullptr ? *overrides.accessibility : p.accessibility,
      .focus = p.focus,
      .screens = overrides.screens != nullptr ? *overrides.screens : p.screens,
      .overlay = p.overlay,
      .audio = p.audio,
      .permissions = p.permissions,
      .sound = p.sound,
      .clock = p.clock};
}

void SimDesktop::add_app(SimApp app) {
  std::lock_guard lock(model_.mutex);
  const auto pid = app.pid;
  // An application with the same pid is replaced whole, including its counters and focused
  // element. Adding one does not bring it to the front.
  model_.apps.insert_or_assign(pid, std::move(app));
}

void SimDesktop::remove_app(std::int32_t pid) {
  std::lock_guard lock(model_.mutex);
  model_.apps.erase(pid);
  // Without this the frontmost pid would go on naming the removed application. No other one moves
  // up in its place.
  if (model_.frontmost == pid) model_.frontmost.reset();
}

std::optional<SimApp> SimDesktop::app(std::int32_t pid) const {
  std::lock_guard lock(model_.mutex);
  auto it = model_.apps.find(pid);
  if (it == model_.apps.end()) return std::nullopt;
  // A copy: it does not follow later changes, and editing it has no effect until it is passed to
  // add_app().
  return it->second;
}

std::optional<SimElement> SimDesktop::focused(std::int32_t pid) const {
  auto a = app(pid);
  if (!a) return std::nullopt;
  return a->focused;
}

void SimDesktop::set_frontmost(std::optional<std::int32_t> pid) {
  std::lock_guard lock(model_.mutex);
  // Sets the pid directly, unlike activate(): it may be unknown, a refusal to activate is not
  // consulted, and no request is recorded.
  model_.frontmost = pid;
}

std::int32_t SimDesktop::own_pid() const {
  std::lock_guard lock(model_.mutex);
  return model_.own_pid;
}

void SimDesktop::set_own_pid(std::int32_t pid) {
  std::lock_guard lock(model_.mutex);
  model_.own_pid = pid;
}

}  // namespace orvalquin::sim
