// The history commands against a real database file, and the re-injection into
// the simulated desktop: `main` hidden and back on every way out, the text typed
// or pasted into the application in front, the user's clipboard put back.

#include "commands/history_commands.hpp"

#include <sqlite3.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "support/desktop_session.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {
namespace {

using namespace std::chrono_literals;

// Checks listing, deleting, clearing and re-injecting stored dictations with a real SQLite file
// and a simulated desktop. Rows go in through `db`, the commands reach the same database through
// `state`, and results are read from the command's answer, the editor's field, the clipboard and
// the desktop's journal. Re-injection hands work to a main loop on another thread, so the fixture
// starts one before a test body runs and joins it at the end. Several tests share one rule for
// `main`: it is hidden, shown and focused, once each and in that order.
constexpr std::int32_t kEditorPid = 501;

// Waits short enough for a unit test. Only the clipboard's restore at 20 ms and the wait for a
// frontmost application at 200 ms are longer than a millisecond.
commands::ReinjectTimings quick() {
  commands::ReinjectTimings t;
  t.hide_settle = 1ms;
  t.show_delay = 1ms;
  t.restore_delay = 20ms;
  t.frontmost_wait = 200ms;
  t.injection.readback_waits = {0ms, 1ms, 1ms};
  t.context.frontmost_poll = 1ms;
  return t;
}

// The history database in a temporary folder, the application state over it, an
// editor in front and the simulated main loop on a thread of its own.
class HistoryFixture : public ::testing::Test {
 protected:
  // The editor, the clipboard text and the state are in place before the loop starts. The checks
  // here are EXPECT and not ASSERT, because a fatal assertion returns from its function in a way a
  // constructor does not allow.
  HistoryFixture() {
    desk.add_app({.pid = kEditorPid,
                  .bundle_id = "org.example.Editor",
                  .window_title = "notes.txt",
                  .focused = sim::SimElement{.role = "AXTextArea", .value = ""}});
    desk.set_frontmost(kEditorPid);
    desk.clipboard().set_text("the user's text");
    db = Db::open(dir.path() / "orvalquin.sqlite").value();
    settings = std::make_shared<SharedSettings>(Settings{});
    // The state shares `settings` and `db` with the test, so a method set by use_method() or a row
    // from add() is what the next command works with.
    state = std::make_shared<AppState>("http://127.0.0.1:9", nullptr, settings, db, nullptr);
    loop = std::thread([this] {
      platform::ShellLaunch launch;
      launch.windows.push_back({.label = "main"});
      desk.loop().run(launch);
    });
    // Two conditions: the loop has made the window, and the test's own thread does not count as
    // the main one. A command called from a test therefore has to dispatch to the loop.
    EXPECT_TRUE(wait_until([this] { return desk.windows().has_window("main") && !desk.loop().on_main_thread(); }, 5s));
  }
  // Destroying a std::thread that is still joinable ends the process, so the loop is stopped and
  // joined before the members go.
  ~HistoryFixture() override { stop_loop(); }

  // Can be called twice: one test stops the loop itself and the destructor does so again, when
  // joinable() is false and the join is skipped.
  void stop_loop() {
    desk.loop().exit(0);
    if (loop.joinable()) loop.join();
  }

  HistoryEntry add(const std::string& raw, const std::string& formatted) {
    return db->insert(raw, formatted, std::string("org.example.Editor"), std::string("en"), 1200).value();
  }
  void use_method(InjectMethod method) {
    settings->with([method](Settings& s) { s.inject_method = method; });
  }
  // An element without a value reads as an empty string, the same as the editor's starting state.
  std::string field() const { return desk.focused(kEditorPid)->value.value_or(""); }
  // The journal's present length, to be passed on as `from` so that main_ops() leaves out what
  // happened earlier.
  std::size_t mark() const { return desk.journal().size(); }
  // The journal's entries for `main` since `from`, in order.
  std::vector<std::string> main_ops(std::size_t from = 0) const {
    std::vector<std::string> ops;
    const auto journal = desk.journal();
    for (std::size_t i = from; i < journal.size(); ++i)
      if (journal[i].ends_with(":main")) ops.push_back(journal[i]);
    return ops;
  }
  // Compares the whole list, so a second hide or a focus before the show fails just as a missing
  // step does.
  void expect_main_back(std::size_t from = 0) const {
    const auto main = desk.windows().window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_EQ(main_ops(from), (std::vector<std::string>{"hide:main", "show:main", "focus:main"}));
  }
  // Runs a statement on a second connection to the same file.
  void sql(const char* statement) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "orvalquin.sqlite").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, statement, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }

  // Mutable, so that const helpers such as field() and main_ops() may call members of the desktop
  // that are not const.
  mutable sim::SimDesktop desk;
  TempDir dir;
  std::shared_ptr<Db> db;
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<AppState> state;
  std::thread loop;
};

std::vector<std::int64_t> ids(const json::OrderedJson& rows) {
  std::vector<std::int64_t> out;
  for (const auto& row : rows) out.push_back(row["id"].get<std::int64_t>());
  return out;
}

TEST_F(HistoryFixture, ListDeleteAndClear) {
  const auto a = add("one", "One.");
  const auto b = add("two", "Two.");
  const auto c = add("three", "Three.");

  struct Case {
    std::int64_t limit;
    std::vector<std::int64_t> expected;
  };
  // Rows come newest first. A limit of 0 gives none, 2 gives the last two added, and -1 sets no
  // limit, which here equals 50 because only three rows exist.
  for (const Case& k :
       {Case{0, {}}, Case{2, {c.id, b.id}}, Case{-1, {c.id, b.id, a.id}}, Case{50, {c.id, b.id, a.id}}}) {
    SCOPED_TRACE(k.limit);
    auto rows = commands::list_history(*state, k.limit);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_TRUE(rows->is_array());
    EXPECT_EQ(ids(*rows), k.expected);
  }
  const auto first = commands::list_history(*state, 1).value().at(0);
  EXPECT_EQ(first["formatted"], "Three.");
  EXPECT_EQ(first["appBundleId"], "org.example.Editor");
  EXPECT_EQ(first["durationMs"], 1200);
  EXPECT_TRUE(first["createdAt"].is_string());
  // The page reads the keys in the row's own order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "raw", "formatted", "appBundleId", "language", "durationMs", "createdAt"}));

  EXPECT_TRUE(commands::delete_history_entry(*state, b.id));
  EXPECT_TRUE(commands::delete_history_entry(*state, b.id));  // gone already: no error
  EXPECT_EQ(ids(commands::list_history(*state, -1).value()), (std::vector<std::int64_t>{c.id, a.id}));
  EXPECT_TRUE(commands::clear_history(*state));
  EXPECT_TRUE(commands::list_history(*state, -1).value().empty());
}

TEST_F(HistoryFixture, StoreErrorsRejectEveryCommand) {
  const auto row = add("one", "One.");
  // Dropping the table through another connection leaves `db` open while its next statements fail,
  // which is how the store error is produced.
  sql("DROP TABLE history");
  EXPECT_FALSE(commands::list_history(*state, 10));
  EXPECT_FALSE(commands::delete_history_entry(*state, row.id));
  EXPECT_FALSE(commands::clear_history(*state));
  // The row has to be read before `main` is hidden; in the other order a store error would make
  // the window flicker for nothing.
  auto reinjected = commands::reinject_history(desk.platform(), *state, row.id, quick());
  ASSERT_FALSE(reinjected);
  EXPECT_FALSE(reinjected.error().message().empty());
  EXPECT_TRUE(main_ops().empty());  // nothing was hidden
}

TEST_F(HistoryFixture, ReinjectPastesTheFormattedTextAndPutsTheClipboardBackLater) {
  const auto row = add("raw words", "Formatted words.");
  use_method(InjectMethod::Paste);

  auto reinjected = commands::reinject_history(desk.platform(), *state, row.id, quick());
  ASSERT_TRUE(reinjected) << reinjected.error().to_string();
  // The row's raw and formatted texts differ, so pasting the wrong one would show here.
  EXPECT_EQ(field(), "Formatted words.");
  expect_main_back();
  // The restore comes after the reply, and only then.
  EXPECT_TRUE(wait_until([&] { return desk.clipboard().text() == "the user's text"; }, 5s));
  EXPECT_EQ(db->list(-1).value().size(), 1u);  // a re-injection adds no row
}

TEST_F(HistoryFixture, ReinjectByTypingLeavesTheClipboardAlone) {
  const auto row = add("raw", "Typed again.");
  use_method(InjectMethod::Type);

  ASSERT_TRUE(commands::reinject_history(desk.platform(), *state, row.id, quick()));
  EXPECT_EQ(desk.input().keystrokes(), (std::vector<std::string>{"type:Typed again."}));
  EXPECT_EQ(field(), "Typed again.");
  expect_main_back();
  // The fixture's own set_text() is not among these writes, so an empty list means that the
  // re-injection made none.
  EXPECT_TRUE(desk.clipboard().writes().empty());
}

TEST_F(HistoryFixture, AFailedInjectionBringsMainBackAndTheUsersClipboard) {
  struct Case {
    const char* name;
    InjectMethod method;
    sim::InputFaults faults;
  };
  const Case cases[] = {
      {"the paste chord cannot be posted", InjectMethod::Paste, {.paste_fails = true}},
      {"typing fails", InjectMethod::Type, {.typing_fails = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = add("raw", "Not landing.");
    use_method(c.method);
    desk.input().set_faults(c.faults);
    // Both cases write to the same journal. Without the mark, the second would also find the three
    // entries of the first and see six.
    const std::size_t from = mark();

    auto reinjected = commands::reinject_history(desk.platform(), *state, row.id, quick());
    ASSERT_FALSE(reinjected);
    EXPECT_FALSE(reinjected.error().message().empty());
    expect_main_back(from);
    // The field is shared by both cases and still empty, so no part of the text landed before the
    // failure.
    EXPECT_EQ(field(), "");
    // Polled, because the restore may run after the failed call has returned.
    EXPECT_TRUE(wait_until([&] { return desk.clipboard().text() == "the user's text"; }, 5s));
  }
}

TEST_F(HistoryFixture, AMissingRowChangesNoWindow) {
  const auto row = add("raw", "Gone.");
  // The id was valid a moment ago, as when a row is deleted while a list still shows it. The
  // lookup fails before a window or key is touched.
  ASSERT_TRUE(db->remove(row.id));
  auto reinjected = commands::reinject_history(desk.platform(), *state, row.id, quick());
  ASSERT_FALSE(reinjected);
  EXPECT_EQ(reinjected.error().message(), "history entry not found");
  EXPECT_TRUE(main_ops().empty());
  EXPECT_TRUE(desk.input().keystrokes().empty());
}

TEST_F(HistoryFixture, TheLastTargetComesBackWhenThisProcessStaysInFront) {
  const std::int32_t own = desk.own_pid();
  desk.add_app({.pid = own, .bundle_id = "org.orvalquin.Orvalquin"});
  // With this process in front there is no other application to receive the text, so the command
  // has to activate the recorded target itself.
  desk.set_frontmost(own);
  state->last_target_app.replace(LastTargetApp{"org.example.Editor", kEditorPid, {}});
  use_method(InjectMethod::Type);
  const auto row = add("raw", "Back in the editor.");

  ASSERT_TRUE(commands::reinject_history(desk.platform(), *state, row.id, quick()));
  EXPECT_EQ(desk.workspace().activation_requests(), (std::vector<std::int32_t>{kEditorPid}));
  EXPECT_EQ(field(), "Back in the editor.");
}

TEST_F(HistoryFixture, AnotherApplicationInFrontIsNotSwitchedAway) {
  // Pid 777 belongs to no application added here. The editor in front is not this process, so the
  // recorded target goes unused and the text lands in the editor.
  state->last_target_app.replace(LastTargetApp{"org.example.Other", 777, {}});
  use_method(InjectMethod::Type);
  const auto row = add("raw", "Here.");
  ASSERT_TRUE(commands::reinject_history(desk.platform(), *state, row.id, quick()));
  EXPECT_TRUE(desk.workspace().activation_requests().empty());
  EXPECT_EQ(field(), "Here.");
}

TEST_F(HistoryFixture, WithoutAMainLoopTheCallFailsAndMainComesBackAnyway) {
  const auto row = add("raw", "Nowhere.");
  // Stopped before the call, so the dispatch to the main thread fails while the window operations
  // still go through and are journaled.
  stop_loop();
  auto reinjected = commands::reinject_history(desk.platform(), *state, row.id, quick());
  ASSERT_FALSE(reinjected);
  // Only the prefix is compared; the reason after the colon is left open and printed if the check
  // fails.
  EXPECT_TRUE(reinjected.error().message().starts_with("could not dispatch to main thread: "))
      << reinjected.error().message();
  expect_main_back();
}

}  // namespace
}  // namespace orvalquin::testing
