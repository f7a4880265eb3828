/*
 * Stands in for the application shell in tests: work goes through a queue that one thread drains,
 * and calls are recorded under mutexes for a test to read back. SimEventLoop holds that queue; web
 * view messages, tray events and second launches reach it through deliver, which runs them inline
 * on the main thread and queues them from other threads. A test either drains the queue with pump
 * or blocks in run until exit or restart sets a code. Handler registrations and exits also leave
 * notes in a shared SimJournal, so their relative order can be checked.
 */
#include "platform/sim/sim_shell.hpp"

#include <utility>

namespace orvalquin::sim {

// ---------------------------------------------------------------------------
// Journal

void SimJournal::note(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> SimJournal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// ---------------------------------------------------------------------------
// Event loop

SimEventLoop::SimEventLoop(SimJournal& journal) : journal_(journal), main_thread_(std::this_thread::get_id()) {}

SimEventLoop::~SimEventLoop() { close_loop(); }

Status SimEventLoop::post_to_main(std::move_only_function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the push, so nothing can slip into the queue after close_loop
    // has emptied it.
    if (loop_ == Loop::Gone) return fail("event loop is gone");
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
  return ok();
}

bool SimEventLoop::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

// For a test that pumps from a thread other than the one that built the loop; until then pump on
// that thread runs nothing and returns 0.
void SimEventLoop::adopt_main_thread() {
  std::lock_guard lock(mutex_);
  main_thread_ = std::this_thread::get_id();
}

// Runs closures until the queue is empty, including those posted meanwhile: with A and B queued
// and A posting C, it returns 3. It does not look at the exit code, so work queued behind an exit
// still runs here, unlike in run.
int SimEventLoop::pump() {
  int ran = 0;
  while (true) {
    std::move_only_function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || std::this_thread::get_id() != main_thread_) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called with the mutex released, because a closure may itself post work or call exit, which
    // take the same mutex.
    fn();
    ++ran;
  }
}

// Calling it again is harmless: run closes the loop on its way out, and the destructor then finds
// an empty queue.
void SimEventLoop::close_loop() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    loop_ = Loop::Gone;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  // Dropped outside the lock: a closure's reply channel closes as it goes.
}

// On the main thread fn runs before this returns, ahead of anything already queued, and even after
// the loop has closed. From another thread it waits its turn, and is dropped if the loop is gone.
void SimEventLoop::deliver(std::move_only_function<void()> fn) {
  if (on_main_thread()) {
    fn();
  } else {
    (void)post_to_main(std::move(fn));
  }
}

void SimEventLoop::on_launch(std::function<void(const platform::ShellLaunch&)> fn) {
  std::lock_guard lock(mutex_);
  on_launch_ = std::move(fn);
}

void SimEventLoop::set_setup_hook(platform::SetupHook hook) {
  journal_.note("setup-hook");
  std::lock_guard lock(mutex_);
  setup_hook_ = std::move(hook);
}

void SimEventLoop::set_second_launch_handler(platform::SecondLaunchHandler handler) {
  journal_.note("second-launch-handler");
  std::lock_guard lock(mutex_);
  second_launch_handler_ = std::move(handler);
}

int SimEventLoop::run(const platform::ShellLaunch& launch) {
  platform::SetupHook hook;
  std::function<void(const platform::ShellLaunch&)> on_launch;
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    loop_ = Loop::Running;
    hook = setup_hook_;
    on_launch = on_launch_;
  }
  journal_.note("run");
  if (on_launch) on_launch(launch);
  if (hook) {
    journal_.note("setup");
    if (auto status = hook(); !status) {
      // A failed setup is fatal to start-up, whoever registered the hook.
      journal_.note("setup-failed:" + status.error().to_string());
      // This is the member exit, not the C library's: it records the code and returns. The loop
      // below then stops at its first wait without running queued work.
      exit(1);
    }
  }
  while (true) {
    std::move_only_function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      // The exit code is tested before the queue is touched, so exit beats pending work: if A and
      // B are queued and A calls exit(3), B is discarded by close_loop and run returns 3.
      cv_.wait(lock, [&] { return exit_code_.has_value() || !queue_.empty(); });
      if (exit_code_) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
  close_loop();
  std::lock_guard lock(mutex_);
  return *exit_code_;
}

void SimEventLoop::exit(int code) {
  journal_.note("exit:" + std::to_string(code));
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(1) followed by exit(0) ends with 1, though the journal shows both
    // calls.
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

void SimEventLoop::restart(std::vector<std::string> dropped_args) {
  journal_.note("restart");
  {
    std::lock_guard lock(mutex_);
    restart_requested_ = true;
    restart_dropped_args_ = std::move(dropped_args);
    // A restart ends the loop with 0 unless an exit code was already set, which it leaves alone;
    // restart_requested_ is what tells the two apart.
    if (!exit_code_) exit_code_ = 0;
  }
  cv_.notify_all();
}

void SimEventLoop::second_launch(std::vector<std::string> args, std::string cwd) {
  deliver([this, args = std::move(args), cwd = std::move(cwd)] {
    platform::SecondLaunchHandler handler;
    {
      std::lock_guard lock(mutex_);
      // Looked up when the launch is delivered, so a handler registered while it was queued still
      // gets it. The copy lets the handler run unlocked and replace itself.
      handler = second_launch_handler_;
    }
    if (handler) handler(args, cwd);
  });
}

std::optional<int> SimEventLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool SimEventLoop::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_requested_;
}

std::vector<std::string> SimEventLoop::restart_dropped_args() const {
  std::lock_guard lock(mutex_);
  return restart_dropped_args_;
}

// ---------------------------------------------------------------------------
// Web views

SimWebViews::SimWebViews(SimJournal& journal, SimEventLoop& loop)
    : journal_(journal), loop_(loop), router_([this](std::vector<platform::EventDelivery> deliveries) {
        // The router's sink takes the same mutex as emit and emit_to, which is why both release it
        // before calling the router.
        std::lock_guard lock(mutex_);
        for (auto& delivery : deliveries) deliveries_.push_back(std::move(delivery));
      }) {}

void SimWebViews::set_command_handler(platform::CommandHandler handler) {
  journal_.note("command-handler");
  router_.set_command_handler(std::move(handler));
}

void SimWebViews::set_shell_operations(platform::ShellOperations* operations) {
  router_.set_shell_operations(operations);
}

void SimWebViews::configure(const platform::WebContent& content) { router_.configure(content); }

Status SimWebViews::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (!platform::is_valid_event_name(event)) return failf("invalid event name: {}", event);
    if (emit_fails_) return fail("emit failed");
    // Recorded before the router sees it, with no label for a broadcast. events_ thus holds what
    // was asked for, while deliveries_ holds what the router passed on.
    events_.push_back({std::nullopt, std::string(event), payload});
  }
  return router_.emit(event, payload);
}

Status SimWebViews::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (!platform::is_valid_event_name(event)) return failf("invalid event name: {}", event);
    if (emit_fails_) return fail("emit failed");
    events_.push_back({std::string(label), std::string(event), payload});
  }
  return router_.emit_to(label, event, payload);
}

runtime::Receiver<CommandResult> SimWebViews::invoke(std::string name, Json args, std::string window) {
  return post(Json{{"cmd", std::move(name)}, {"args", std::move(args)}}, std::move(window));
}

runtime::Receiver<CommandResult> SimWebViews::post(Json message, std::string window) {
  auto [tx, rx] = runtime::one_slot<CommandResult>();
  // The closure below is not mutable, so a reply captured directly would be const; through the
  // shared pointer it can still be moved out. The closure runs at most once, so the reply is moved
  // once.
  auto reply = std::make_shared<platform::CommandReply>(
      [tx = std::move(tx)](CommandResult r) mutable { tx.send(std::move(r)); });
  loop_.deliver([this, reply, message = std::move(message), window = std::move(window)] {
    // The window's page is read at routing time, so a navigate that happens while the message is
    // queued decides which page it is taken to come from.
    router_.route(window, page_of(window), message, std::move(*reply));
  });
  // A structured binding is not moved implicitly on return, so the move has to be spelled out.
  return std::move(rx);
}

void SimWebViews::navigate(std::string window, std::string url) {
  {
    std::lock_guard lock(mutex_);
    pages_.insert_or_assign(window, std::move(url));
  }
  // Told after the new URL is stored and the lock released, so a lookup through page_of already
  // gives the new page.
  router_.page_replaced(window);
}

// A window that was never navigated counts as showing the index page of the app's own origin.
std::string SimWebViews::page_of(const std::string& window) const {
  std::lock_guard lock(mutex_);
  if (auto page = pages_.find(window); page != pages_.end()) return page->second;
  return std::string(platform::kPageOrigin) + "/index.html";
}

std::vector<EmittedEvent> SimWebViews::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<platform::EventDelivery> SimWebViews::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

void SimWebViews::set_emit_fails(bool fails) {
  std::lock_guard lock(mutex_);
  emit_fails_ = fails;
}

// ---------------------------------------------------------------------------
// Tray

Status SimTray::install(platform::TraySpec spec, platform::TrayIconHandler on_icon, platform::TrayMenuHandler on_menu) {
  journal_.note("tray");
  std::lock_guard lock(mutex_);
  // A failed install still leaves its journal note, but keeps the spec and handlers of an earlier
  // successful one.
  if (fails_) return fail("tray icon could not be created");
  spec_ = std::move(spec);
  on_icon_ = std::move(on_icon);
  on_menu_ = std::move(on_menu);
  return ok();
}

void SimTray::icon_event(platform::TrayIconEvent event) {
  loop_.deliver([this, event] {
    platform::TrayIconHandler handler;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock and called outside it, so the handler may call install again. Before
      // any install it is empty and the event is ignored.
      handler = on_icon_;
    }
    if (handler) handler(event);
  });
}

void SimTray::menu_item(std::string id) {
  loop_.deliver([this, id = std::move(id)] {
    platform::TrayMenuHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_menu_;
    }
    if (handler) handler(id);
  });
}

std::optional<platform::TraySpec> SimTray::installed() const {
  std::lock_guard lock(mutex_);
  return spec_;
}

void SimTray::set_fails(bool fails) {
  std::lock_guard lock(mutex_);
  fails_ = fails;
}

// ---------------------------------------------------------------------------
// Application paths

Result<std::filesystem::path> SimAppPaths::data_dir() const {
  std::lock_guard lock(mutex_);
  if (!data_dir_) return fail("app data dir unavailable");
  return *data_dir_;
}

Result<std::filesystem::path> SimAppPaths::current_exe() const {
  std::lock_guard lock(mutex_);
  if (!exe_) return fail("executable path unknown");
  return *exe_;
}

void SimAppPaths::set_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(dir);
}

void SimAppPaths::set_current_exe(std::optional<std::filesystem::path> exe) {
  std::lock_guard lock(mutex_);
  exe_ = std::move(exe);
}

// ---------------------------------------------------------------------------
// Login item

Result<bool> SimLoginItem::enabled() const {
  std::lock_guard lock(mutex_);
  if (fails_) return fail("login item state unavailable");
  return enabled_;
}

Status SimLoginItem::enable(const std::vector<std::string>& args) {
  journal_.note("login-item:enable");
  // Read before taking this object's mutex, so the two locks are never nested here. A missing path
  // is reported only after the scripted failure has been ruled out.
  auto exe = paths_.current_exe();
  std::lock_guard lock(mutex_);
  if (fails_) return fail("could not enable the login item");
  if (!exe) return fail(Error(exe.error()).context("could not enable the login item"));
  enabled_ = true;
  program_ = *exe;
  args_ = args;
  return ok();
}

// Succeeds when the item is already off, and forgets the program and arguments, so program() fails
// afterwards.
Status SimLoginItem::disable() {
  journal_.note("login-item:disable");
  std::lock_guard lock(mutex_);
  if (fails_) return fail("could not disable the login item");
  enabled_ = false;
  program_.reset();
  args_.clear();
  return ok();
}

Result<std::filesystem::path> SimLoginItem::program() const {
  std::lock_guard lock(mutex_);
  // Depends on the stored program, not on enabled_: after set_state(true, std::nullopt), enabled()
  // gives true while this fails.
  if (!program_) return fail("no login item installed");
  return *program_;
}

// Sets the state directly, without a journal note and regardless of the failure switch; the
// arguments from the last enable stay.
void SimLoginItem::set_state(bool enabled, std::optional<std::filesystem::path> program) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  program_ = std::move(program);
}

void SimLoginItem::set_fails(bool fails) {
  std::lock_guard lock(mutex_);
  fails_ = fails;
}

// Unlike enabled(), this ignores the failure switch, so a test can see the real state while calls
// are failing.
bool SimLoginItem::is_on() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::vector<std::string> SimLoginItem::args() const {
  std::lock_guard lock(mutex_);
  return args_;
}

// ---------------------------------------------------------------------------
// URLs

Status SimSchemeHandler::register_handler(std::string_view scheme) {
  std::lock_guard lock(mutex_);
  // Repeats are kept: registering one scheme twice gives two entries, in call order.
  registered_.emplace_back(scheme);
  return ok();
}

std::vector<std::string> SimSchemeHandler::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

Status SimUrlOpener::open(std::string_view url) {
  std::lock_guard lock(mutex_);
  // The URL is only recorded, unchecked and in call order; nothing is launched.
  opened_.emplace_back(url);
  return ok();
}

std::vector<std::string> SimUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace orvalquin::sim
