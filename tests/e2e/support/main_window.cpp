/*
 * Drives the application's web page through its WebDriver session and plays a push-to-talk
 * dictation. Actions such as click, type and press build an XPath, let find wait for a match, and
 * then send one command for the element id it returns. Questions such as shows and at run a small
 * script again and again until it agrees or time runs out. sign_in chains these steps, while
 * dictate works outside the page, with the sound server, a simulated key and the application's
 * log.
 */
#include "e2e/support/main_window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "e2e/support/e2e_desktop.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSessionKey = "sb-127-auth-token";  // where the page keeps its session

}  // namespace

// Reads each level after `from` until one exceeds 0.01: "current=0.003" is passed over,
// "current=0.25" ends the search with true.
bool speech_heard(const std::string& log, std::size_t from) {
  std::size_t at = from;
  while ((at = log.find("rms tick: current=", at)) != std::string::npos) {
    float level = 0;
    if (std::sscanf(log.c_str() + at, "rms tick: current=%f", &level) == 1 && level > 0.01f) return true;
    // Step past this match, or the next search would find it again.
    at += 1;
  }
  return false;
}

// Tries at least once, even with a zero time-out, because the deadline is checked after a failed
// attempt. An attempt may itself take 5 s, so the call can outlast `timeout`.
Result<std::string> MainWindow::find(const std::string& xpath, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto found = app_.driver().command("POST", "/element", Json{{"using", "xpath"}, {"value", xpath}}, 5s);
    // The reply is an object whose value is the element id, so the first value is taken without
    // naming its key.
    if (found && found->is_object() && !found->empty()) return found->begin().value().get<std::string>();
    if (std::chrono::steady_clock::now() > deadline) return failf("nothing on the page matches {}", xpath);
    std::this_thread::sleep_for(100ms);
  }
}

// Only the lookup waits; the click is sent once and its failure goes back to the caller.
Status MainWindow::click(const std::string& xpath) {
  OQ_TRY_ASSIGN(const auto id, find(xpath));
  OQ_TRY(app_.driver().command("POST", "/element/" + id + "/click", Json::object()));
  return ok();
}

// The label stands between single quotes in the XPath, so it must not contain one itself.
Status MainWindow::type(const std::string& label, std::string_view text) {
  return type_into(fmt::format("//label[span[normalize-space()='{}']]//input", label), text);
}

// Nothing clears the field first, so the text joins what it already holds.
Status MainWindow::type_into(const std::string& xpath, std::string_view text) {
  OQ_TRY_ASSIGN(const auto id, find(xpath));
  OQ_TRY(app_.driver().command("POST", "/element/" + id + "/value", Json{{"text", std::string(text)}}));
  return ok();
}

Status MainWindow::press(std::string_view text) {
  return click(fmt::format("//button[normalize-space()='{}' and not(@disabled)]", text));
}

Status MainWindow::open_page(std::string_view name) {
  return click(fmt::format("//nav[@aria-label='Pages']//a[normalize-space()='{}']", name));
}

Status MainWindow::pick(std::string_view name, std::string_view value) {
  return click(fmt::format("//select[@aria-label='{}']/option[@value='{}']", name, value));
}

// innerText leaves out text that is not rendered. A failed script counts as "not yet" and is tried
// again.
bool MainWindow::shows(std::string_view text, std::chrono::milliseconds timeout) {
  return testing::wait_until(
      [&] {
        auto found =
            app_.driver().execute("return document.body.innerText.includes(arguments[0]);", Json::array({text}));
        return found && found->is_boolean() && found->get<bool>();
      },
      timeout);
}

bool MainWindow::at(std::string_view path, std::chrono::milliseconds timeout) {
  return testing::wait_until(
      [&] {
        auto current = app_.driver().execute("return location.pathname;");
        return current && *current == path;
      },
      timeout);
}

// For messages: a path comes back as JSON, quotes included, and a failed command as its error
// text.
std::string MainWindow::path() {
  auto current = app_.driver().execute("return location.pathname;");
  return current ? current->dump() : current.error().to_string();
}

std::string MainWindow::text_of(const std::string& selector) {
  auto text = app_.driver().execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                                    Json::array({selector}));
  return text && text->is_string() ? text->get<std::string>() : std::string();
}

// The callback for the second frame runs after the first frame was produced, so the page has had a
// chance to paint.
void MainWindow::snapshot(const std::string& name) {
  (void)app_.driver().execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  (void)app_.screenshot(name);
}

std::string MainWindow::access_token() {
  auto token = app_.driver().execute(
      "const s = JSON.parse(localStorage.getItem(arguments[0]) || 'null'); return s ? s.access_token : null;",
      Json::array({kSessionKey}));
  return token && token->is_string() ? token->get<std::string>() : std::string();
}

Status MainWindow::sign_in(std::string_view email, std::string_view password) {
  if (!at("/login")) return failf("the sign-in page did not open (at {})", path());
  OQ_TRY(type("Email", email));
  OQ_TRY(type("Password", password));
  OQ_TRY(press("Sign in"));
  if (!at("/general", 20s)) return failf("signing in did not open the application (at {})", path());
  // The address can change before the sidebar is there, so wait for that too.
  OQ_TRY(find("//nav[@aria-label='Pages']"));
  return ok();
}

void dictate(AppUnderTest& app, testing::PulseServer& pulse, TargetApp& keyboard, const std::filesystem::path& speech,
             unsigned keycode) {
  // Taken before the sound starts, so levels logged earlier do not count as this speech.
  const std::size_t log_before = app.log().size();
  auto player = pulse.play(speech);
  ASSERT_TRUE(player) << player.error().to_string();
  keyboard.xtest_key(keycode, true);
  // An expectation rather than an assertion: after a time-out the function goes on and still
  // releases the key.
  EXPECT_TRUE(testing::wait_until([&] { return speech_heard(app.log(), log_before); }, 15s))
      << "no speech reached the recording\n"
      << pulse.log_text();
  std::this_thread::sleep_for(1500ms);
  keyboard.xtest_key(keycode, false);
}

}  // namespace orvalquin::e2e
