#include "startup/lifecycle.hpp"

#include <cstdio>
#include <optional>

#include "platform/event_names.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/unicode.hpp"

namespace orvalquin::startup {

namespace {

constexpr std::string_view kTarget = "orvalquin_lib";

void fatal(std::string_view what, const Error& error) {
  std::fprintf(stderr, "fatal: %.*s: %s\n", static_cast<int>(what.size()), what.data(), error.to_string().c_str());
  log::error(kTarget, "{}: {}", what, error);
}

// "orvalquin://host" for a link of our scheme; none for anything else.
std::optional<std::string> our_link(std::string_view arg) {
  const std::string scheme(app_context::kDeepLinkScheme);
  if (arg.size() <= scheme.size() || arg[scheme.size()] != ':' ||
      unicode::to_lower(arg.substr(0, scheme.size())) != scheme) {
    return std::nullopt;
  }
  return platform::link_scheme_and_host(arg);
}

}  // namespace

std::string describe_launch_args(const std::vector<std::string>& args) {
  std::string links;
  for (const auto& arg : args) {
    if (auto link = our_link(arg)) links += (links.empty() ? "" : " ") + *link;
  }
  std::string text = fmt::format("{} argument{}", args.size(), args.size() == 1 ? "" : "s");
  if (!links.empty()) text += ", link " + links;
  return text;
}

void on_second_launch(platform::Platform& app, platform::DeepLinks& links, const std::vector<std::string>& args) {
  log::info(kTarget, kSecondLaunchLine, describe_launch_args(args));
  if (const auto urls = links.take(args); !urls.empty()) {
    if (auto sent = app.web_views.emit(events::kDeepLinkNewUrl, urls); !sent) {
      log::warn(kTarget, "deep link: could not reach the pages: {}", sent.error());
    }
    // The pages that listen have them now, to use or refuse: none can fetch their
    // secrets again.
    links.mark_handed_over();
  }
  auto& windows = app.windows;
  const std::string_view main = app_context::kMainWindow;
  if (!windows.has_window(main)) return;
  (void)windows.show(main);
  (void)windows.unminimize(main);
  (void)windows.set_focus(main);
}

void on_window_event(platform::Windows& windows, std::string_view label, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested || label != app_context::kMainWindow) return;
  // The application lives on in the tray: closing the main window only hides it.
  event.prevent_close();
  (void)windows.hide(label);
}

int start(platform::Platform& app, Wiring wiring) {
  if (wiring.setup_logging) {
    if (auto status = wiring.setup_logging(); !status) {
      fatal("failed to set global default subscriber", status.error());
      return kFatalExitCode;
    }
  }

  // The links this process was started with are the pages' first ones.
  // Shared with the second-launch handler, which outlives this call in tests.
  auto links = std::make_shared<platform::DeepLinks>(std::string(app_context::kDeepLinkScheme));
  (void)links->take(wiring.args);
  app.loop.set_second_launch_handler([&app, links](const std::vector<std::string>& args, const std::string& /*cwd*/) {
    on_second_launch(app, *links, args);
  });

  // The setup hook reads the context, which is built below, before the loop calls it.
  auto built = std::make_shared<std::optional<app_context::AppContext>>();
  app.loop.set_setup_hook([&app, built, setup = std::move(wiring.setup), args = wiring.args,
                           reload = wiring.reload_hotkey_listener]() -> Status {
    if (!setup) return ok();
    SetupInput input{args, built->has_value() ? &**built : nullptr, reload};
    auto status = setup(app, input);
    if (!status) fatal("setup failed", status.error());
    return status;
  });
  app.windows.set_event_handler(
      [&app](std::string_view label, platform::WindowEvent& event) { on_window_event(app.windows, label, event); });
  app.web_views.set_command_handler(wiring.command_handler
                                        ? wiring.command_handler(app)
                                        : platform::CommandHandler([](platform::CommandCall&) { return false; }));

  // Built on a thread of its own with a large stack: the context is a big record,
  // and its construction must not depend on the main thread's stack size.
  Result<app_context::AppContext> context = fail("the application context was not built");
  auto thread = runtime::run_joined_thread("orvalquin-context", kContextThreadStackBytes, [&] {
    auto built_context = exception_guard::run_guarded("application context", [&] {
      return wiring.build_context ? wiring.build_context() : app_context::build_app_context();
    });
    context = built_context ? std::move(*built_context)
                            : fail(std::move(built_context).error().context("building the application context threw"));
  });
  if (!thread) {
    fatal("could not start the context thread", thread.error());
    return kFatalExitCode;
  }
  if (!context) {
    std::fprintf(stderr, "error while building the application context: %s\n", context.error().to_string().c_str());
    return kContextFailedExitCode;
  }
  *built = *context;
  log::info(kTarget, kVersionLine, context->identity.product_name, context->identity.version,
            context->identity.identifier);

  // The pages keep their local storage (the session, the theme) in the private data folder.
  if (wiring.launch.web_data_dir.empty()) {
    if (auto data = app.paths.data_dir()) wiring.launch.web_data_dir = *data / "webview";
  }

  // The shell's own operations the pages may call, for as long as the loop runs.
  const std::unique_ptr<platform::Updater> updater = wiring.make_updater ? wiring.make_updater(app, **built) : nullptr;
  platform::ShellOperations operations(
      {.windows = app.windows,
       .loop = app.loop,
       .urls = app.urls,
       .deep_links = *links,
       .app = {context->identity.product_name, context->identity.version, context->identity.identifier},
       .restart_drops = {std::string(kAutostartArg)},
       .updater = updater.get(),
       .web_views = &app.web_views});
  app.web_views.set_shell_operations(&operations);
  const int code = app.loop.run(app_context::shell_launch(**built, wiring.launch));
  app.web_views.set_shell_operations(nullptr);
  return code;
}

}  // namespace orvalquin::startup
