/*
 * Builds one GTK window with a WebKit web view for each window definition, serves the
 * application's pages to them over a private URI scheme, and carries messages between pages and
 * program. create() makes everything on the main thread; the control calls may come from elsewhere
 * and go through on_main(), which runs a closure on the main loop and waits for its answer. Page
 * messages enter at on_message() and go to the router, whose deliveries come back through
 * deliver(). All the signal handlers share the View records, which outlive their windows: a closed
 * window leaves its record behind with null pointers until destroy() clears the list.
 */
#include "platform/linux/gtk_web_windows.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstddef>

#include "platform/event_names.hpp"
#include "platform/shell_operations.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace orvalquin::linux_desktop {

namespace {

using json::Json;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "orvalquin_lib::shell";
// The name under which pages reach the program. It has to equal the detail after the two colons in
// the script-message signal connected in create(), or messages would arrive with no handler to
// take them.
constexpr const char* kMessageHandler = "orvalquin";
// The longest on_main() waits for the main loop: five seconds, after which the caller gets an
// error instead of hanging on a busy or ended loop.
constexpr std::chrono::milliseconds kMainWait{5000};
// The window icon: 32 x 32 pixels of RGBA.
constexpr int kIconSide = 32;
// 32 × 32 × 4 = 4096 bytes. create() compares the configured icon with this exact size, because
// the pixbuf reads that many bytes without checking the buffer's length.
constexpr std::size_t kIconBytes = std::size_t{kIconSide} * kIconSide * 4;

// Runs application code called from GTK or WebKit signals. Those libraries are C and cannot unwind
// a C++ exception, so one must not leave a handler; the outcome is dropped here because the signal
// has nobody to give it to.
template <class F>
void guarded(std::string_view what, F&& fn) noexcept {
  (void)exception_guard::run_guarded(what, std::forward<F>(fn));
}

std::string page_origin() { return std::string(platform::kPageOrigin); }

// JSON text as a JavaScript expression, in the value's own key order; text that
// is not UTF-8 is repaired, never thrown on.
template <class J>
std::string to_script_value(const J& value) {
  // Compact output (-1 means no indentation) with non-ASCII characters left as they are. The
  // replace handler puts U+FFFD in place of invalid bytes, where the default handler would throw.
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// A blinking caret has the pages drawn again on the processor at every blink for as long as a
// text field holds the focus, which costs more than everything else the idle application does.
// GTK's own fields stop blinking after gtk-cursor-blink-timeout, but the web views follow only
// gtk-cursor-blink and gtk-cursor-blink-time, so they would blink for good. Turning blinking
// off is worse: the web views then draw the caret at every frame. A blink period of the longest
// time GTK accepts (weeks) keeps the caret lit from the moment a field takes the focus.
void steady_caret() {
  // There are no default settings when GTK has no default screen; the caret is then left alone.
  if (GtkSettings* gtk = gtk_settings_get_default(); gtk != nullptr) {
    // The period is in milliseconds: 2147483647 ms is a little under 25 days.
    g_object_set(gtk, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT, nullptr);
  }
}

}  // namespace

// One window and its web view. Signal handlers get the plain address of this record as their user
// data, so it is held by unique_ptr and must stay at one address while its widgets live; growing
// the list moves the pointers, not the records.
struct GtkWebWindows::View {
  GtkWebWindows* owner = nullptr;
  platform::WindowDef def;
  std::string page_url;  // the page the window was made with
  // Neither pointer owns its widget. Both are set in create() and cleared together by
  // on_destroy(), so a null window is the sign of a closed one.
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  bool focused = false;
};

// The signal handlers, with access to the windows' internals.
struct Handlers {
  using View = GtkWebWindows::View;

  // Takes one message from a page, hands it to the router with a reply object, and returns before
  // the answer is known. TRUE tells WebKit that the reply will be given, possibly later. The
  // page's promise resolves or rejects when the reply runs.
  static gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* value, WebKitScriptMessageReply* reply,
                             View* view) {
    char* text = jsc_value_to_json(value, 0);
    Json message;
    // A value with no JSON form, such as undefined, gives no text and the message stays JSON null.
    // The false argument makes a parse failure yield a discarded value rather than an exception.
    if (text != nullptr) {
      message = Json::parse(text, nullptr, false);
      g_free(text);
    }

    // The reply may come from any thread; the page hears it from the main loop.
    webkit_script_message_reply_ref(reply);
    // The reply and the context are both borrowed from the signal, so each gets a reference that
    // lasts until the answer is sent.
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    auto& loop = view->owner->loop_;
    // The closure holds the loop, not the view, because the view's record may be gone when a slow
    // command answers. The two references taken above are given back once by each run of send, so
    // a reply is to be used for one answer.
    platform::CommandReply answer([reply, context, &loop](platform::CommandResult result) mutable {
      auto send = [reply, context, result = std::move(result)]() mutable {
        // A result is rebuilt as a JavaScript value inside the page's own context; an error
        // becomes the rejection message.
        if (result) {
          JSCValue* js = jsc_value_new_from_json(context, to_script_value(*result).c_str());
          webkit_script_message_reply_return_value(reply, js);
          g_object_unref(js);
        } else {
          webkit_script_message_reply_return_error_message(reply, result.error().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      };
      // An answer given on the main thread goes out at once. WebKit objects belong to that thread,
      // so an answer from another one is posted there.
      if (loop.on_main_thread()) {
        send();
      } else if (!loop.post_to_main(std::move(send))) {
        // The loop is gone: the page goes with it.
      }
    });
    // The sender is identified by what the program knows, namely the view's label and its current
    // address, and not by anything in the message. A view without an address is passed on as an
    // empty string.
    const char* uri = webkit_web_view_get_uri(view->web_view);
    view->owner->router_.route(view->def.label, uri != nullptr ? uri : "", message, std::move(answer));
    return TRUE;
  }

  // Decides where a navigation may go. The application's own pages and about:blank load in the
  // view; every other target is refused there and, if it can be opened outside, handed to the
  // desktop. A link to a website is thus ignored by the view and opened through urls_.
  static gboolean on_decide_policy(WebKitWebView* /*web_view*/, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, View* view) {
    // This test has to come before the cast below: a response decision is another type and carries
    // no navigation action.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the default
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    const bool own = view->owner->router_.is_own_page(target) || target == "about:blank";
    // An own page asked for in a new window does not pass here. It goes on to the refusal below,
    // since no second window is made for it.
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Settles the decision before anything else happens, so the view stays on its page even if
    // opening the link outside fails. The TRUE at the end tells WebKit that the decision has been
    // made.
    webkit_policy_decision_ignore(decision);
    // A link to the web or a mail address goes to the desktop's handler; anything
    // else stays where it is.
    if (platform::check_openable_url(target)) {
      if (auto opened = view->owner->urls_.open(target); !opened) {
        log::warn(kTarget, "shell: could not open a link from {}: {}", view->def.label, opened.error());
      }
    } else {
      log::debug(kTarget, "shell: navigation of {} away from its pages refused", view->def.label);
    }
    return TRUE;
  }

  // window.open and target=_blank links never make a window of ours.
  static GtkWidget* on_create(WebKitWebView* /*web_view*/, WebKitNavigationAction* /*action*/, View* /*view*/) {
    // A null widget tells WebKit that no new view was made, so the request ends there.
    return nullptr;
  }

  // A web view whose web process ended keeps its last picture and ignores input
  // until its page is loaded again; a page that keeps ending is left alone.
  static void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason, View* view) {
    // Recovers a window whose web process ended. Order matters: the router is told first, so that
    // it stops counting on the old page's listeners even when the reload limit then leaves the
    // window as it is.
    auto* owner = view->owner;
    const std::string& label = view->def.label;
    const std::string_view why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                                                      : "it was ended on request";
    // The page's listeners went with it.
    owner->router_.page_replaced(label);
    // The limit is kept per label and uses the steady clock, so a change of the system time does
    // not affect the count.
    if (!owner->reloads_.allow(label, std::chrono::steady_clock::now())) {
      const auto& limits = owner->reloads_.limits();
      log::error(kTarget,
                 "shell: the web process of {} ended ({}); its page was loaded again {} times within {} s already, "
                 "so the window is left as it is",
                 label, why, limits.reloads, limits.within.count());
      return;
    }
    log::warn(kTarget, "shell: the web process of {} ended ({}); loading its page again", label, why);
    // The page the window showed, where it was (a route of the application's
    // pages); anything else gives way to the window's own page.
    const char* uri = webkit_web_view_get_uri(web_view);
    // With no address, or one outside the application's pages, a plain reload could not bring back
    // a page of ours, so the address stored at creation is loaded.
    if (uri != nullptr && owner->router_.is_own_page(uri)) {
      webkit_web_view_reload(web_view);
    } else {
      webkit_web_view_load_uri(web_view, view->page_url.c_str());
    }
  }

  static void on_load_changed(WebKitWebView* /*web_view*/, WebKitLoadEvent event, View* view) {
    if (event == WEBKIT_LOAD_FINISHED) log::info(kTarget, "shell: the page of {} is loaded", view->def.label);
    // Committed is the moment the new document takes the place of the old one. Telling the router
    // only at the finish would be too late: scripts of the new page may have registered listeners
    // by then, and those would be dropped along with the old ones.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    view->owner->router_.page_replaced(view->def.label);
  }

  // Asks the application whether the window may close. TRUE stops GTK's default action and keeps
  // the window; FALSE lets GTK destroy it. The handler answers by changing the event it is given,
  // and with no handler the event's initial value decides. close() calls this too, with a null
  // event, so the event argument must stay unused.
  static gboolean on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, View* view) {
    platform::WindowEvent event{platform::WindowEventKind::CloseRequested};
    if (view->owner->event_handler_) {
      guarded("window event handler", [&] { view->owner->event_handler_(view->def.label, event); });
    }
    return event.close_prevented ? TRUE : FALSE;
  }

  // Runs whenever the window goes, whether the user, close() or destroy() ended it. The pointers
  // are cleared before the application hears of it, so a handler that asks has_window() already
  // gets false.
  static void on_destroy(GtkWidget* /*widget*/, View* view) {
    view->window = nullptr;
    view->web_view = nullptr;
    platform::WindowEvent event{platform::WindowEventKind::Destroyed};
    if (view->owner->event_handler_) {
      guarded("window event handler", [&] { view->owner->event_handler_(view->def.label, event); });
    }
  }

  // Serves both the focus-in and the focus-out signal and tells them apart by the event's own
  // flag. The application's handler hears of the change first, then the page; FALSE lets GTK go on
  // with its own focus handling.
  static gboolean on_focus(GtkWidget* /*widget*/, GdkEventFocus* focus, View* view) {
    const bool in = focus->in != 0;
    view->focused = in;
    platform::WindowEvent event{in ? platform::WindowEventKind::Focused : platform::WindowEventKind::Unfocused};
    if (view->owner->event_handler_) {
      guarded("window event handler", [&] { view->owner->event_handler_(view->def.label, event); });
    }
    (void)view->owner->emit_to(view->def.label, in ? events::kWindowFocus : events::kWindowBlur, nullptr);
    return FALSE;
  }

  // Answers a page request from the embedded pages. Each path through it finishes the request,
  // with an error when no pages are configured or the path is not found, because an unfinished
  // request would leave the page loading.
  static void on_scheme_request(WebKitURISchemeRequest* request, GtkWebWindows* self) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = self->config_.pages ? self->config_.pages->serve(path != nullptr ? path : "/")
                                      : Result<platform::ServedAsset>(fail("no pages are embedded"));
    if (!served) {
      log::error(kTarget, "shell: {}", served.error());
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // WebKit reads the stream after this function has returned, so the bytes move to a string on
    // the heap. The GBytes owns that string and deletes it when its last reference goes.
    auto* bytes_owner = new std::string(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_owner->data(), bytes_owner->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy comes with the served asset; an empty one sends no header at all, which leaves
    // the page without a policy from this response.
    if (!served->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response keeps the stream and the stream keeps the bytes, so the references held here
    // can be dropped at once.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Names the application to the driver and connects the session's signals. Clearing the flag here
  // and again when the session closes lets each new session be given the main view once.
  static void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                                    GtkWebWindows* self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->app_name_.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    self->automation_view_handed_out_ = false;
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
    g_signal_connect(session, "will-close", G_CALLBACK(on_automation_close), self);
    log::info(kTarget, "shell: an automation session started");
  }

  // The driver's first window is `main`; the application makes no other windows.
  static WebKitWebView* on_automation_view(WebKitAutomationSession* /*session*/, GtkWebWindows* self) {
    // A driver that asks for a further window gets null, as the one view has already been handed
    // out.
    if (self->automation_view_handed_out_) return nullptr;
    self->automation_view_handed_out_ = true;
    return self->web_view("main");
  }

  static void on_automation_close(WebKitAutomationSession* /*session*/, GtkWebWindows* self) {
    self->automation_view_handed_out_ = false;
  }
};

// The router's callback holds this object's address, so the object must stay where it was built.
// Whatever the router decides to send comes back through deliver().
GtkWebWindows::GtkWebWindows(platform::EventLoop& loop, platform::UrlOpener& urls)
    : loop_(loop),
      urls_(urls),
      router_([this](std::vector<platform::EventDelivery> deliveries) { deliver(std::move(deliveries)); }) {}

// Frees the records but no widgets, since a View only points at its window. destroy() has to run
// first, while GTK can still take the windows down.
GtkWebWindows::~GtkWebWindows() = default;

// Runs fn on the main loop and returns its result. There are three outcomes: the closure could not
// be handed over, the loop did not answer within kMainWait, or fn's own result, which may itself
// be an error. Nothing here takes the closure back after a time-out, so fn must own what it uses;
// that is why the callers copy the label into a string.
template <class F>
auto GtkWebWindows::on_main(F fn) const -> decltype(fn()) {
  auto rx = runtime::run_on_main(loop_, std::move(fn));
  if (!rx) return std::unexpected(std::move(rx).error());
  auto value = rx->recv_for(kMainWait);
  if (!value) return failf("the main loop did not answer: {}", runtime::to_string(value.error()));
  return std::move(*value);
}

// Also returns the record of a window that has been closed; callers have to check its pointers.
// Null means that no such label was ever created.
GtkWebWindows::View* GtkWebWindows::find(std::string_view label) const {
  for (const auto& view : views_) {
    if (view->def.label == label) return view.get();
  }
  return nullptr;
}

// The check that the control calls make on the main thread before touching a widget. An unknown
// label and a closed window give the same error.
Result<GtkWebWindows::View*> GtkWebWindows::require(std::string_view label) const {
  View* view = find(label);
  if (view == nullptr || view->window == nullptr) return failf("window not found: {}", label);
  return view;
}

GtkWindow* GtkWebWindows::gtk_window(std::string_view label) const {
  View* view = find(label);
  return view != nullptr ? view->window : nullptr;
}

WebKitWebView* GtkWebWindows::web_view(std::string_view label) const {
  View* view = find(label);
  return view != nullptr ? view->web_view : nullptr;
}

// Makes all the windows in one go, on the main thread. A set context_ marks them as created, so a
// second call fails until destroy() has cleared it. The configuration is stored before any page
// loads because the scheme handler and the router work from it.
Status GtkWebWindows::create(const platform::ShellLaunch& launch) {
  if (!loop_.on_main_thread()) return fail("windows are created on the main thread");
  if (context_ != nullptr) return fail("the windows were already created");
  config_ = launch.web;
  router_.configure(config_);
  app_name_ = launch.product_name;
  const auto& windows = launch.windows;

  // One data store for both views, inside the application's private folder.
  std::error_code ec;
  // The error code form keeps a failure from throwing. The mode that follows lets only the user
  // who owns the folder into it.
  std::filesystem::create_directories(config_.data_dir, ec);
  ::chmod(config_.data_dir.c_str(), 0700);
  const std::string data = (config_.data_dir / "data").string();
  const std::string cache = (config_.data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  // The context holds its own reference to the data manager, so the local one is released right
  // after.
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The scheme must be registered before the first view loads, as the page addresses use it unless
  // a development URL is configured.
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        guarded("page request", [&] { Handlers::on_scheme_request(request, static_cast<GtkWebWindows*>(self)); });
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Counts the scheme as a secure origin, like https, so that pages may use the browser features
  // limited to such origins. The next call lets requests to it follow the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(Handlers::on_automation_started), this);
  }

  steady_caret();

  GdkPixbuf* icon = nullptr;
  // An icon of any other size is ignored and the windows keep the default one.
  if (config_.icon_rgba.size() == kIconBytes) {
    // The pixbuf does not copy the pixels: it points into config_, whose icon buffer must
    // therefore stay unchanged while windows use it. A row takes 32 × 4 = 128 bytes.
    icon = gdk_pixbuf_new_from_data(config_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide,
                                    kIconSide * 4, nullptr, nullptr);
  }

  for (const auto& def : windows) {
    auto view = std::make_unique<View>();
    view->owner = this;
    view->def = def;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A copy for each window, so that one window's label does not end up in another's globals.
    Json globals = config_.page_globals;
    globals["windowLabel"] = def.label;
    // With globals {"a":1} and the label main, the script reads window.__ORVALQUIN__ =
    // Object.freeze({"a":1,"windowLabel":"main"}); and the page can read the object but not change
    // its top-level fields.
    const std::string script = "window.__ORVALQUIN__ = Object.freeze(" + to_script_value(globals) + ");";
    // Injected at document start, so the globals exist before the page's own scripts run, and only
    // in the top frame, so an embedded frame does not get them.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orvalquin", G_CALLBACK(Handlers::on_message),
                     view.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config_.automation || config_.dev_url.has_value());
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, config_.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Two small pages drawn on the processor: compositing them on the GPU (or on a software
    // GL where there is none) costs a renderer's threads and buffers for nothing.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The pages route inside one document: a page left behind is never gone back to.
    webkit_settings_set_enable_page_cache(settings, FALSE);

    // Every view after the first is related to it: both pages share one web process (their
    // own settings and message handlers stay apart), which saves a whole engine's memory.
    WebKitWebView* related = views_.empty() ? nullptr : views_.front()->web_view;
    // A related view takes its web context from the view it is related to (WebKit refuses both).
    const gboolean automated = config_.automation ? TRUE : FALSE;
    // These properties are given at construction because the related view, the context, the
    // content manager and the automation flag cannot be set on a finished view. The first pass
    // finds views_ empty and uses the context; later passes use the first view.
    view->web_view = WEBKIT_WEB_VIEW(
        related != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, "settings",
                           settings, "is-controlled-by-automation", automated, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
                           settings, "is-controlled-by-automation", automated, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    // The record's address is taken now, before it moves into views_; moving the unique_ptr does
    // not change it.
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(Handlers::on_decide_policy), view.get());
    g_signal_connect(view->web_view, "create", G_CALLBACK(Handlers::on_create), view.get());
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(Handlers::on_load_changed), view.get());
    g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(Handlers::on_web_process_terminated),
                     view.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = GTK_WINDOW(window);
    gtk_window_set_title(view->window, def.title.c_str());
    gtk_window_set_default_size(view->window, static_cast<int>(def.width), static_cast<int>(def.height));
    // One missing bound becomes 0, which sets no minimum: a definition with only min_width 400
    // gives the hint 400 × 0.
    if (def.min_width || def.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(def.min_width.value_or(0));
      hints.min_height = static_cast<int>(def.min_height.value_or(0));
      gtk_window_set_geometry_hints(view->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // A position needs both coordinates; with only one, placement is left to the window manager.
    if (def.x && def.y) gtk_window_move(view->window, static_cast<int>(*def.x), static_cast<int>(*def.y));
    if (def.center) gtk_window_set_position(view->window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(view->window, def.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(view->window, def.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(view->window, def.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(view->window, def.always_on_top ? TRUE : FALSE);
    gtk_window_set_keep_below(view->window, def.always_on_bottom ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(view->window, def.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(view->window, def.skip_taskbar ? TRUE : FALSE);
    // Two separate rules: focus says whether the window takes the keyboard when it appears,
    // focusable whether it can ever take it.
    gtk_window_set_focus_on_map(view->window, def.focus ? TRUE : FALSE);
    gtk_window_set_accept_focus(view->window, def.focusable ? TRUE : FALSE);
    if (def.visible_on_all_workspaces) gtk_window_stick(view->window);
    if (icon != nullptr) gtk_window_set_icon(view->window, icon);
    if (def.transparent) {
      // An RGBA visual and a clear page background: the page's own transparent
      // areas show the desktop (with a compositing manager running).
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)); visual != nullptr) {
        gtk_widget_set_visual(window, visual);
      }
      gtk_widget_set_app_paintable(window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view->web_view, &clear);
    }
    // The window takes ownership of the new view here, so destroying the window destroys the view
    // as well. That is why on_destroy() clears both pointers.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web_view));
    g_signal_connect(window, "delete-event", G_CALLBACK(Handlers::on_delete), view.get());
    g_signal_connect(window, "destroy", G_CALLBACK(Handlers::on_destroy), view.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(Handlers::on_focus), view.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(Handlers::on_focus), view.get());

    const std::string base = config_.dev_url ? *config_.dev_url : page_origin();
    // One leading slash is removed so that "/index.html" and "index.html" both give the base
    // followed by "/index.html".
    view->page_url = base + "/" + (def.url.starts_with('/') ? def.url.substr(1) : def.url);
    // Loading starts only after the signals are connected, so the first commit already reaches the
    // router.
    webkit_web_view_load_uri(view->web_view, view->page_url.c_str());

    gtk_widget_show(GTK_WIDGET(view->web_view));
    if (def.visible) {
      gtk_widget_show(window);
      if (def.maximized) gtk_window_maximize(view->window);
      if (def.fullscreen) gtk_window_fullscreen(view->window);
    } else {
      // A hidden window still gets its native window, which lets outer_size() measure it before it
      // is first shown. Its maximized and fullscreen settings are not applied on this path.
      gtk_widget_realize(window);
    }
    log::debug(kTarget, "shell: window {} created ({}×{}, {})", def.label, def.width, def.height,
               def.visible ? "shown" : "hidden");
    views_.push_back(std::move(view));
  }
  if (icon != nullptr) g_object_unref(icon);
  return ok();
}

// Destroying a window runs on_destroy(), which still uses the record, so the list is cleared only
// after the loop. The handler leaves the list itself alone, which keeps the iteration valid.
// Clearing context_ at the end allows create() to run again.
void GtkWebWindows::destroy() {
  for (auto& view : views_) {
    if (view->window != nullptr) gtk_widget_destroy(GTK_WIDGET(view->window));
  }
  views_.clear();
  if (context_ != nullptr) g_object_unref(context_);
  context_ = nullptr;
}

// --- events to the pages ---------------------------------------------------------

void GtkWebWindows::deliver(std::vector<platform::EventDelivery> deliveries) {
  // The arguments are made here, on the emitting thread; the main loop only calls
  // the page's fixed delivery function with them.
  std::vector<std::pair<std::string, platform::DeliveryArguments>> calls;  // window label, arguments
  calls.reserve(deliveries.size());
  for (const auto& delivery : deliveries) calls.emplace_back(delivery.window, platform::delivery_arguments(delivery));
  (void)loop_.post_to_main([this, calls = std::move(calls)] {
    for (const auto& [label, call] : calls) {
      // The view is looked up when the call runs, not when the event was emitted: a window closed
      // in between is skipped.
      WebKitWebView* view = web_view(label);
      if (view == nullptr) continue;
      // WebKit turns the keys of this dictionary into variables of the delivery function, so they
      // must match the names used in its text. The string variants are floating and are taken over
      // by the builder; no callback is given, so the function's result is not looked at.
      GVariantBuilder arguments;
      g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(call.event.c_str()));
      g_variant_builder_add(&arguments, "{sv}", "listeners", g_variant_new_string(call.listeners.c_str()));
      g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(call.payload.c_str()));
      // The view's calls run in the order they were made, as the events were emitted.
      webkit_web_view_call_async_javascript_function(
          view, platform::kDeliveryFunction.data(), static_cast<gssize>(platform::kDeliveryFunction.size()),
          g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void GtkWebWindows::set_command_handler(platform::CommandHandler handler) {
  router_.set_command_handler(std::move(handler));
}

void GtkWebWindows::set_shell_operations(platform::ShellOperations* operations) {
  router_.set_shell_operations(operations);
}

Status GtkWebWindows::emit(std::string_view event, const Json& payload) { return router_.emit(event, payload); }

Status GtkWebWindows::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  return router_.emit_to(label, event, payload);
}

// --- windows ------------------------------------------------------------------------

void GtkWebWindows::set_event_handler(platform::WindowEventHandler handler) { event_handler_ = std::move(handler); }

// False for a closed window too, although its record is still in the list.
bool GtkWebWindows::has_window(std::string_view label) const {
  const View* view = find(label);
  return view != nullptr && view->window != nullptr;
}

Status GtkWebWindows::show(std::string_view label) {
  return on_main([this, label = std::string(label)]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    gtk_widget_show(GTK_WIDGET(view->window));
    return ok();
  });
}

Status GtkWebWindows::hide(std::string_view label) {
  return on_main([this, label = std::string(label)]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    gtk_widget_hide(GTK_WIDGET(view->window));
    return ok();
  });
}

Status GtkWebWindows::unminimize(std::string_view label) {
  return on_main([this, label = std::string(label)]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    gtk_window_deiconify(view->window);
    return ok();
  });
}

Status GtkWebWindows::set_focus(std::string_view label) {
  return on_main([this, label = std::string(label)]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    // Presenting may raise the window, restore it from minimized and give it the keyboard. No
    // input event is at hand here, so the current time stands in for an event's.
    gtk_window_present_with_time(view->window, GDK_CURRENT_TIME);
    return ok();
  });
}

// Succeeds in both cases, whether the window was destroyed or the handler chose to keep it, so a
// caller who needs to know has to ask has_window().
Status GtkWebWindows::close(std::string_view label) {
  return on_main([this, label = std::string(label)]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    // As if the user closed it: the window-event handler may keep it (main hides).
    if (Handlers::on_delete(GTK_WIDGET(view->window), nullptr, view) == FALSE) {
      gtk_widget_destroy(GTK_WIDGET(view->window));
    }
    return ok();
  });
}

Status GtkWebWindows::start_dragging(std::string_view label) {
  return on_main([this, label = std::string(label)]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // The press that starts the drag happened inside the page and brings no GTK event along, so
    // the pointer's present position on the screen is used, with button 1 as the one held. The
    // window manager carries out the move from there.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(view->window, 1, x, y, GDK_CURRENT_TIME);
    return ok();
  });
}

Result<bool> GtkWebWindows::is_visible(std::string_view label) const {
  return on_main([this, label = std::string(label)]() -> Result<bool> {
    OQ_TRY_ASSIGN(View * view, require(label));
    // Tells whether the window is shown or hidden; a minimized window still counts as visible.
    return gtk_widget_get_visible(GTK_WIDGET(view->window)) != FALSE;
  });
}

Result<bool> GtkWebWindows::is_focused(std::string_view label) const {
  return on_main([this, label = std::string(label)]() -> Result<bool> {
    OQ_TRY_ASSIGN(View * view, require(label));
    return gtk_window_is_active(view->window) != FALSE;
  });
}

// Measures the window with its frame and converts to device pixels: a frame of 400 × 300 at scale
// 2 gives 800 × 600. Without a native window there are no frame extents, and the plain window size
// is used.
Result<platform::PhysicalSize> GtkWebWindows::outer_size(std::string_view label) const {
  return on_main([this, label = std::string(label)]() -> Result<platform::PhysicalSize> {
    OQ_TRY_ASSIGN(View * view, require(label));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view->window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view->window));
    int width = 0, height = 0;
    if (gdk != nullptr) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(view->window, &width, &height);
    }
    // The clamp comes before the conversion because a negative number would turn into a huge
    // unsigned one.
    return platform::PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                                  static_cast<std::uint32_t>(std::max(0, height * scale))};
  });
}

Result<double> GtkWebWindows::scale_factor(std::string_view label) const {
  return on_main([this, label = std::string(label)]() -> Result<double> {
    OQ_TRY_ASSIGN(View * view, require(label));
    // GTK's factor here is a whole number, so the result is 1.0, 2.0 and so on, never 1.5.
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(view->window)));
  });
}

Status GtkWebWindows::set_size(std::string_view label, platform::LogicalSize size) {
  return on_main([this, label = std::string(label), size]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    // GTK accepts only positive sizes. A width of 299.5 rounds to 300, while 0.2 rounds to 0 and
    // is raised to 1.
    gtk_window_resize(view->window, std::max(1, static_cast<int>(std::lround(size.width))),
                      std::max(1, static_cast<int>(std::lround(size.height))));
    return ok();
  });
}

Status GtkWebWindows::set_position(std::string_view label, platform::LogicalPosition position) {
  return on_main([this, label = std::string(label), position]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    // The fraction is cut off, not rounded as in set_size(): 10.9 becomes 10 and -10.9 becomes
    // -10.
    gtk_window_move(view->window, static_cast<int>(position.x), static_cast<int>(position.y));
    return ok();
  });
}

Status GtkWebWindows::set_always_on_top(std::string_view label, bool on_top) {
  return on_main([this, label = std::string(label), on_top]() -> Status {
    OQ_TRY_ASSIGN(View * view, require(label));
    // A request to the window manager, which may decline it; success here means only that the
    // request was made.
    gtk_window_set_keep_above(view->window, on_top ? TRUE : FALSE);
    return ok();
  });
}

}  // namespace orvalquin::linux_desktop
