#pragma once
// The real application signed in as a user who has finished the onboarding, its
// main window on the application's first page: the start of every test of the
// main window's pages.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/support/app_under_test.hpp"
#include "e2e/support/main_window.hpp"
#include "fakes/fake_backend.hpp"
#include "support/error.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {

struct SignedInApp {
  std::unique_ptr<AppUnderTest> app;
  std::unique_ptr<MainWindow> main;
};

// Creates the account in `backend`, starts the application against it (with
// `env` added, in the home folder `home` when one is given, as AppLaunch::home)
// and signs in through the sign-in page.
Result<SignedInApp> start_signed_in(testing::FakeBackend& backend,
                                    std::vector<std::pair<std::string, std::string>> env = {},
                                    const std::filesystem::path& home = {});

// A private sound server that the application (started after this) records
// from, and a spoken phrase to play into it while a dictation records.
struct Speech {
  std::unique_ptr<testing::PulseServer> pulse;
  testing::ScopedEnv env;
  testing::TempDir dir;
  std::filesystem::path wav;
};
Result<std::unique_ptr<Speech>> speak(const std::string& phrase);

// The text the backend's transcription answers from now on.
void transcribe_as(testing::FakeBackend& backend, std::string_view text);

}  // namespace orvalquin::e2e
