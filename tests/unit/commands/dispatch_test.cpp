// The dispatcher: name lookup, argument binding by kind with its messages, where
// a command runs, and how its result becomes the one reply of the call.

#include "commands/dispatch.hpp"

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/settings_view.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "unit/commands/command_calls.hpp"

namespace orvalquin::testing {
namespace {

using commands::bind_command;
using commands::Runs;
using json::OrderedJson;
using platform::Platform;

// Writes an empty optional as JSON null, so an echoed reply shows which optional arguments were
// bound to nothing: opt of an empty token gives the null in [true,null].
template <class T>
OrderedJson opt(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Commands shaped like the real ones, whose bodies echo what they were given.
class DispatchTest : public ::testing::Test {
 protected:
  // Each row pairs a body with its JSON keys, given after the body in parameter order. Platform
  // and AppState parameters come from the dispatcher and have no key. The names are those of
  // application commands because they appear in the rejection texts under test, but the bodies
  // touch nothing beyond the counter.
  commands::CommandTable probes() {
    // The lambda holds the fixture pointer and is copied into the bodies, so the fixture must
    // outlive every call. It runs inside a body, after binding, so a rejected argument leaves the
    // count unchanged.
    auto ran = [this] { ++runs; };
    return commands::CommandTable({
        bind_command(
            "set_authenticated", Runs::Main,
            [ran](Platform&, bool authenticated, const std::optional<std::string>& token) {
              ran();
              return OrderedJson::array({authenticated, opt(token)});
            },
            "authenticated", "accessToken"),
        bind_command(
            "resize_overlay", Runs::Main,
            [ran](Platform&, double width, double height, std::optional<double> down, std::optional<double> up) {
              // The values are echoed as doubles, so an integer argument comes back with a
              // fraction: 300 is answered as 300.0.
              ran();
              return OrderedJson::array({width, height, opt(down), opt(up)});
            },
            "width", "height", "shadowDown", "shadowUp"),
        bind_command(
            "list_history", Runs::Main,
            [ran](Platform&, std::int64_t limit) {
              ran();
              return OrderedJson(limit);
            },
            "limit"),
        bind_command(
            "delete_history_entry", Runs::Main,
            [ran](Platform&, std::int64_t id) {
              ran();
              return OrderedJson(id);
            },
            "id"),
        bind_command(
            "transform_text", Runs::Task,
            [ran](Platform&, const std::string& action, const std::optional<std::string>& language,
                  const std::optional<std::string>& instruction) {
              ran();
              return OrderedJson::array({action, opt(language), opt(instruction)});
            },
            "action", "language", "instruction"),
        bind_command(
            "set_overlay_visible", Runs::Main,
            [ran](Platform&, bool visible) {
              ran();
              return OrderedJson(visible);
            },
            "visible"),
        bind_command("panel_become_key", Runs::Main, [ran](Platform&) { ran(); }),
        bind_command("get_settings", Runs::Main,
                     [ran](Platform&, AppState& state) {
                       // Returning the URL proves that the body received the registered state and
                       // not some default one.
                       ran();
                       return OrderedJson(state.backend_url);
                     }),
        bind_command(
            "save_settings", Runs::Main,
            [ran](Platform&, AppState&, const commands::SettingsPatch& patch) {
              ran();
              return OrderedJson(patch.language.value_or("-"));
            },
            "patch"),
        bind_command("clear_history", Runs::Main,
                     [ran](Platform&) -> Status {
                       // The inner error gets an outer context here, so a reply can show which of
                       // the two messages reaches the caller.
                       ran();
                       return orvalquin::fail(Error("database is locked").context("clear history"));
                     }),
        bind_command("check_permissions", Runs::Main,
                     [ran](Platform&) -> OrderedJson {
                       // The return type is spelled out because a body that only throws would
                       // otherwise be deduced as void, and this row is meant to be a command with
                       // a JSON result.
                       ran();
                       throw std::runtime_error("boom");
                     }),
        bind_command("relaunch_app", Runs::MainNoReply, [ran](Platform&) { ran(); }),
        bind_command("request_microphone_permission", Runs::MainNoReply,
                     [](Platform&) -> Status { return orvalquin::fail("restart refused"); }),
    });
  }

  // Suits commands that run at once on the test thread as well as those on the pool, since the
  // answer is waited for. A call that is never answered gives "<no reply>" after ten seconds
  // instead of hanging the test.
  std::string call(std::string name, std::string_view args_text) {
    return send_call(*dispatcher, std::move(name), args(args_text)).answer();
  }

  // Kept out of the fixture's set-up so that a test can first call commands while no state exists.
  // It returns void because ASSERT_TRUE leaves the function with a plain return.
  void register_state() {
    auto state =
        std::make_shared<AppState>("http://127.0.0.1:1", nullptr, std::make_shared<SharedSettings>(), nullptr, nullptr);
    ASSERT_TRUE(register_app_state(desk.state(), state));
  }

  // The order of these three members matters. The dispatcher's initialiser uses the desktop's
  // platform and calls probes(), whose bodies refer to the counter, so both must be built before
  // it and destroyed after it.
  sim::SimDesktop desk;
  // Atomic because a task command increments it on a pool thread while the test reads it on its
  // own.
  std::atomic<int> runs{0};
  std::shared_ptr<commands::Dispatcher> dispatcher = commands::Dispatcher::create(desk.platform(), probes());
};

struct BindingCase {
  const char* command;
  const char* args;
  const char* reply;  // compact JSON, or "!" and the rejection
};

// Each row is one full call through the dispatcher, comparing the whole reply text, so the wording
// of a rejection is fixed along with the fact of it.
TEST_F(DispatchTest, BindsEachKindAndRejectsWithTheReadersDescription) {
  // The large limits take two different paths. 9223372036854775808 is one past the signed maximum
  // but is still read as an integer, so it is an invalid value; 100000000000000000000 does not fit
  // in 64 bits even unsigned, so it is read as 1e+20 and is an invalid type.
  const BindingCase cases[] = {
      // Boolean and optional string; absent and null optional arguments are none.
      {"set_authenticated", R"({"authenticated":true})", "[true,null]"},
      {"set_authenticated", R"({"authenticated":true,"accessToken":null})", "[true,null]"},
      {"set_authenticated", R"({"authenticated":false,"accessToken":"tok"})", "[false,\"tok\"]"},
      {"set_authenticated", R"({})",
       "!invalid args `authenticated` for command `set_authenticated`: command set_authenticated missing required "
       "key authenticated"},
      {"set_authenticated", R"({"authenticated":null})",
       "!invalid args `authenticated` for command `set_authenticated`: invalid type: null, expected a boolean"},
      {"set_authenticated", R"({"authenticated":"true"})",
       "!invalid args `authenticated` for command `set_authenticated`: invalid type: string \"true\", expected a "
       "boolean"},
      {"set_authenticated", R"({"authenticated":1})",
       "!invalid args `authenticated` for command `set_authenticated`: invalid type: integer `1`, expected a boolean"},
      {"set_authenticated", R"({"authenticated":true,"accessToken":5})",
       "!invalid args `accessToken` for command `set_authenticated`: invalid type: integer `5`, expected a string"},
      {"set_overlay_visible", R"({"visible":[true]})",
       "!invalid args `visible` for command `set_overlay_visible`: invalid type: sequence, expected a boolean"},
      {"set_overlay_visible", R"({"visible":{}})",
       "!invalid args `visible` for command `set_overlay_visible`: invalid type: map, expected a boolean"},
      // Numbers: integers and fractions alike; optional ones may be missing.
      {"resize_overlay", R"({"width":300,"height":40})", "[300.0,40.0,null,null]"},
      {"resize_overlay", R"({"width":300.5,"height":-1e2,"shadowDown":12,"shadowUp":null})",
       "[300.5,-100.0,12.0,null]"},
      {"resize_overlay", R"({"height":40})",
       "!invalid args `width` for command `resize_overlay`: command resize_overlay missing required key width"},
      // The first key that fails is the one named.
      {"resize_overlay", R"({"width":"300"})",
       "!invalid args `width` for command `resize_overlay`: invalid type: string \"300\", expected f64"},
      // Integers: the whole signed 64-bit range, nothing beyond, no fractions or exponents.
      {"list_history", R"({"limit":50})", "50"},
      {"list_history", R"({"limit":-9223372036854775808})", "-9223372036854775808"},
      {"list_history", R"({"limit":9223372036854775807})", "9223372036854775807"},
      {"list_history", R"({"limit":9223372036854775808})",
       "!invalid args `limit` for command `list_history`: invalid value: integer `9223372036854775808`, expected "
       "i64"},
      {"list_history", R"({"limit":18446744073709551615})",
       "!invalid args `limit` for command `list_history`: invalid value: integer `18446744073709551615`, expected "
       "i64"},
      {"list_history", R"({"limit":100000000000000000000})",
       "!invalid args `limit` for command `list_history`: invalid type: floating point `1e+20`, expected i64"},
      {"delete_history_entry", R"({"id":1.5})",
       "!invalid args `id` for command `delete_history_entry`: invalid type: floating point `1.5`, expected i64"},
      {"delete_history_entry", R"({"id":1.0})",
       "!invalid args `id` for command `delete_history_entry`: invalid type: floating point `1.0`, expected i64"},
      {"delete_history_entry", R"({"id":1e3})",
       "!invalid args `id` for command `delete_history_entry`: invalid type: floating point `1000.0`, expected i64"},
      {"delete_history_entry", R"({"id":"7"})",
       "!invalid args `id` for command `delete_history_entry`: invalid type: string \"7\", expected i64"},
      // Keys no argument names are ignored; a payload that is no object has no keys.
      {"transform_text", R"({"action":"improve","theme":"dark","language":"de"})", "[\"improve\",\"de\",null]"},
      {"transform_text", R"(null)",
       "!invalid args `action` for command `transform_text`: command transform_text missing required key action"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The fixture's counter runs on across the rows, so each row checks the difference. Reading it
    // after the reply is sound for the task command too, because its body counts before it returns
    // the result.
    const int before = runs;
    const std::string reply = call(c.command, c.args);
    EXPECT_EQ(reply, c.reply);
    // A failed binding runs nothing.
    EXPECT_EQ(runs - before, reply.starts_with("!") ? 0 : 1);
  }
}

// The calls go from no state, to state with bad arguments, to a call that succeeds, so each step
// removes one reason to be rejected.
TEST_F(DispatchTest, StateIsBoundBeforeTheArguments) {
  // Without the state even a bad argument is reported as the missing state.
  EXPECT_TRUE(call("save_settings", "{}").starts_with("!state not managed for field `state` on command `save_"));
  EXPECT_TRUE(call("get_settings", "{}").starts_with("!state not managed"));
  // The dispatcher already exists at this point, so the calls below also show that the state is
  // looked up at each call and not when the dispatcher is created.
  register_state();
  EXPECT_EQ(call("get_settings", "{}"), "\"http://127.0.0.1:1\"");
  EXPECT_EQ(call("save_settings", "{}"),
            "!invalid args `patch` for command `save_settings`: command save_settings missing required key patch");
  EXPECT_EQ(call("save_settings", R"({"patch":null})"),
            "!invalid args `patch` for command `save_settings`: invalid type: null, expected struct SettingsPatch");
  // The object itself is accepted here and one of its fields is refused; the rejection still names
  // the argument patch, not the field inside it.
  EXPECT_EQ(call("save_settings", R"({"patch":{"injectMethod":"Paste"}})"),
            "!invalid args `patch` for command `save_settings`: unknown variant `Paste`, expected `paste` or `type`");
  EXPECT_EQ(call("save_settings", R"({"patch":{"language":"de"}})"), "\"de\"");
  // Of the seven calls only the second get_settings and the last save_settings got past binding.
  EXPECT_EQ(runs, 2);
}

// The JSON arguments are an empty object in each call, which alone would give "missing required
// key". The different message shows that the presence of a bytes payload decides first.
TEST_F(DispatchTest, ABytesPayloadRejectsEveryCommandThatTakesAnArgument) {
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(send_call(*dispatcher, "set_authenticated", json::Json::object(), bytes).answer(),
            "!invalid args `authenticated` for command `set_authenticated`: command set_authenticated expected a "
            "value for key authenticated but the IPC call used a bytes payload");
  // Optional arguments too: the key cannot be looked for.
  EXPECT_EQ(send_call(*dispatcher, "transform_text", json::Json::object(), bytes).answer(),
            "!invalid args `action` for command `transform_text`: command transform_text expected a value for key "
            "action but the IPC call used a bytes payload");
  // Checked before the next call, which does run its body and would hide an earlier run.
  EXPECT_EQ(runs, 0);
  // A command without arguments has nothing to read.
  EXPECT_EQ(send_call(*dispatcher, "panel_become_key", json::Json::object(), bytes).answer(), "null");
  EXPECT_EQ(runs, 1);
}

// The variants differ in letter case, by one missing letter, by a trailing space or by being
// empty, so no trimming, case folding or prefix match can creep in unnoticed.
TEST_F(DispatchTest, NamesMatchExactlyAndUnknownOnesAreLeftToTheShell) {
  for (const char* name : {"Set_authenticated", "set_authenticate", "SET_AUTHENTICATED", "set_authenticated ", ""}) {
    SCOPED_TRACE(name);
    auto sent = send_call(*dispatcher, name, args(R"({"authenticated":true})"));
    // An unhandled call must report false, because that is how the caller learns that it has to
    // answer by itself.
    EXPECT_FALSE(sent.handled);
  }
  EXPECT_EQ(runs, 0);

  // The same kind of name now goes through the web view side, with the dispatcher installed as its
  // handler. The dispatcher declines it and the "not found" rejection comes back to the caller.
  desk.web_views().set_command_handler(dispatcher->handler());
  auto reply = desk.web_views().invoke("Set_authenticated", args(R"({"authenticated":true})")).recv();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, platform::CommandResult(std::unexpected("Command Set_authenticated not found")));
}

// Covers both ways to fail: a returned error, where the inner "database is locked" stays out of
// the reply, and a thrown exception, which is turned into a rejection naming the command.
TEST_F(DispatchTest, AFailingCommandRejectsWithItsOutermostMessage) {
  EXPECT_EQ(call("clear_history", "{}"), "!clear history");
  // The capture has to exist before the throwing call, since the log line is written while that
  // call is handled.
  log::Capture logs;
  EXPECT_EQ(call("check_permissions", "{}"), "!command check_permissions failed: boom");
  // The log keeps what the reply leaves out, namely the exception's type, next to its reason.
  EXPECT_TRUE(logs.contains(log::Level::Error, fmt::format("[command check_permissions] {}: name=std::runtime_error "
                                                           "reason=boom",
                                                           exception_guard::kExceptionCaught)));
}

// The fixture's thread owns the main loop, so a second thread is needed to make the call from
// elsewhere.
TEST_F(DispatchTest, AMainThreadCommandCalledElsewhereRunsOnTheMainLoop) {
  std::atomic<bool> ran_on_main{false};
  auto table = commands::CommandTable(
      {bind_command("panel_become_key", Runs::Main, [&](Platform& app) { ran_on_main = app.loop.on_main_thread(); })});
  auto main_only = commands::Dispatcher::create(desk.platform(), std::move(table));

  // Waiting for the future here means the dispatch has returned before anything is checked.
  // Nothing pumps the loop meanwhile, so the body cannot have run yet, and the captured reference
  // stays valid for the whole call.
  SentCall sent = std::async(std::launch::async, [&] {
                    return send_call(*main_only, "panel_become_key", json::Json::object());
                  }).get();
  EXPECT_TRUE(sent.handled);
  EXPECT_EQ(sent.answer_now(), std::nullopt);  // queued for the loop
  // Exactly one piece of work was queued by the call; running it on this thread produces the reply
  // read below.
  EXPECT_EQ(desk.loop().pump(), 1);
  EXPECT_EQ(sent.answer(), "null");
  EXPECT_TRUE(ran_on_main);
}

// The body blocks until the test releases it, which makes the order of events certain without any
// sleeping.
TEST_F(DispatchTest, ATaskCommandRunsOnThePoolAndTheHandlerReturnsAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Starts as true so that the final check passes only if the body ran and stored false.
  std::atomic<bool> ran_on_main{true};
  auto table = commands::CommandTable({bind_command(
      "reinject_history", Runs::Task,
      [&](Platform& app, std::int64_t id) {
        // Stored before the wait, so the value is set by the time the reply arrives.
        ran_on_main = app.loop.on_main_thread();
        released.wait();
        return OrderedJson(id);
      },
      "id")});
  auto tasks = commands::Dispatcher::create(desk.platform(), std::move(table));

  // If the body ran inside the dispatch, this line would never return, because the release comes
  // later on this same thread.
  auto first = send_call(*tasks, "reinject_history", args(R"({"id":7})"));
  // The binding happens in the task as well.
  auto bad = send_call(*tasks, "reinject_history", args(R"({"id":"7"})"));
  EXPECT_TRUE(first.handled);
  // This answer arrives while the first body is still blocked, so one waiting task must not hold
  // up another.
  EXPECT_EQ(bad.answer(),
            "!invalid args `id` for command `reinject_history`: invalid type: string \"7\", expected i64");
  // The first call is still held at its wait, so having no reply here is certain and not a matter
  // of timing.
  EXPECT_EQ(first.answer_now(), std::nullopt);
  // The checks above are EXPECT and not ASSERT, so a failure still reaches this line and the
  // blocked task is let go before the locals it refers to are destroyed.
  release.set_value();
  EXPECT_EQ(first.answer(), "7");
  EXPECT_FALSE(ran_on_main);
}

// Two outcomes of the no-reply kind: a body that succeeds leaves the caller waiting, and one that
// returns an error still rejects.
TEST_F(DispatchTest, ARestartIsNeverAnsweredUnlessItFails) {
  auto restart = send_call(*dispatcher, "relaunch_app", json::Json::object());
  EXPECT_EQ(runs, 1);
  // Still awaited: the reply was neither given nor dropped (which would close the channel).
  auto pending = restart.reply.try_recv();
  // Must stop the test on failure, because the error may only be read when no value is held.
  ASSERT_FALSE(pending);
  // TimedOut means the channel is open but empty. Had the reply object been destroyed, the sender
  // would be gone and the error would be a different one.
  EXPECT_EQ(pending.error(), runtime::RecvError::TimedOut);

  EXPECT_EQ(call("request_microphone_permission", "{}"), "!restart refused");
}

// ---------------------------------------------------------------------------
// The application's table.

TEST(ApplicationCommands, HoldEveryNameWhereEachRuns) {
  // The built table is compared with the declared list kCommands, in the same order, so a command
  // added to one of them and not to the other is caught.
  const auto table = commands::application_commands();
  const auto names = table.names();
  // Has to be an ASSERT, since the loop uses one index for both lists.
  ASSERT_EQ(names.size(), commands::kCommands.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], commands::kCommands[i].name);
    const auto& row = commands::kCommands[i];
    // Only the first arity() entries of a row's argument array are real keys, so the rest is cut
    // off before comparing.
    const std::vector<std::string> keys(row.args.begin(), row.args.begin() + static_cast<std::ptrdiff_t>(row.arity()));
    EXPECT_EQ(table.find(names[i])->keys, keys) << names[i];
  }

  // The sound-server probes run as tasks too: a hanging server must not stop the main loop.
  const std::set<std::string_view> tasks = {
      "test_transcription",   "reinject_history",        "get_selected_text",         "transform_text",
      "download_local_model", "download_local_ai_model", "download_local_ai_runtime", "retry_last_dictation",
      "list_microphones",     "check_permissions"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto* command = table.find(name);
    ASSERT_NE(command, nullptr);
    // The restart is tested for first, then membership in the task set; everything else must run
    // on the main loop. A new command that belongs on the pool therefore has to be added to the
    // set above.
    const Runs expected = name == "relaunch_app" ? Runs::MainNoReply : tasks.contains(name) ? Runs::Task : Runs::Main;
    EXPECT_EQ(command->runs, expected);
  }
  // One key list is written out literally, so this check does not depend on kCommands being right.
  EXPECT_EQ(table.find("save_settings")->keys, std::vector<std::string>{"patch"});
}

TEST(ApplicationCommands, ACommandWithoutItsBodyRejectsNamingItself) {
  // Every command of the application's table has its body; a row without one
  // must still never answer as a success.
  sim::SimDesktop desk;
  // The table holds just this one placeholder row, made for the pool, so the rejection also has to
  // travel back from a task.
  auto dispatcher = commands::Dispatcher::create(
      desk.platform(), commands::CommandTable({commands::not_yet("transform_text", Runs::Task)}));
  // No action argument is sent, and the answer is still the "not available" text and not a missing
  // key: a placeholder does not look at its arguments.
  auto sent = send_call(*dispatcher, "transform_text", json::Json::object());
  // The name is known, so the call counts as handled and the dispatcher owes it a reply, unlike an
  // unknown name.
  EXPECT_TRUE(sent.handled);
  EXPECT_EQ(sent.answer(), "!command transform_text is not available yet");
}

}  // namespace
}  // namespace orvalquin::testing
