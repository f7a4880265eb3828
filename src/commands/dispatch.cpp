/*
 * Looks up a call by name and runs its command at once or as a job on the blocking pool or main
 * thread; a shared last step then rejects, resolves or parks the reply. The table is a vector of
 * commands plus an index from name to position. The dispatcher holds it const, so jobs can keep
 * plain pointers into it, and any replacement has to happen before the table is handed to
 * `create`.
 */
#include "commands/dispatch.hpp"

#include <exception>

#include <fmt/format.h>

#include "commands/log_target.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace orvalquin::commands {

namespace {

// Replies of calls that are never answered: the process restarts under them.
// Kept, never destroyed, so that no reply rejects on its way out.
void keep_unanswered(platform::CommandReply reply) {
  static auto* const parked = new runtime::Guarded<std::vector<platform::CommandReply>>();
  parked->with([&](auto& replies) { replies.push_back(std::move(reply)); });
}

}  // namespace

std::string state_not_managed_message(std::string_view command) {
  return fmt::format("state not managed for field `state` on command `{}`: the application state is not registered yet",
                     command);
}

Command not_yet(std::string name, Runs runs) {
  // Built before `name` is moved into the command below; the closure keeps its own copy.
  std::string message = fmt::format("command {} is not available yet", name);
  Invoke invoke = [message](platform::Platform&, const platform::CommandCall&) -> platform::CommandResult {
    return std::unexpected(message);
  };
  return Command{std::move(name), runs, {}, std::move(invoke)};
}

// ---------------------------------------------------------------------------

CommandTable::CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {
  // `try_emplace` ignores a name already present: for a, b, a the index holds a at 0 and b at 1,
  // and the third command stays in the vector unreachable.
  for (std::size_t i = 0; i < commands_.size(); ++i) index_.try_emplace(commands_[i].name, i);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &commands_[it->second];
}

bool CommandTable::replace(Command command) {
  auto it = index_.find(command.name);
  if (it == index_.end()) return false;
  // The whole entry is swapped, `runs` and `keys` included; the position stays, so the index
  // remains valid.
  commands_[it->second] = std::move(command);
  return true;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    // Skips shadowed duplicates: only the position the index points to counts, so a, b, a gives a,
    // b.
    if (index_.at(commands_[i].name) == i) names.push_back(commands_[i].name);
  }
  return names;
}

// ---------------------------------------------------------------------------

std::shared_ptr<Dispatcher> Dispatcher::create(platform::Platform& app, CommandTable table) {
  return std::shared_ptr<Dispatcher>(new Dispatcher(app, std::move(table)));
}

platform::CommandHandler Dispatcher::handler() {
  return [self = shared_from_this()](platform::CommandCall& call) { return self->dispatch(call); };
}

void Dispatcher::answer(const Command& command, platform::CommandCall& call) {
  // A body reports failures as values; a throw is a fault, logged by the guard
  // with the command's name and answered all the same.
  auto ran =
      exception_guard::run_guarded(fmt::format("command {}", command.name), [&] { return command.invoke(app_, call); });
  platform::CommandResult result = ran ? std::move(*ran)
                                       : platform::CommandResult(std::unexpected(fmt::format(
                                             "command {} failed: {}", command.name, ran.error().message())));
  // Checked before `runs`, so a `MainNoReply` command that fails is still answered.
  if (!result) {
    call.reply.reject(std::move(result).error());
  } else if (command.runs == Runs::MainNoReply) {
    keep_unanswered(std::move(call.reply));
  } else {
    call.reply.resolve(std::move(*result));
  }
}

bool Dispatcher::dispatch(platform::CommandCall& call) {
  const Command* command = table_.find(call.name);
  if (command == nullptr) return false;

  if (command->runs != Runs::Task && app_.loop.on_main_thread()) {
    answer(*command, call);
    return true;
  }

  // Runs elsewhere: the call moves along with the job. A job that is dropped
  // unrun still answers, through its reply's own rejection.
  auto taken = std::make_shared<platform::CommandCall>(std::move(call));
  // `self` keeps the table alive, and with it `command`, until the job has run.
  auto job = [self = shared_from_this(), command, taken] { self->answer(*command, *taken); };
  Status handed = command->runs == Runs::Task ? runtime::blocking_pool().submit(std::move(job))
                                              : app_.loop.post_to_main(std::move(job));
  if (!handed) {
    // `taken` still owns the call here even if the refused job is already destroyed, so the caller
    // gets the specific reason.
    taken->reply.reject(fmt::format("command {} could not be started: {}", taken->name, handed.error().message()));
  }
  return true;
}

}  // namespace orvalquin::commands
