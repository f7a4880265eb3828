// The application's stand-in for the updater tests, built twice: as the running
// version (update_probe_old) and as the update (update_probe_new).
//
//   update_probe_old REPORT [--update ENDPOINT PUBKEY]
//
// Appends "started <version>" to REPORT. With --update it updates the file it runs
// from through the release updater, then starts again as the application's
// restart does: the same path, executed anew, without --update. A failure is
// appended to REPORT and ends it with status 1.

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/release_updater.hpp"
#include "platform/linux/xdg_app_paths.hpp"

namespace {

void report(const char* path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  using namespace orvalquin;
  if (argc < 2) return 2;
  const char* report_path = argv[1];
  report(report_path, "started " UPDATE_PROBE_VERSION);
  if (argc < 5 || std::string(argv[2]) != "--update") return 0;

  linux_desktop::ReleaseUpdater updater(
      {.endpoint = argv[3], .pubkey = argv[4], .current_version = UPDATE_PROBE_VERSION, .installed_executable = [] {
         return linux_desktop::XdgAppPaths().current_exe();
       }});
  auto found = updater.check({});
  if (!found || !*found) {
    report(report_path, "no update: " + (found ? std::string("none found") : found.error().to_string()));
    return 1;
  }
  if (auto installed = updater.download_and_install({}, {}); !installed) {
    report(report_path, "install failed: " + installed.error().to_string());
    return 1;
  }
  auto exe = linux_desktop::XdgAppPaths().current_exe();
  if (!exe) {
    report(report_path, "restart failed: " + exe.error().to_string());
    return 1;
  }
  std::string program = exe->string();
  std::vector<char*> args = {program.data(), argv[1], nullptr};
  ::execv(program.c_str(), args.data());
  report(report_path, "restart failed");
  return 1;
}
