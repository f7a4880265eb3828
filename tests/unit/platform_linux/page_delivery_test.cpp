// The page's side of an event delivery, run in JavaScriptCore as the web view runs
// it: the fixed delivery function called with the arguments made for one delivery.

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/page_router.hpp"

namespace orvalquin::platform {
namespace {

using json::Json;

// A page whose client records what it is handed, as [event, id, payload] rows.
class PageClient {
 public:
  // The order in this body matters. The client script runs first, because the delivery function
  // and the tests look for the client and the got array as globals of this context.
  PageClient() : context_(jsc_context_new()) {
    // A bare JavaScriptCore context has no window object, so the global object is given that name.
    // The client pushes onto got, a plain global, which later scripts can read back.
    run("globalThis.window = globalThis; globalThis.got = [];"
        "window.__ORVALQUIN_IPC__ = Object.freeze({ deliver(m) { got.push(m); } });");
    // The fixed text is only a function body. The wrapper gives it the three parameter names it
    // uses, and the outer parentheses turn it into an expression, so that evaluating it yields the
    // function itself.
    function_ = run("(async function(event, listeners, payload) {" + std::string(kDeliveryFunction) + "})");
  }
  ~PageClient() {
    g_object_unref(function_);
    g_object_unref(context_);
  }
  // Both pointers are owned references that the destructor gives up, so a copy would release them
  // twice.
  PageClient(const PageClient&) = delete;
  PageClient& operator=(const PageClient&) = delete;

  void deliver(const EventDelivery& delivery) {
    // The arguments stay in a local because the call below takes pointers into their strings.
    const DeliveryArguments args = delivery_arguments(delivery);
    // The arguments go in as pairs of type and value, closed by G_TYPE_NONE, in the order of the
    // wrapper's parameters. They are C strings, so a NUL inside a payload has to be escaped by
    // then.
    JSCValue* result =
        jsc_value_function_call(function_, G_TYPE_STRING, args.event.c_str(), G_TYPE_STRING, args.listeners.c_str(),
                                G_TYPE_STRING, args.payload.c_str(), G_TYPE_NONE);
    g_object_unref(result);
  }

  // The rows travel back as JSON text, so a comparison in a test covers the whole way into the
  // page and out again.
  Json received() { return Json::parse(text("JSON.stringify(got.map((m) => [m.event, m.id, m.payload]))")); }

  // JavaScript's own answer to `expression`, as a string.
  std::string text(const std::string& expression) {
    JSCValue* value = run(expression);
    char* chars = jsc_value_to_string(value);
    std::string out = chars != nullptr ? chars : "";
    g_free(chars);
    g_object_unref(value);
    return out;
  }

  // The context keeps the last uncaught exception and nothing here clears it, so a failure in an
  // earlier script shows up too. An empty string means none was thrown.
  [[nodiscard]] std::string exception() const {
    JSCException* thrown = jsc_context_get_exception(context_);
    return thrown != nullptr ? jsc_exception_get_message(thrown) : "";
  }

 private:
  JSCValue* run(const std::string& script) {
    return jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
  }

  JSCContext* context_;
  JSCValue* function_ = nullptr;
};

TEST(PageDelivery, EachListenerGetsTheEventInOrderWithItsOwnPayload) {
  PageClient page;
  page.deliver({"main", "dictation://state", {3, 9}, Json{{"kind", "recording"}, {"rmsLevel", 0.25}}});
  page.deliver({"main", "dictation://final", {4}, Json{{"id", 7}, {"formatted", "Hi"}}});
  EXPECT_EQ(page.exception(), "");
  EXPECT_EQ(page.received(), Json::parse(R"([
    ["dictation://state", 3, {"kind": "recording", "rmsLevel": 0.25}],
    ["dictation://state", 9, {"kind": "recording", "rmsLevel": 0.25}],
    ["dictation://final", 4, {"id": 7, "formatted": "Hi"}]])"));
  // A listener that changes its payload changes no other listener's.
  EXPECT_EQ(page.text("String(got[0].payload !== got[1].payload)"), "true");
}

TEST(PageDelivery, PayloadsReachThePageUnchanged) {
  const Json cases[] = {
      R"(she said "no" and 'yes' \ back\slash)",
      "</script><script>alert(1)</script>",
      "line\u2028separator\u2029paragraph",
      "\x01\x1f nul:" + std::string(1, '\0') + " tab\t newline\n",
      "emoji 🎙 and accents àé",
      "${template} `tick` */ // <!--",
      Json{{"__proto__", "own property"}, {"constructor", 1}},
      Json{{"nested", Json::array({nullptr, true, -1.5, 1e300, ""})}},
      nullptr,
  };
  PageClient page;
  std::int64_t id = 1;
  // Each payload goes to a single listener, so row i of the page belongs to case i.
  for (const Json& payload : cases) page.deliver({"main", "test://awkward", {id++}, payload});
  ASSERT_EQ(page.exception(), "");
  const Json got = page.received();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i][2], cases[i]) << "case " << i;
  // Case 6 has "__proto__" as a key of its own. It must arrive as data and leave the object's
  // prototype alone.
  EXPECT_EQ(page.text("String(Object.getPrototypeOf(got[6].payload) === Object.prototype)"), "true");
}

TEST(PageDelivery, TextThatIsNotUtf8IsRepaired) {
  PageClient page;
  page.deliver({"main", "a://b", {1}, Json(std::string("ok \xff"))});
  ASSERT_EQ(page.exception(), "");
  EXPECT_EQ(page.received()[0][2], "ok \xEF\xBF\xBD");
}

TEST(PageDelivery, APageWithoutTheClientIsLeftAlone) {
  PageClient page;
  // Freezing protects the client object, not the window property that holds it, so the property
  // can still be deleted.
  page.text("delete window.__ORVALQUIN_IPC__; ''");
  page.deliver({"main", "a://b", {1}, 1});
  EXPECT_EQ(page.exception(), "");
  EXPECT_EQ(page.received(), Json::array());
}

}  // namespace
}  // namespace orvalquin::platform
