#pragma once
// The command dispatcher: the one command handler the shell calls for every call
// from a web view. It finds the command by name (exact, case-sensitive), binds
// its arguments, runs it where the command runs, and answers the call exactly
// once: with the command's JSON result (null for nothing) or a rejection carrying
// the outermost message of its error. A name it does not know it leaves to the
// shell ("Command {} not found").
//
// A command is a plain function, its body:
//
//   R body(platform::Platform& app, AppState& state, A1 a1, A2 a2, ...)
//   R body(platform::Platform& app, A1 a1, ...)           // needs no AppState
//
// where each A is an argument type of arg_binding.hpp (bool, std::int64_t, double,
// std::string, the optional ones, or a record such as SettingsPatch), and R is
// Result<Json>, Result<OrderedJson>, Status, a JSON value, or void (null). `bind_command`
// ties a body to its name, where it runs and its argument keys:
//
//   bind_command("resize_overlay", Runs::Main, overlay_commands::resize_overlay,
//        "width", "height", "shadowDown", "shadowUp")
//
// Binding happens in the thread the command runs on: first the AppState (a body
// that takes it is rejected while none is registered), then the keys in order;
// the first failure rejects the call and the body does not run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "commands/arg_binding.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace orvalquin::commands {

enum class Runs : std::uint8_t {
  Main,         // on the main thread, while no window event is handled
  Task,         // on the run time's blocking pool; the handler returns at once
  MainNoReply,  // on the main thread; a call that succeeds is never answered (the process restarts)
};

// Binds a call's arguments and runs the body; gives the reply.
using Invoke = std::function<platform::CommandResult(platform::Platform& app, const platform::CommandCall& call)>;

struct Command {
  std::string name;
  Runs runs = Runs::Main;
  std::vector<std::string> keys;  // argument keys in binding order
  Invoke invoke;
};

// The rejection of a body that takes AppState before start-up registered it.
std::string state_not_managed_message(std::string_view command);

namespace detail {

template <class F>
struct BodySignature;
template <class R, class... A>
struct BodySignature<std::function<R(platform::Platform&, A...)>> {
  static constexpr bool kTakesState = false;
  using Return = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct BodySignature<std::function<R(platform::Platform&, AppState&, A...)>> {
  static constexpr bool kTakesState = true;
  using Return = R;
  using Args = std::tuple<A...>;
};

template <class T>
inline constexpr bool kIsExpected = false;
template <class T, class E>
inline constexpr bool kIsExpected<std::expected<T, E>> = true;

template <class R>
platform::CommandResult to_reply(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (kIsExpected<T>) {
    if (!result) return std::unexpected(result.error().message());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return json::OrderedJson(nullptr);
    } else {
      return json::OrderedJson(std::move(*result));
    }
  } else {
    return json::OrderedJson(std::forward<R>(result));
  }
}

template <class T>
bool bind_into(const platform::CommandCall& call, std::string_view command, std::string_view key,
               std::optional<T>& slot, std::string& failure) {
  auto bound = bind_arg<T>(call, command, key);
  if (!bound) {
    failure = std::move(bound).error();
    return false;
  }
  slot.emplace(std::move(*bound));
  return true;
}

template <class Sig, class Fn, std::size_t... I>
platform::CommandResult invoke_body(const Fn& body, std::string_view name, const std::vector<std::string>& keys,
                                    platform::Platform& app, const platform::CommandCall& call,
                                    std::index_sequence<I...> /*indices*/) {
  using Args = typename Sig::Args;
  std::shared_ptr<AppState> state;
  if constexpr (Sig::kTakesState) {
    state = find_app_state(app.state);
    if (!state) return std::unexpected(state_not_managed_message(name));
  }
  std::tuple<std::optional<std::remove_cvref_t<std::tuple_element_t<I, Args>>>...> slots;
  std::string failure;
  const bool bound = (bind_into(call, name, keys[I], std::get<I>(slots), failure) && ...);
  if (!bound) return std::unexpected(std::move(failure));
  (void)keys;
  (void)call;

  auto run = [&]() -> typename Sig::Return {
    if constexpr (Sig::kTakesState) {
      return body(app, *state, std::move(*std::get<I>(slots))...);
    } else {
      return body(app, std::move(*std::get<I>(slots))...);
    }
  };
  if constexpr (std::is_void_v<typename Sig::Return>) {
    run();
    return json::OrderedJson(nullptr);
  } else {
    return to_reply(run());
  }
}

}  // namespace detail

// A command whose body is `body`, a function or lambda of one of the two shapes
// above, with one key per JSON argument.
template <class F, class... Keys>
Command bind_command(std::string name, Runs runs, F body, Keys... keys) {
  using Fn = decltype(std::function(body));
  using Sig = detail::BodySignature<Fn>;
  constexpr std::size_t kArity = std::tuple_size_v<typename Sig::Args>;
  static_assert(sizeof...(Keys) == kArity, "one key per JSON argument, in binding order");
  std::vector<std::string> key_list{std::string(keys)...};
  Invoke invoke = [fn = Fn(std::move(body)), name, key_list](platform::Platform& app,
                                                             const platform::CommandCall& call) {
    return detail::invoke_body<Sig>(fn, name, key_list, app, call, std::make_index_sequence<kArity>{});
  };
  return Command{std::move(name), runs, std::move(key_list), std::move(invoke)};
}

// A command of the table whose body is not built in yet: every call is rejected
// with "command {name} is not available yet", never answered as a success.
Command not_yet(std::string name, Runs runs);

// The commands by name. Fixed once built: a name can be given another body
// (tests do), but not added.
class CommandTable {
 public:
  CommandTable() = default;
  // A name given twice keeps its first command.
  explicit CommandTable(std::vector<Command> commands);

  [[nodiscard]] const Command* find(std::string_view name) const;
  // Gives the command of the same name `command`'s body; false (and no change) for
  // a name the table does not have.
  bool replace(Command command);
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::vector<Command> commands_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // `app` must outlive the dispatcher and every call it took over.
  static std::shared_ptr<Dispatcher> create(platform::Platform& app, CommandTable table);

  // Takes over a call for a known name and returns true; a call for a main-thread
  // command made on another thread is handed to the main thread. Returns false,
  // leaving the call alone, for any other name.
  bool dispatch(platform::CommandCall& call);

  // The handler to register with the shell.
  platform::CommandHandler handler();

 private:
  Dispatcher(platform::Platform& app, CommandTable table) : app_(app), table_(std::move(table)) {}
  void answer(const Command& command, platform::CommandCall& call);

  platform::Platform& app_;
  const CommandTable table_;
};

}  // namespace orvalquin::commands
