// The application started a second time, for the shell's end-to-end test: inside
// the running one's session, its shell must hand the command line over and end
// with 0 without setting anything up.
//
//   shell_second_launch <application id> [arguments…]
//
// Ends with 0 when it did; otherwise with 1 and a line on standard error.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/gtk_event_loop.hpp"

// NOLINTNEXTLINE(bugprone-exception-escape): a test program that throws ends with the exception on stderr
int main(int argc, char** argv) {
  using namespace orvalquin;
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_second_launch <application id> [arguments...]\n");
    return 2;
  }
  linux_desktop::GtkEventLoop shell;
  std::vector<std::string> command_line{"orvalquin"};
  command_line.insert(command_line.end(), argv + 2, argv + argc);
  shell.set_command_line(command_line);
  bool set_up = false;
  shell.set_second_launch_handler([](const auto&, const auto&) {});
  shell.set_setup_hook([&]() -> Status {
    set_up = true;
    shell.exit(3);
    return ok();
  });
  platform::ShellLaunch launch;
  launch.identifier = argv[1];
  if (const int code = shell.run(launch); code != 0) {
    std::fprintf(stderr, "the second launch ended with %d instead of handing its command line over\n", code);
    return 1;
  }
  if (set_up) {
    std::fprintf(stderr, "a second launch set the application up\n");
    return 1;
  }
  return 0;
}
