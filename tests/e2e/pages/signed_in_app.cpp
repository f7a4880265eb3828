#include "e2e/pages/signed_in_app.hpp"

#include "app/build_settings.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "support/desktop_session.hpp"

namespace orvalquin::e2e {

namespace {

constexpr std::string_view kEmail = "pages.user@example.test";
constexpr std::string_view kPassword = "Secret123";

}  // namespace

Result<SignedInApp> start_signed_in(testing::FakeBackend& backend, std::vector<std::pair<std::string, std::string>> env,
                                    const std::filesystem::path& home) {
  OQ_TRY_ASSIGN(const Json user, backend.accounts().create_user({.email = std::string(kEmail),
                                                                 .password = std::string(kPassword),
                                                                 .full_name = "Page Tester",
                                                                 .confirmed = true}));
  OQ_TRY(backend.profiles().put(
      Json{{"id", user["id"]}, {"email", kEmail}, {"full_name", "Page Tester"}, {"onboarding_completed", true}}));

  env.emplace_back(build_settings::kBackendUrlSetting, backend.url());
  env.emplace_back(build_settings::kBackendAnonKeySetting, backend.accounts().anon_key());
  env.emplace_back(build_settings::kAuthConfirmUrlSetting, backend.url() + "/auth/confirmed");
  OQ_TRY_ASSIGN(auto app, AppUnderTest::start(*desktop().session, {.env = std::move(env), .home = home}));
  OQ_TRY(app->use("main"));
  auto main = std::make_unique<MainWindow>(*app);
  OQ_TRY(main->sign_in(kEmail, kPassword));
  return SignedInApp{std::move(app), std::move(main)};
}

Result<std::unique_ptr<Speech>> speak(const std::string& phrase) {
  auto speech = std::make_unique<Speech>();
  OQ_TRY_ASSIGN(speech->pulse, testing::PulseServer::start());
  speech->pulse->export_client_env(speech->env);  // inherited by the application
  speech->wav = speech->dir / "speech.wav";
  auto spoken = desktop().session->run("espeak-ng", {"-w", speech->wav.string(), phrase});
  if (!spoken || !spoken->success()) return fail("espeak-ng did not write the speech");
  return speech;
}

void transcribe_as(testing::FakeBackend& backend, std::string_view text) {
  backend.set_default("/functions/v1/transcribe",
                      testing::FakeReply::json(200, Json{{"text", text}, {"language", "en"}}.dump()));
}

}  // namespace orvalquin::e2e
