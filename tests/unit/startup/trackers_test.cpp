/*
 * Drives the cursor, selection and hover trackers on a simulated desktop and checks what they
 * place, remember and emit. Ticks are called by hand on the test thread, which counts as the main
 * thread, except where a test uses `start` or a second thread; probes from there have to go
 * through the loop. Wrapped screen and workspace services count the queries and can make them
 * throw. The trackers read the signed-in flag from the registered `AppState`, and the cursor
 * tracker writes the last target application into it, so the state is registered before the first
 * tick wherever sign-in matters.
 */
#include "startup/trackers.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "dictation/overlay_hover.hpp"
#include "platform/event_names.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "support/log.hpp"

namespace orvalquin::trackers {
namespace {

using namespace std::chrono_literals;
using platform::LogicalPosition;
using platform::Point;
using platform::ScreenInfo;

constexpr std::string_view kOverlay = "overlay";
constexpr std::int32_t kEditor = 501;

// Primary 1440 × 900 with a 70-point dock at the bottom.
const ScreenInfo kPrimary{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}};
// Where a 200 × 40 overlay lands on it.
constexpr LogicalPosition kOnPrimary{620, 900 - 40 - 82};
// A point inside that placed overlay.
constexpr Point kOverPlacedOverlay{700, 800};

// Records which threads ran the desktop queries and can make them throw, to show
// where the probes run and what a failing probe does.
struct QueryLog {
  std::atomic<bool> fails{false};
  mutable std::mutex mutex;
  mutable std::vector<std::thread::id> threads;
  void seen() const {
    {
      // The lock ends with this block, before the throw. The query is recorded first, so one that
      // fails still counts.
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    }
    if (fails) throw std::runtime_error("desktop query failed");
  }
  std::size_t count() const {
    std::lock_guard lock(mutex);
    return threads.size();
  }
  std::vector<std::thread::id> all() const {
    std::lock_guard lock(mutex);
    return threads;
  }
};

// Passes calls on to the simulated screens, recording the three read queries first. A failing
// query throws before the simulation is asked. The cursor-shape calls go through unrecorded, so
// they do not disturb the counts. The wrapped object is held by reference and must outlive this
// one.
class LoggedScreens final : public platform::Screens {
 public:
  explicit LoggedScreens(sim::SimScreens& inner) : inner_(inner) {}
  [[nodiscard]] std::optional<Point> mouse_location() const override {
    log.seen();
    return inner_.mouse_location();
  }
  [[nodiscard]] std::vector<ScreenInfo> screens() const override {
    log.seen();
    return inner_.screens();
  }
  [[nodiscard]] Result<std::optional<platform::Monitor>> primary_monitor() const override {
    log.seen();
    return inner_.primary_monitor();
  }
  bool push_cursor(platform::CursorShape shape) override { return inner_.push_cursor(shape); }
  void pop_cursor() override { inner_.pop_cursor(); }
  void set_cursor(platform::CursorShape shape) override { inner_.set_cursor(shape); }
  QueryLog log;

 private:
  sim::SimScreens& inner_;
};

// Here only `frontmost_app` is recorded, so its count stands for how often a tracker looked at the
// application in front; `activate` and `own_pid` pass through unrecorded.
class LoggedWorkspace final : public platform::Workspace {
 public:
  explicit LoggedWorkspace(sim::SimWorkspace& inner) : inner_(inner) {}
  [[nodiscard]] std::optional<platform::RunningApp> frontmost_app() const override {
    log.seen();
    return inner_.frontmost_app();
  }
  bool activate(std::int32_t pid) override { return inner_.activate(pid); }
  [[nodiscard]] std::int32_t own_pid() const override { return inner_.own_pid(); }
  QueryLog log;

 private:
  sim::SimWorkspace& inner_;
};

// The three null arguments mean that a tick in these tests has to work without those parts of the
// state.
std::shared_ptr<AppState> make_state() {
  return std::make_shared<AppState>("https://backend.example", nullptr, std::make_shared<SharedSettings>(), nullptr,
                                    nullptr);
}

// The payloads of `event`, in order.
std::vector<bool> flags(sim::SimDesktop& desk, std::string_view event) {
  std::vector<bool> out;
  for (const auto& e : desk.web_views().events()) {
    if (e.name == event) out.push_back(e.payload.get<bool>());
  }
  return out;
}

// Counts moves from the journal. Setting the position through `with_window`, as `SetUp` does, adds
// no such entry, so the count after the first cursor tick is 1.
int overlay_moves(const sim::SimDesktop& desk) {
  int n = 0;
  for (const auto& entry : desk.journal()) n += entry == "move:overlay" ? 1 : 0;
  return n;
}

// Runs `fn` on a thread that is not the main thread and waits for it.
template <class F>
void off_main(F fn) {
  // On the main thread a tick can run its probe directly; from here it has to go through the loop,
  // which is what lets a test produce a missing reply.
  std::thread worker(std::move(fn));
  worker.join();
}

// A signed-in desktop: one screen, a text editor in front, a visible overlay.
class Trackers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a registered state the trackers behave as if signed in, so the sign-out tests depend
    // on this.
    ASSERT_TRUE(register_app_state(desk.state(), state));
    state->signed_in = true;
    desk.screens().set_screens({kPrimary});
    desk.screens().set_mouse(Point{100, 400});
    desk.add_app({.pid = kEditor, .bundle_id = "com.apple.TextEdit", .focused = sim::SimElement{.value = "hello"}});
    desk.set_frontmost(kEditor);
    desk.windows().add_window({.label = std::string(kOverlay), .width = 200, .height = 40});
    desk.windows().with_window(kOverlay, [](sim::SimWindow& w) {
      // The top left is (620, 778): (1440 - 200) / 2 across and 900 - 40 - 82 down, the 82 being
      // the 70-point dock and a gap of 12. The overlay covers 620 to 820 by 778 to 818, so the
      // pointer at (700, 800) is inside it.
      w.position = kOnPrimary;
      w.visible = true;
    });
  }

  void select(std::optional<std::string> text) {
    // Expects the editor to have a focused element, as `SetUp` gives it. Changing the text also
    // counts as an announced change, unless the test drops that with `focus().swallow()`.
    desk.with_app(kEditor, [&](sim::SimApp& a) { a.focused->selected_text = std::move(text); });
  }
  void set_overlay_visible(bool visible) {
    desk.windows().with_window(kOverlay, [&](sim::SimWindow& w) { w.visible = visible; });
  }
  std::vector<bool> flags(std::string_view event) { return trackers::flags(desk, event); }
  int overlay_moves() { return trackers::overlay_moves(desk); }
  std::size_t queries() const { return screens.log.count() + workspace.log.count(); }
  // The order matters: the cursor tracker places the overlay before the hover tracker compares it
  // with the pointer.
  void tick_all() {
    cursor.tick();
    selection.tick();
    hover.tick();
  }
  // Text selected and the pointer over the overlay, seen by all three.
  void settle_selected_and_hovered() {
    select("word");
    desk.screens().set_mouse(kOverPlacedOverlay);
    tick_all();
  }

  // Order matters from here to the trackers: the wrappers refer to the desk, the platform to the
  // wrappers, and the trackers take the platform. Members are built top down and destroyed bottom
  // up, which keeps alive what the later ones refer to.
  sim::SimDesktop desk;
  LoggedScreens screens{desk.screens()};
  LoggedWorkspace workspace{desk.workspace()};
  platform::Platform app = desk.platform_with({.workspace = &workspace, .screens = &screens});
  std::shared_ptr<AppState> state = make_state();
  CursorTracker cursor{app};
  SelectionTracker selection{app};
  HoverTracker hover{app};
};

TEST(TrackerScreenKey, WholePointsTruncateAndSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Truncation goes toward zero, so -12.9 gives -12, not -13. Values outside the range must be
  // caught before a cast, which is undefined for them in C++. The largest int64 is 2^63 - 1, which
  // a double cannot hold exactly, so 2^63 has to be treated as too large, while -2^63 is exact and
  // fits.
  const struct {
    double in;
    std::int64_t out;
  } cases[] = {
      {12.9, 12},
      {-12.9, -12},
      {std::nan(""), 0},
      {1e300, kMax},
      {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {9223372036854775808.0, kMax},   // 2^63: just past the top
      {-9223372036854775808.0, kMin},  // -2^63 itself fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(whole_points(c.in), c.out);
  }
}

TEST(TrackerCursor, PlacesTheOverlayOnlyWhenTheMouseReachesAnotherScreen) {
  struct Case {
    const char* name;
    ScreenInfo second;
    Point on_second;
    LogicalPosition placed_on_second;
  };
  // Across, it is the screen's left edge plus half the free width: 1440 + (1920 - 200) / 2 = 2300.
  // Down, it is the bottom less height, dock and gap: 1080 - 40 - 12 = 1028 without a dock, 1800 -
  // 40 - 82 = 1678 with one of 70.
  const std::vector<Case> cases = {
      {"side by side, the second one taller",
       {.frame = {1440, 0, 1920, 1080}, .visible_frame = {1440, 0, 1920, 1080}},
       {2000, 500},
       {1440 + 860, 1080 - 40 - 12}},
      // Same left edge and the same dock height: only the frame tells them apart.
      {"stacked below",
       {.frame = {0, 900, 1440, 900}, .visible_frame = {0, 900, 1440, 830}},
       {700, 1300},
       {620, 900 + 900 - 40 - 82}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop d;
    d.screens().set_screens({kPrimary, c.second});
    d.windows().add_window({.label = std::string(kOverlay), .width = 200, .height = 40});
    CursorTracker cursor(d.platform());
    const auto moves = [&] { return overlay_moves(d); };
    const auto position = [&] { return d.windows().window(kOverlay)->position; };

    d.screens().set_mouse(Point{100, 400});
    cursor.tick();
    EXPECT_EQ(moves(), 1);
    EXPECT_EQ(position(), kOnPrimary);

    // Inside the dock strip, below 830, but still in the frame of the first screen: the whole
    // frame decides, not the visible part.
    d.screens().set_mouse(Point{1300, 880});
    cursor.tick();
    EXPECT_EQ(moves(), 1) << "moving within one screen never re-places";

    d.screens().set_mouse(c.on_second);
    cursor.tick();
    EXPECT_EQ(moves(), 2);
    EXPECT_EQ(position(), c.placed_on_second);

    d.screens().set_mouse(Point{100, 400});
    cursor.tick();
    EXPECT_EQ(moves(), 3);
    EXPECT_EQ(position(), kOnPrimary);
  }
}

TEST_F(Trackers, CursorRemembersTheLastOtherApplicationInFront) {
  cursor.tick();
  const auto first = state->last_target_app.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pid, kEditor);
  EXPECT_EQ(first->bundle_id, "com.apple.TextEdit");
  EXPECT_EQ(first->seen_at, desk.clock().now());

  // This process in front keeps the other application, seen when it was seen.
  desk.clock().advance(2s);
  // The clock has moved, so a fresh time stamp would differ from the first one.
  desk.set_frontmost(desk.own_pid());
  cursor.tick();
  EXPECT_EQ(state->last_target_app.get()->pid, kEditor);
  EXPECT_EQ(state->last_target_app.get()->seen_at, first->seen_at);

  desk.add_app({.pid = 777, .bundle_id = std::nullopt});
  desk.set_frontmost(777);
  cursor.tick();
  EXPECT_EQ(state->last_target_app.get()->pid, 777);
  EXPECT_EQ(state->last_target_app.get()->bundle_id, std::nullopt);
  EXPECT_EQ(state->last_target_app.get()->seen_at, desk.clock().now());

  // Without a screen the probe ends before looking at the frontmost application.
  desk.screens().set_screens({});
  // Had the probe gone on, the editor's pid 501 would replace 777.
  desk.set_frontmost(kEditor);
  cursor.tick();
  EXPECT_EQ(state->last_target_app.get()->pid, 777);
}

TEST_F(Trackers, SelectionIsReportedOncePerChange) {
  selection.tick();
  EXPECT_EQ(flags(events::kDictationSelection), std::vector<bool>{}) << "starts as no selection";

  select("world");
  selection.tick();
  selection.tick();
  select(" ");  // white space is a selection too
  selection.tick();
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true}));

  select(std::nullopt);
  selection.tick();
  select("again");
  selection.tick();
  desk.set_frontmost(desk.own_pid());  // our own selection never counts
  selection.tick();
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true, false, true, false}));

  // A failed emission still moves the flag: the change is not re-sent later.
  desk.set_frontmost(kEditor);
  // The text `again` is still selected, so the next tick turns the flag from false to true while
  // its event is lost. The one after finds true against true and sends nothing, and the list still
  // ends in false.
  desk.web_views().set_emit_fails(true);
  selection.tick();
  desk.web_views().set_emit_fails(false);
  selection.tick();
  EXPECT_TRUE(selection.last_selected());
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true, false, true, false}));
}

// Where the desktop announces focus and selection changes, the selection is
// asked for only after one; the reports stay those of asking on every tick.
TEST_F(Trackers, SelectionIsAskedForOnlyAfterAnAnnouncedChange) {
  // Looking up the frontmost application is part of a selection probe, so its count tells whether
  // one ran.
  const auto asked = [&] { return workspace.log.count(); };
  selection.tick();
  const std::size_t first = asked();
  ASSERT_GT(first, 0U);
  selection.tick();
  selection.tick();
  EXPECT_EQ(asked(), first) << "nothing announced, nothing asked";

  select("word");
  selection.tick();
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true}));
  EXPECT_GT(asked(), first);

  // A change nobody announces is seen when the answer is old enough to check again.
  select(std::nullopt);
  desk.focus().swallow();
  selection.tick();
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true}));
  // The clock has not moved since the last answer, so its age is now exactly the recheck interval,
  // and that is enough.
  desk.clock().advance(Timings{}.selection_recheck);
  selection.tick();
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true, false}));

  // Signed out and back in, it asks afresh, change or not.
  select("word");
  desk.focus().swallow();
  // The last report was false, so signing out sends nothing new. The announcement was dropped and
  // the clock stands still, so the answer after signing in comes from the reset.
  state->signed_in = false;
  selection.tick();
  state->signed_in = true;
  selection.tick();
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true, false, true}));
}

TEST_F(Trackers, SelectionIsAskedForOnEveryTickWhereNothingIsAnnounced) {
  // Where changes are not announced, silence tells nothing, so a tracker that waited for an
  // announcement would miss them.
  desk.focus().set_announcing(false);
  selection.tick();
  const std::size_t first = workspace.log.count();
  selection.tick();
  EXPECT_GT(workspace.log.count(), first);
  select("word");
  desk.focus().swallow();
  selection.tick();
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true}));
}

TEST_F(Trackers, ASelectionProbeWithoutAnAnswerIsAskedAgain) {
  selection.tick();
  select("word");
  // Makes `frontmost_app` throw, which ends the probe without an answer. The clock does not move
  // between the ticks, so the second try is not owed to the recheck interval.
  workspace.log.fails = true;
  selection.tick();  // the change is announced, but this probe throws
  workspace.log.fails = false;
  EXPECT_EQ(flags(events::kDictationSelection), std::vector<bool>{});
  selection.tick();  // nothing new announced: asked again all the same
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true}));
}

TEST(TrackerHover, Transitions) {
  // `None` is a probe that ran and found the overlay hidden; `NoReply` is a probe that did not run
  // because the loop is closed. The first clears the last answer, the second leaves it.
  enum class Answer { None, NoReply, True, False };
  struct Case {
    std::optional<bool> from;
    Answer answer;
    std::vector<bool> emitted;
    std::optional<bool> last;
  };
  // An event goes out when a yes or no differs from the last answer, and having no last answer
  // differs from both. So hiding and showing the overlay under a resting pointer reports again,
  // while a missing reply does not.
  const std::vector<Case> cases = {
      {std::nullopt, Answer::None, {}, std::nullopt},
      {std::nullopt, Answer::NoReply, {}, std::nullopt},
      {std::nullopt, Answer::True, {true}, true},
      {std::nullopt, Answer::False, {false}, false},
      {false, Answer::None, {}, std::nullopt},
      {false, Answer::NoReply, {}, false},
      {false, Answer::True, {true}, true},
      {false, Answer::False, {}, false},
      {true, Answer::None, {}, std::nullopt},
      {true, Answer::NoReply, {}, true},
      {true, Answer::True, {}, true},
      {true, Answer::False, {false}, false},
  };
  const Point over{700, 800};
  const Point away{100, 400};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    sim::SimDesktop d;
    d.screens().set_screens({kPrimary});
    d.windows().add_window({.label = std::string(kOverlay), .width = 200, .height = 40});
    d.windows().with_window(kOverlay, [](sim::SimWindow& w) {
      w.position = kOnPrimary;
      w.visible = true;
    });
    HoverTracker hover(d.platform());
    if (c.from) {
      d.screens().set_mouse(*c.from ? over : away);
      hover.tick();
    }
    const std::size_t before = d.web_views().events().size();

    switch (c.answer) {
      case Answer::None:
        d.windows().with_window(kOverlay, [](sim::SimWindow& w) { w.visible = false; });
        hover.tick();
        break;
      case Answer::NoReply:
        // The tick then runs off the main thread, where it needs the loop to get its probe across.
        d.loop().close_loop();
        off_main([&] { hover.tick(); });
        break;
      case Answer::True:
      case Answer::False:
        d.screens().set_mouse(c.answer == Answer::True ? over : away);
        hover.tick();
        break;
    }
    std::vector<bool> emitted;
    const auto events = d.web_views().events();
    for (std::size_t k = before; k < events.size(); ++k) {
      EXPECT_EQ(events[k].name, events::kOverlayHover);
      emitted.push_back(events[k].payload.get<bool>());
    }
    EXPECT_EQ(emitted, c.emitted);
    EXPECT_EQ(hover.last_hover(), c.last);
  }
}

TEST_F(Trackers, HoverIsQuietAfterAnAnsweredTickOnlyWhereTheOverlayAnnouncesChanges) {
  enum class Then { Away, Hidden, NoReply, SignedOut };
  struct Case {
    const char* name;
    bool tracking;
    Then then;
    // Quiet means `quiet_since` holds a change count, so the tracker can wait for the count to
    // move instead of asking again. That needs a working counter and no lost reply.
    bool quiet;
  };
  const std::vector<Case> cases = {
      {"an answer, with the crossings counted", true, Then::Away, true},
      // Hidden is an answer too: showing the overlay is announced.
      {"hidden, with the crossings counted", true, Then::Hidden, true},
      {"an answer, where nothing is counted", false, Then::Away, false},
      {"no reply from the main thread", true, Then::NoReply, false},
      // Signed out, nothing is asked, and the overlay's showing is announced.
      {"signed out, with the crossings counted", true, Then::SignedOut, true},
      {"signed out, where nothing is counted", false, Then::SignedOut, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop d;
    const auto st = make_state();
    ASSERT_TRUE(register_app_state(d.state(), st));
    st->signed_in = c.then != Then::SignedOut;
    d.screens().set_screens({kPrimary});
    d.screens().set_mouse(Point{100, 400});
    d.windows().add_window({.label = std::string(kOverlay), .width = 200, .height = 40});
    d.windows().with_window(kOverlay, [&](sim::SimWindow& w) {
      w.position = kOnPrimary;
      w.visible = c.then != Then::Hidden;
    });
    if (c.tracking) overlay_hover::install(d.platform());
    const auto changes = d.state().find<overlay_hover::HoverChanges>();
    ASSERT_EQ(changes != nullptr, c.tracking);
    if (changes) changes->announce();

    HoverTracker tracker(d.platform());
    if (c.then == Then::NoReply) {
      d.loop().close_loop();
      off_main([&] { tracker.tick(); });
    } else {
      tracker.tick();
    }
    EXPECT_EQ(tracker.quiet_since().has_value(), c.quiet);
    if (c.quiet) {
      EXPECT_EQ(tracker.quiet_since(), changes->count()) << "the count read before the probe";
    }
  }
}

TEST_F(Trackers, AQuietHoverTrackerAsksAgainWhenTheOverlayAnnouncesAChange) {
  overlay_hover::install(app);
  ASSERT_NE(desk.state().find<overlay_hover::HoverChanges>(), nullptr);
  std::stop_source stop;
  // Only an announcement can bring the second answer: nothing asks again unprompted.
  auto threads = start(app, {.cursor = 1h, .selection = 1h, .hover = 1ms, .hover_recheck = 1h}, stop.get_token());
  ASSERT_TRUE(threads) << threads.error().to_string();
  const auto pump_until = [&](const std::vector<bool>& wanted) {
    // Real time, not the simulated clock: the threads are real, and the deadline keeps a lost
    // event from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (flags(events::kOverlayHover) != wanted && std::chrono::steady_clock::now() < deadline) {
      // The probes wait for the main thread, which is this one, so no answer comes unless the loop
      // is pumped here.
      desk.loop().pump();
      std::this_thread::sleep_for(1ms);
    }
    return flags(events::kOverlayHover) == wanted;
  };
  EXPECT_TRUE(pump_until({false}));
  // Moved before the announcement, so the probe that follows it finds the pointer inside.
  desk.screens().set_mouse(kOverPlacedOverlay);
  desk.windows().pointer_enters(kOverlay);
  EXPECT_TRUE(pump_until({false, true}));
  stop.request_stop();
  for (const runtime::Task* task : {&threads->cursor, &threads->hover, &threads->selection}) {
    EXPECT_TRUE(task->join_for(20s));
  }
}

TEST_F(Trackers, SignedOutTicksRunNoProbeAndResetEachTracker) {
  settle_selected_and_hovered();
  ASSERT_EQ(overlay_moves(), 1);
  ASSERT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true}));
  ASSERT_EQ(flags(events::kOverlayHover), (std::vector<bool>{true}));

  state->signed_in = false;
  desk.set_frontmost(desk.own_pid());
  const std::size_t queries_before = queries();
  tick_all();
  tick_all();
  EXPECT_EQ(queries(), queries_before) << "no probe runs while signed out";
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true, false}))
      << "one false on sign-out, then silence";
  // The hover answer is forgotten without an event, so the same true is sent again after signing
  // in.
  EXPECT_EQ(flags(events::kOverlayHover), (std::vector<bool>{true}));
  EXPECT_EQ(state->last_target_app.get()->pid, kEditor) << "signing out keeps the last target";

  // Back in, on the same screen under the same pointer: placed and reported afresh.
  state->signed_in = true;
  desk.set_frontmost(kEditor);
  tick_all();
  // The screen is the same, but its key was dropped on sign-out, so it counts as new.
  EXPECT_EQ(overlay_moves(), 2);
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(flags(events::kOverlayHover), (std::vector<bool>{true, true}));
}

TEST(TrackerUnregistered, TrackersRunAsIfSignedInBeforeTheStateExists) {
  sim::SimDesktop d;
  d.screens().set_screens({kPrimary});
  d.screens().set_mouse(kOverPlacedOverlay);
  d.windows().add_window({.label = std::string(kOverlay), .width = 200, .height = 40});
  // No position is given, so the overlay at its expected place below was put there by the cursor
  // tick, and the hover tick depends on that.
  d.windows().with_window(kOverlay, [](sim::SimWindow& w) { w.visible = true; });
  d.add_app({.pid = kEditor, .focused = sim::SimElement{.selected_text = "x"}});
  d.set_frontmost(kEditor);

  CursorTracker cursor(d.platform());
  SelectionTracker selection(d.platform());
  HoverTracker hover(d.platform());
  cursor.tick();
  selection.tick();
  hover.tick();
  EXPECT_EQ(d.windows().window(kOverlay)->position, kOnPrimary);
  // Placing the overlay emits no event, so the selection comes first and the hover second.
  ASSERT_EQ(d.web_views().events().size(), 2U);
  EXPECT_EQ(d.web_views().events()[0].name, events::kDictationSelection);
  EXPECT_EQ(d.web_views().events()[1].name, events::kOverlayHover);
}

TEST_F(Trackers, ProbeThatThrowsCountsAsNoAnswer) {
  settle_selected_and_hovered();
  const auto key = cursor.last_key();
  ASSERT_TRUE(key);
  // Emptied, so that a cursor probe which got through would show by filling it again.
  state->last_target_app.take();

  // Every query now throws; the mouse and the selection move meanwhile.
  screens.log.fails = true;
  workspace.log.fails = true;
  // Another screen under the pointer and no selection: with working queries, this would bring a
  // placement and a false report.
  desk.screens().set_mouse(Point{2000, 500});
  desk.screens().set_screens({kPrimary, {.frame = {1440, 0, 1920, 1080}, .visible_frame = {1440, 0, 1920, 1080}}});
  select(std::nullopt);
  log::Capture capture;
  tick_all();

  EXPECT_EQ(cursor.last_key(), key);
  EXPECT_EQ(overlay_moves(), 1);
  EXPECT_FALSE(state->last_target_app.get());
  EXPECT_TRUE(selection.last_selected());
  EXPECT_EQ(hover.last_hover(), std::nullopt) << "a failed hover probe forgets the last answer";
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true}));
  EXPECT_EQ(flags(events::kOverlayHover), (std::vector<bool>{true}));
  for (const std::string_view label : {kCursorLabel, kSelectionLabel, kHoverLabel}) {
    EXPECT_TRUE(capture.contains(log::Level::Error, fmt::format("[{}] ", label))) << label;
  }
}

TEST_F(Trackers, TickIsDroppedWhenNoAnswerCanCome) {
  cursor.tick();
  const auto key = cursor.last_key();
  ASSERT_TRUE(key);
  desk.screens().set_screens({kPrimary, {.frame = {1440, 0, 1920, 1080}, .visible_frame = {1440, 0, 1920, 1080}}});
  desk.screens().set_mouse(Point{2000, 500});
  select("word");

  // A wait cut short by the stop request: the probe may still run later, unheard.
  std::stop_source stopped;
  stopped.request_stop();
  // The main thread waits in `join` and does not pump, so the probe cannot run before the tick
  // gives up.
  off_main([&] {
    cursor.tick(stopped.get_token());
    selection.tick(stopped.get_token());
  });
  EXPECT_EQ(cursor.last_key(), key);
  EXPECT_FALSE(selection.last_selected());

  // The event loop gone: nothing runs and nothing changes.
  desk.loop().close_loop();
  off_main([&] {
    cursor.tick();
    selection.tick();
  });
  EXPECT_EQ(cursor.last_key(), key);
  EXPECT_EQ(overlay_moves(), 1);
  EXPECT_FALSE(selection.last_selected());
  EXPECT_EQ(flags(events::kDictationSelection), std::vector<bool>{});
}

TEST_F(Trackers, StartRunsTheThreeWithProbesOnTheMainThreadUntilStopped) {
  select("word");
  desk.screens().set_mouse(kOverPlacedOverlay);
  std::stop_source stop;
  auto threads = start(app, {.cursor = 1ms, .selection = 1ms, .hover = 1ms}, stop.get_token());
  ASSERT_TRUE(threads) << threads.error().to_string();

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const auto all_seen = [&] {
    return overlay_moves() >= 1 && state->last_target_app.get() && !flags(events::kDictationSelection).empty() &&
           !flags(events::kOverlayHover).empty();
  };
  while (!all_seen() && std::chrono::steady_clock::now() < deadline) {
    desk.loop().pump();
    std::this_thread::sleep_for(1ms);
  }
  stop.request_stop();
  for (const runtime::Task* task : {&threads->cursor, &threads->hover, &threads->selection}) {
    EXPECT_TRUE(task->join_for(20s));
  }
  // Runs what was still queued when the threads stopped, so late probes are included in the counts
  // and thread checks below.
  desk.loop().pump();

  EXPECT_TRUE(all_seen());
  EXPECT_EQ(flags(events::kDictationSelection), (std::vector<bool>{true}));
  EXPECT_EQ(flags(events::kOverlayHover), (std::vector<bool>{true}));
  EXPECT_EQ(overlay_moves(), 1) << "placed once on an unchanged screen";
  const auto main = std::this_thread::get_id();
  // The test thread pumps the loop, so a query with another id would have run on a tracker thread.
  for (const auto id : screens.log.all()) EXPECT_EQ(id, main);
  for (const auto id : workspace.log.all()) EXPECT_EQ(id, main);
}

}  // namespace
}  // namespace orvalquin::trackers
